// Which proxy a request goes through: given by the caller, or taken from the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::http {

struct BasicAuth {
    std::string username;
    std::string password;
};

struct ProxyEntry {
    std::string url;  // a proxy URL; "host:port" means an http proxy
    std::optional<BasicAuth> basicAuth;
    std::string noProxy;  // comma-separated hosts/domains/addresses that go direct
};

struct ProxySettings {
    std::optional<ProxyEntry> all;  // for every scheme without an entry of its own
    std::optional<ProxyEntry> http;
    std::optional<ProxyEntry> https;
};

// Returns the variable's value, nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each upper case first, then lower case; an
// empty value counts as unset. HTTP_PROXY/http_proxy are ignored when REQUEST_METHOD is set, since
// a CGI environment lets a client choose that variable through its Proxy header.
ProxySettings proxiesFromEnvironment(const EnvironmentLookup& lookup);
ProxySettings proxiesFromProcessEnvironment();

// The proxy for one request to a URL of `scheme` ("http" or "https"); an empty url means direct.
struct ProxyChoice {
    std::string url;
    std::string noProxy;
    std::optional<BasicAuth> basicAuth;
};
ProxyChoice chooseProxy(const ProxySettings& settings, std::string_view scheme);

}  // namespace zarn::http
