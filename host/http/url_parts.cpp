/*
 * Splits an http or https URL into the parts the transport uses, reading it with curl's URL API.
 * It then checks that the scope's parser reads the same scheme and host:port, so the place curl
 * connects to is the place the scope judged. Credentials come out percent-decoded and are removed
 * from the URL kept for curl. Location values are resolved by the scope's parser alone, so a
 * redirect hop is judged and followed under one reading.
 */
#include "host/http/url_parts.h"

#include "host/http/curl_handles.h"
#include "host/http/header_filter.h"
#include "host/scope/url.h"

namespace zarn::http {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// nullopt when curl reports the part absent or fails, for example a URL with no port or no user
// part.
std::optional<std::string> getPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
    CurlStringPtr owned(raw);
    return std::string(raw);
}

bool isHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// curl connects to its own reading of the URL it is handed, while the scope judged ours: a URL
// that the two read as different places is not fetched at all.
bool curlReadsTheSamePlace(const UrlParts& parts, const std::string& url) {
    auto ours = scope::parseUrl(url);
    return ours && ours->scheme == parts.scheme && ours->hostAndPort() == parts.hostHeader;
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
    // CURLU_PATH_AS_IS keeps dot segments in the path as written instead of letting curl collapse
    // them.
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
    auto path = getPart(handle.get(), CURLUPART_PATH);
    parts.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
    parts.username = getPart(handle.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
    parts.password = getPart(handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
    // Clearing user and password on the handle before serialising yields the bare URL; the decoded
    // values already sit in parts.
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    auto bare = getPart(handle.get(), CURLUPART_URL);
    if (!bare) return std::nullopt;
    parts.urlWithoutCredentials = std::move(*bare);
    // This runs last, after every curl-side part is known, so the comparison uses the exact scheme
    // and hostHeader curl would act on.
    if (!curlReadsTheSamePlace(parts, url)) return std::nullopt;
    return parts;
}

std::optional<std::string> resolveLocation(const std::string& base, std::string_view location) {
    auto baseUrl = scope::parseUrl(base);
    if (!baseUrl) return std::nullopt;
    auto target = scope::parseUrl(location, &*baseUrl);
    if (!target || !isHttpScheme(target->scheme)) return std::nullopt;
    return target->href();
}

}  // namespace zarn::http
