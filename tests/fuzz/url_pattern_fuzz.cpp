// Feeds arbitrary bytes to the URL parser, the URL pattern compiler and matcher and the
// HTTP scope helper. Input: "<pattern>\n<url>"; the first byte's low bit selects ignoreCase.
// Must never crash, hang or trip a sanitizer. The regular expressions run on JavaScriptCore,
// a backtracking engine (exponential on patterns like "(.*)*a") that ends each search at a
// fixed match limit, so no input backtracks forever; a search that reaches it is confirmed
// once more (see host/scope/js_regex.cpp). Inputs are capped at 4 KiB to keep runs fast.
#include "host/scope/http_scope.h"
#include "host/scope/url.h"
#include "host/scope/url_pattern.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// JavaScriptCore keeps some malloc blocks referenced only from its own heap, which the leak
// checker does not scan, so they would be reported as leaks; they are not this code's.
// (JavaScriptCore also takes over SIGUSR1 for its collector, which libFuzzer does not need.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }

// Nearly every new input adds expressions to the per-thread cache and JavaScriptCore's heap,
// and libFuzzer answers more allocations than frees with a full leak scan: 18 instead of about
// 300 inputs a second. So the per-input scan is off unless asked for; the leak check when the
// run ends still covers this code.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::string_view((*argv)[i]).rfind("-detect_leaks=", 0) == 0) return 0;
    static char noScanPerInput[] = "-detect_leaks=0";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(noScanPerInput);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool ignoreCase = (data[0] & 1) != 0;
    const size_t newline = bytes.find('\n');
    const std::string patternText(bytes.substr(0, newline));
    const std::string urlText(newline == std::string_view::npos ? bytes : bytes.substr(newline + 1));

    using namespace zarn::scope;
    // JavaScriptCore spends one to three seconds of CPU before it abandons a catastrophic
    // search. Once an input has cost a second, its later stages are skipped, so that one
    // input stays well inside the run's time limit on a loaded machine.
    const auto start = std::chrono::steady_clock::now();
    const auto costly = [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(1); };

    auto url = parseUrl(urlText);
    if (url) {
        // A serialised URL parses back to the same serialisation.
        auto again = parseUrl(url->href());
        if (!again || again->href() != url->href()) __builtin_trap();
    }

    if (auto scoped = compileScopePattern(patternText)) {
        std::vector<UrlPattern> allow{*scoped};
        (void)scopeAllows(allow, {}, std::string_view(urlText));
        if (url) (void)scopeAllows({}, allow, *url);
    }
    if (costly()) return 0;

    UrlPatternOptions options;
    options.ignoreCase = ignoreCase;
    if (auto pattern = compileUrlPattern(UrlPatternInput(patternText), std::nullopt, options)) {
        (void)testUrlPattern(*pattern, UrlPatternInput(urlText));
        if (url) (void)execUrlPattern(*pattern, *url);
    }
    if (costly()) return 0;
    // The same text as a relative pattern against the URL, and as a pathname dictionary.
    (void)compileUrlPattern(UrlPatternInput(patternText), urlText, options);
    if (costly()) return 0;
    UrlPatternInit init;
    init.pathname = patternText;
    if (auto pattern = compileUrlPattern(UrlPatternInput(init), std::nullopt, options)) {
        UrlPatternInit input;
        input.pathname = urlText;
        (void)execUrlPattern(*pattern, UrlPatternInput(input));
    }
    return 0;
}
