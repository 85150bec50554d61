// Times one HTTP scope check as the HTTP service makes it: the granted scope entries are
// compiled, then a URL is checked against them. Prints the first check of the process (which
// pays any lazy set-up) with the resident memory it added, and steady-state means over many
// checks. Figures are for comparing builds on one machine; no test depends on them.
//   build/<dir>/bench/scope-check [iterations]
#include "host/scope/http_scope.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace zarn::scope;
using Clock = std::chrono::steady_clock;

// The allow list the permission table grants to http.fetch.
const char* const kGrantedScope[] = {"https://**", "http://**", "https://*:*", "http://*:*"};

std::vector<UrlPattern> compileGranted() {
    std::vector<UrlPattern> patterns;
    for (const char* text : kGrantedScope)
        if (auto pattern = compileScopePattern(text)) patterns.push_back(std::move(*pattern));
    if (patterns.size() != std::size(kGrantedScope)) {
        std::fprintf(stderr, "scope-check: a granted scope entry did not compile\n");
        std::exit(1);
    }
    return patterns;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

template <typename F>
double meanMicroseconds(int iterations, F&& f) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) f();
    return microseconds(Clock::now() - start) / iterations;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string allowed = "https://api.example.com:8090/v1/rules?account=42";
    const std::string refused = "ftp://api.example.com/v1/rules";

    const double rssBefore = residentMiB();
    auto start = Clock::now();
    auto patterns = compileGranted();
    const bool first = scopeAllows(patterns, {}, std::string_view(allowed));
    const double firstUs = microseconds(Clock::now() - start);
    const double rssAfter = residentMiB();
    if (!first || scopeAllows(patterns, {}, std::string_view(refused))) {
        std::fprintf(stderr, "scope-check: wrong answer\n");
        return 1;
    }

    volatile bool sink = false;
    const double compileAndCheck = meanMicroseconds(iterations / 10, [&] {
        auto fresh = compileGranted();
        sink = scopeAllows(fresh, {}, std::string_view(allowed));
    });
    const double checkAllowed =
        meanMicroseconds(iterations, [&] { sink = scopeAllows(patterns, {}, std::string_view(allowed)); });
    const double checkRefused =
        meanMicroseconds(iterations, [&] { sink = scopeAllows(patterns, {}, std::string_view(refused)); });

    std::printf("first check (compile + check, cold): %.1f us, resident memory +%.1f MiB\n", firstUs,
                rssAfter - rssBefore);
    std::printf("compile 4 entries + check:           %.2f us\n", compileAndCheck);
    std::printf("check, allowed URL:                  %.2f us\n", checkAllowed);
    std::printf("check, refused URL:                  %.2f us\n", checkRefused);
    return 0;
}
