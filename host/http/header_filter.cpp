/*
 * Checks request header names, methods and values against the HTTP token and field-value rules,
 * and decides which names are removed before sending. Removal uses a fixed list of names plus the
 * "proxy-" and "sec-" prefixes. Case folding covers ASCII only, so any other byte passes through
 * unchanged.
 */
#include "host/http/header_filter.h"

#include <algorithm>
#include <array>

namespace zarn::http {

namespace {

// Only ASCII letters, digits and the listed symbols count. A byte of 0x80 or above always fails,
// so a name holding any non-ASCII character is never a token.
bool isTchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

// Names are matched whole and in lower case; prefixed families are handled separately in
// isDroppedRequestHeader.
constexpr std::array<std::string_view, 19> kDroppedNames = {"accept-charset",
                                                            "accept-encoding",
                                                            "access-control-request-headers",
                                                            "access-control-request-method",
                                                            "connection",
                                                            "content-length",
                                                            "cookie",
                                                            "date",
                                                            "dnt",
                                                            "expect",
                                                            "host",
                                                            "origin",
                                                            "referer",
                                                            "set-cookie",
                                                            "te",
                                                            "trailer",
                                                            "transfer-encoding",
                                                            "upgrade",
                                                            "via"};

}  // namespace

bool isToken(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return isTchar(static_cast<unsigned char>(c)); });
}

// An empty value passes. "a\tb" is valid, while "a\r\nb" fails on CR, so a value cannot break into
// a new header line.
bool isValidHeaderValue(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7f);
    });
}

// The prefixes catch every name of their family, e.g. "sec-fetch-mode". The list lookup is exact,
// so "Host" in mixed case would slip through unless the caller lowers it first.
bool isDroppedRequestHeader(std::string_view lowerName) {
    if (lowerName.starts_with("proxy-") || lowerName.starts_with("sec-")) return true;
    return std::find(kDroppedNames.begin(), kDroppedNames.end(), lowerName) != kDroppedNames.end();
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The size check comes first, so strings of different lengths are rejected without building the
// two lowered copies.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

}  // namespace zarn::http
