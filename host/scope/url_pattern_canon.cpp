/*
 * Puts one piece of a URL component into the form the URL parser gives it. Each function seeds a
 * throwaway Url with the state a real URL would have on reaching that component, then runs the
 * parser from that component's state. Empty input returns the empty string without parsing, and
 * every parser failure becomes the same error. Username and password are percent-encoded directly
 * rather than parsed, and IPv6 hostnames are only checked and lowercased.
 */
#include "host/scope/url_pattern_canon.h"

#include "host/scope/unicode_text.h"
#include "host/scope/url_parser.h"

namespace zarn::scope {
namespace {

Error invalidComponent() { return fail("invalid URL pattern component"); }

std::u32string toCodePoints(const std::string& utf8) { return decodeUtf8(utf8); }

// Percent-encodes each code point with the userinfo set and decodes the UTF-8 result back to code
// points; no step can fail, so the callers always get a value.
std::u32string encodeUserinfo(std::u32string_view value) {
    std::string out;
    for (char32_t c : value) appendPercentEncoded(out, c, PercentEncodeSet::Userinfo);
    return toCodePoints(out);
}

}  // namespace

Result<std::u32string> canonicalizeProtocol(std::u32string_view value) {
    if (value.empty()) return std::u32string();
    Url dummy;
    std::u32string input(value);
    input += U"://dummy.test";
    if (!runUrlParser(input, nullptr, dummy)) return invalidComponent();
    return toCodePoints(dummy.scheme);
}

Result<std::u32string> canonicalizeUsername(std::u32string_view value) { return encodeUserinfo(value); }

Result<std::u32string> canonicalizePassword(std::u32string_view value) { return encodeUserinfo(value); }

Result<std::u32string> canonicalizeHostname(std::u32string_view value) {
    if (value.empty()) return std::u32string();
    // Host names are parsed as those of a special URL: domain to ASCII, IPv4 forms, and
    // "/", "\", "?" and "#" end the host, as browsers' URLPattern implementations do.
    Url dummy;
    dummy.scheme = "https";
    if (!runUrlParser(value, nullptr, dummy, UrlParseState::Hostname)) return invalidComponent();
    // A successful parse that stored no host gives the empty string.
    return toCodePoints(dummy.host.value_or(std::string()));
}

Result<std::u32string> canonicalizeIpv6Hostname(std::u32string_view value) {
    std::u32string result;
    for (char32_t c : value) {
        // Only hex digits, brackets and colons pass; e.g. "[::FFFF]" becomes "[::ffff]", while any
        // other code point, such as "%", fails.
        if (!isAsciiHexDigit(c) && c != '[' && c != ']' && c != ':') return invalidComponent();
        result += asciiLower(c);
    }
    return result;
}

Result<std::u32string> canonicalizePort(std::u32string_view value, std::optional<std::u32string_view> protocol) {
    if (value.empty()) return std::u32string();
    Url dummy;
    // A given protocol becomes the dummy's scheme, so the port is parsed for that scheme; without
    // one the scheme stays empty.
    if (protocol) dummy.scheme = encodeUtf8(*protocol);
    if (!runUrlParser(value, nullptr, dummy, UrlParseState::Port)) return invalidComponent();
    return toCodePoints(dummy.portText());
}

Result<std::u32string> canonicalizePathname(std::u32string_view value) {
    if (value.empty()) return std::u32string();
    // A leading "/-" keeps the parser from adding its own slash or eating a leading dot
    // of a piece that is not the start of the path; it is cut off again below.
    const bool leadingSlash = value[0] == '/';
    std::u32string modified = leadingSlash ? U"" : U"/-";
    modified += value;
    Url dummy;
    if (!runUrlParser(modified, nullptr, dummy, UrlParseState::PathStart)) return invalidComponent();
    std::u32string result = toCodePoints(serializePath(dummy));
    // Drops the two code points added above; e.g. "a/b" is parsed as "/-a/b" and cut back to
    // "a/b". The size check covers a serialized path shorter than two code points.
    if (!leadingSlash) result = result.size() >= 2 ? result.substr(2) : std::u32string();
    return result;
}

Result<std::u32string> canonicalizeOpaquePathname(std::u32string_view value) {
    if (value.empty()) return std::u32string();
    Url dummy;
    // Seeds an empty opaque path, the state a URL is in when its parser reaches the opaque-path
    // state.
    dummy.opaquePath = std::string();
    if (!runUrlParser(value, nullptr, dummy, UrlParseState::OpaquePath)) return invalidComponent();
    return toCodePoints(serializePath(dummy));
}

Result<std::u32string> canonicalizeSearch(std::u32string_view value) {
    if (value.empty()) return std::u32string();
    Url dummy;
    // The query starts present and empty, as it is when a full URL's parser enters the query
    // state.
    dummy.query = std::string();
    if (!runUrlParser(value, nullptr, dummy, UrlParseState::Query)) return invalidComponent();
    return toCodePoints(dummy.query.value_or(std::string()));
}

Result<std::u32string> canonicalizeHash(std::u32string_view value) {
    if (value.empty()) return std::u32string();
    Url dummy;
    // The fragment starts present and empty, as it is when a full URL's parser enters the fragment
    // state.
    dummy.fragment = std::string();
    if (!runUrlParser(value, nullptr, dummy, UrlParseState::Fragment)) return invalidComponent();
    return toCodePoints(dummy.fragment.value_or(std::string()));
}

}  // namespace zarn::scope
