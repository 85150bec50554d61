// A request as the document hands it over, and the checked form the transport runs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/http/proxy_settings.h"
#include "host/http/redirect_rules.h"
#include "host/util/result.h"

namespace zarn::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
using HeaderList = std::vector<Header>;

struct DangerSettings {
    bool acceptInvalidCerts = false;
    bool acceptInvalidHostnames = false;
};

struct RequestSpec {
    std::string method;
    std::string url;  // absolute and already serialised
    HeaderList headers;
    std::optional<std::string> body;  // an empty body counts as none
    std::optional<unsigned> maxRedirections;
    std::optional<unsigned long> connectTimeoutMs;
    std::optional<ProxySettings> proxy;    // none: proxies come from the environment
    std::optional<DangerSettings> danger;  // always refused
    std::string origin;                    // the document's origin, sent as `origin`
    ScopePredicate allowedByScope;         // none refuses every http(s) URL, redirect targets included
};

struct PreparedRequest {
    std::string method;
    std::string url;
    std::string scheme;  // "http", "https" or "data"
    HeaderList headers;  // the document's headers that pass the filter, names lower case
    std::optional<std::string> body;
    unsigned maxRedirections = kDefaultMaxRedirections;
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<ProxySettings> proxy;
    std::string origin;
    ScopePredicate allowedByScope;  // judges every redirect target as it judged `url`
};

// Checks and filters a request before anything is sent. Refusals, in this order:
// "dangerous settings used but are not enabled", "scheme X not supported",
// "url not allowed on the configured scope: URL", "invalid HTTP method",
// "invalid HTTP header name", "failed to parse header value".
Result<PreparedRequest> prepareRequest(RequestSpec spec);

}  // namespace zarn::http
