#include "host/http/url_parts.h"

#include <cstdio>

#include "host/http/curl_handles.h"
#include "host/http/header_filter.h"

namespace zarn::http {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> getPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
    CurlStringPtr owned(raw);
    return std::string(raw);
}

bool isHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Location values are not always clean: encode what a request target may not carry raw.
std::string percentEncodeUnsafeBytes(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string_view trimControlAndSpace(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> urlScheme(std::string_view url) {
    if (url.empty() || !isAlpha(url.front())) return std::nullopt;
    for (std::size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return toLowerAscii(url.substr(0, i));
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

std::optional<UrlParts> parseHttpUrl(const std::string& url) {
    CurlUrlPtr handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    auto scheme = getPart(handle.get(), CURLUPART_SCHEME);
    auto host = getPart(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    parts.scheme = toLowerAscii(*scheme);
    if (!isHttpScheme(parts.scheme)) return std::nullopt;
    parts.host = toLowerAscii(*host);
    parts.hostHeader = parts.host;
    if (auto port = getPart(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) parts.hostHeader += ":" + *port;
    parts.path = getPart(handle.get(), CURLUPART_PATH).value_or("/");
    if (parts.path.empty()) parts.path = "/";
    parts.username = getPart(handle.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
    parts.password = getPart(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    auto bare = getPart(handle.get(), CURLUPART_URL);
    if (!bare) return std::nullopt;
    parts.urlWithoutCredentials = std::move(*bare);
    return parts;
}

std::optional<std::string> resolveLocation(const std::string& base, std::string_view location) {
    std::string target = percentEncodeUnsafeBytes(trimControlAndSpace(location));
    if (auto scheme = urlScheme(target); scheme && !isHttpScheme(*scheme)) return std::nullopt;
    CurlUrlPtr handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = getPart(handle.get(), CURLUPART_SCHEME);
    if (!scheme || !isHttpScheme(toLowerAscii(*scheme))) return std::nullopt;
    return getPart(handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

}  // namespace zarn::http
