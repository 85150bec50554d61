/*
 * Validates a request spec in a fixed order and moves its parts into a PreparedRequest. The first
 * failed check returns its message, and no later check runs.
 */
#include "host/http/request.h"

#include "host/http/header_filter.h"
#include "host/http/url_parts.h"

namespace zarn::http {

Result<PreparedRequest> prepareRequest(RequestSpec spec) {
    if (spec.danger) return fail("dangerous settings used but are not enabled");

    auto scheme = urlScheme(spec.url);
    if (!scheme) return fail("relative URL without a base");
    if (*scheme != "http" && *scheme != "https" && *scheme != "data")
        return fail("scheme " + *scheme + " not supported");
    // Only http and https URLs face the scope predicate; a data URL passes, and a missing
    // predicate refuses every other URL.
    if (*scheme != "data" && !(spec.allowedByScope && spec.allowedByScope(spec.url)))
        return fail("url not allowed on the configured scope: " + spec.url);

    if (!isToken(spec.method)) return fail("invalid HTTP method");

    HeaderList headers;
    // Names are checked as written, then lowered, so "Accept" and "accept" are treated alike
    // downstream; filtered-out headers vanish without failing the request.
    for (auto& header : spec.headers) {
        if (!isToken(header.name)) return fail("invalid HTTP header name");
        if (!isValidHeaderValue(header.value)) return fail("failed to parse header value");
        std::string name = toLowerAscii(header.name);
        if (isDroppedRequestHeader(name)) continue;
        headers.push_back({std::move(name), std::move(header.value)});
    }

    PreparedRequest prepared;
    prepared.method = std::move(spec.method);
    prepared.url = std::move(spec.url);
    prepared.scheme = std::move(*scheme);
    prepared.headers = std::move(headers);
    // A HEAD request cannot carry a body on the wire; an empty body is no body.
    if (spec.body && !spec.body->empty() && prepared.method != "HEAD") prepared.body = std::move(spec.body);
    // Zero is kept as given, so the first redirect fails the send; an unset value gets the default
    // of ten.
    prepared.maxRedirections = spec.maxRedirections.value_or(kDefaultMaxRedirections);
    if (spec.connectTimeoutMs) prepared.connectTimeout = std::chrono::milliseconds(*spec.connectTimeoutMs);
    prepared.proxy = std::move(spec.proxy);
    prepared.origin = std::move(spec.origin);
    prepared.allowedByScope = std::move(spec.allowedByScope);
    return prepared;
}

}  // namespace zarn::http
