// The pieces of an http(s) URL the transport needs, read with curl's URL parser and held to the
// reading of the scope's parser.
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

// nullopt when `url` is not an absolute http or https URL with a host, or when curl would read its
// scheme, host or port otherwise than the scope's parser does.
std::optional<UrlParts> parseHttpUrl(const std::string& url);

// The serialised URL that the Location value `location` names relative to `base`, read by the same
// parser as the scope, so that the hop goes where the scope looked; nullopt when it is no URL or
// not an http or https one.
std::optional<std::string> resolveLocation(const std::string& base, std::string_view location);

}  // namespace zarn::http
