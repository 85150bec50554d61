// Reading Set-Cookie header values and cookie dates the way RFC 6265 section 5.2 and 5.1.1
// prescribe: lenient, never failing loudly, ignoring whatever does not fit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::http {

using UtcSeconds = std::chrono::sys_seconds;

// The dates a cookie can carry: four-digit years, as the cookie date grammar and RFC 3339 allow.
inline constexpr UtcSeconds kEarliestCookieTime{std::chrono::seconds{-62135596800}};  // 0001-01-01T00:00:00Z
inline constexpr UtcSeconds kLatestCookieTime{std::chrono::seconds{253402300799}};    // 9999-12-31T23:59:59Z

// Longest name plus value we keep, and the longest attribute value we look at (RFC 6265bis limits).
inline constexpr std::size_t kMaxNameValueBytes = 4096;
inline constexpr std::size_t kMaxAttributeValueBytes = 1024;

// One Set-Cookie header value after parsing. When an attribute repeats, the last one counts.
struct SetCookie {
    std::string name;
    std::string value;
    std::optional<UtcSeconds> expires;          // a valid Expires attribute
    std::optional<std::int64_t> maxAgeSeconds;  // a valid Max-Age attribute (may be zero or negative)
    std::optional<std::string> domain;          // lower case, leading dot removed; may be empty
    // A Path attribute was present: its value when it names a path ("/..."), else "" meaning
    // "the default path of the request".
    std::optional<std::string> path;
    bool secure = false;
    bool httpOnly = false;
};

// Parses one Set-Cookie header value; nullopt when the value must be ignored entirely
// (no "=" in the first pair, empty name, name and value too long, a control character in them).
// The text is cut at the first NUL, CR or LF, as a header line ends there.
std::optional<SetCookie> parseSetCookie(std::string_view text);

// Cookie-date parsing of RFC 6265 section 5.1.1; nullopt when the text is no date.
std::optional<UtcSeconds> parseCookieDate(std::string_view text);

// "Wed, 21 Oct 2026 07:28:00 GMT".
std::string formatCookieDate(UtcSeconds time);

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace zarn::http
