// Code point helpers shared by the URL parser, the URL pattern engine and the globs.
// Patterns and URLs are processed as code points; text enters and leaves as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zarn::scope {

// Malformed sequences become U+FFFD, as a browser turns a string into a USVString.
std::u32string decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t c);

inline bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool isAsciiAlpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool isAsciiAlphanumeric(char32_t c) { return isAsciiDigit(c) || isAsciiAlpha(c); }
inline bool isAsciiHexDigit(char32_t c) { return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char32_t asciiLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }
inline int hexValue(char32_t c) {
    if (isAsciiDigit(c)) return int(c - '0');
    return int((c | 0x20) - 'a' + 10);
}

}  // namespace zarn::scope
