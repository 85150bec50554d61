// The complete header list of one request as it leaves for the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/http/request.h"
#include "host/http/url_parts.h"

namespace zarn::http {

// The service's product token.
inline constexpr std::string_view kUserAgent = "zarn-client/0.1.0";

// One hop of an exchange: the first request, or its repeat after a redirect.
struct HopRequest {
    std::string method;
    std::string url;
    HeaderList headers;  // the document's filtered headers
    std::optional<std::string> body;
};

// host first, then the document's headers, then what the service adds: origin, user-agent and
// accept (unless given), accept-encoding "identity" with a range, basic authorization from the
// URL's credentials (unless given), the jar's cookies, and the body's content-length
// ("0" for a bodiless POST or PUT). All names lower case.
HeaderList outgoingHeaders(const HopRequest& request, const UrlParts& url, std::string_view origin,
                           std::string_view cookieHeader);

}  // namespace zarn::http
