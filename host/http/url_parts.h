// The pieces of an http(s) URL the transport needs, read with curl's URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::http {

struct UrlParts {
    std::string scheme;      // lower case: "http" or "https"
    std::string host;        // lower case; an IPv6 address keeps its brackets
    std::string hostHeader;  // host plus ":port" when the port is not the scheme's default
    std::string path;        // without the query; "/" when empty
    std::string username;    // percent-decoded user information, "" when absent
    std::string password;
    std::string urlWithoutCredentials;  // what goes to curl: credentials travel in a header instead
};

// The scheme at the start of an absolute URL, lower case; nullopt when the text has none.
std::optional<std::string> urlScheme(std::string_view url);

// nullopt when `url` is not an absolute http or https URL with a host.
std::optional<UrlParts> parseHttpUrl(const std::string& url);

// The absolute URL that the Location value `location` names relative to `base`;
// nullopt when it does not resolve to an http or https URL.
std::optional<std::string> resolveLocation(const std::string& base, std::string_view location);

}  // namespace zarn::http
