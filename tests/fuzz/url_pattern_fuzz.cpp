// Feeds arbitrary bytes to the URL parser, the URL pattern compiler and matcher and the
// HTTP scope helper. Input: "<pattern>\n<url>"; the first byte's low bit selects ignoreCase.
// Must never crash, hang or trip a sanitizer. The regular expression engine is a
// backtracking one (exponential on patterns like "(.*)*a"), but it bounds each search with
// a step budget and each program's size, so no input can backtrack forever; inputs are
// still capped at 4 KiB to keep every run fast.
#include "host/scope/http_scope.h"
#include "host/scope/url.h"
#include "host/scope/url_pattern.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool ignoreCase = (data[0] & 1) != 0;
    const size_t newline = bytes.find('\n');
    const std::string patternText(bytes.substr(0, newline));
    const std::string urlText(newline == std::string_view::npos ? bytes : bytes.substr(newline + 1));

    using namespace zarn::scope;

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

    UrlPatternOptions options;
    options.ignoreCase = ignoreCase;
    if (auto pattern = compileUrlPattern(UrlPatternInput(patternText), std::nullopt, options)) {
        (void)testUrlPattern(*pattern, UrlPatternInput(urlText));
        if (url) (void)execUrlPattern(*pattern, *url);
    }
    // The same text as a relative pattern against the URL, and as a pathname dictionary.
    (void)compileUrlPattern(UrlPatternInput(patternText), urlText, options);
    UrlPatternInit init;
    init.pathname = patternText;
    if (auto pattern = compileUrlPattern(UrlPatternInput(init), std::nullopt, options)) {
        UrlPatternInit input;
        input.pathname = urlText;
        (void)execUrlPattern(*pattern, UrlPatternInput(input));
    }
    return 0;
}
