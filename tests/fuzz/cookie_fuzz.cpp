// Fuzzes the cookie jar from both of its inputs: Set-Cookie values from a response, and the cookie
// file. Besides crashes it checks that the Cookie header stays a valid header value and that what
// the jar writes it reads back to the same bytes.
//
// Input: first byte chooses the mode (even: Set-Cookie values, odd: file text) and, for Set-Cookie
// values, the request URL; the rest is the file text, or Set-Cookie values separated by LF.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/cookie_jar.h"

namespace {

using namespace std::chrono;
using zarn::http::CookieJar;
using zarn::http::CookieUrl;

const zarn::http::Clock::time_point kNow = sys_days{2026y / March / 1};

const std::array<CookieUrl, 6> kUrls{{
    {false, "example.com", "/"},
    {true, "www.example.co.uk", "/a/b/c"},
    {false, "co.uk", "/x"},
    {true, "127.0.0.1", "/api/"},
    {false, "localhost", "/"},
    {true, "a.b.example.com", "/a;b/c"},
}};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool isHeaderValue(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Whatever the jar holds must survive a write and a read unchanged.
void checkFileRoundTrip(const CookieJar& jar) {
    const std::string text = jar.toFileText(kNow);
    CookieJar reread;
    reread.loadFileText(text);
    check(reread.toFileText(kNow) == text);
    for (const CookieUrl& url : kUrls) check(reread.cookieHeader(url, kNow) == jar.cookieHeader(url, kNow));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    CookieJar jar;

    if (selector % 2 == 0) {
        std::vector<std::string> values;
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find('\n', start);
            if (end == std::string_view::npos) end = rest.size();
            values.emplace_back(rest.substr(start, end - start));
            start = end + 1;
        }
        const CookieUrl& url = kUrls[(selector / 2) % kUrls.size()];
        jar.storeResponseCookies(url, values, kNow);
        for (const CookieUrl& to : kUrls) check(isHeaderValue(jar.cookieHeader(to, kNow)));
    } else {
        jar.loadFileText(rest);
    }
    checkFileRoundTrip(jar);
    return 0;
}
