// WHATWG URL record, parser and serialiser.
// The scopes compare URLs in their serialised form, so parsing must normalise exactly as
// a browser does: scheme and host lower-cased, default port dropped, dot segments
// resolved, the standard's percent-encode sets applied, IPv4/IPv6 hosts canonicalised
// and non-ASCII hosts mapped to ASCII (UTS #46).
#pragma once

#include "host/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::scope {

struct Url {
    std::string scheme;                     // lower case, without ":"
    std::string username;                   // percent-encoded
    std::string password;                   // percent-encoded
    std::optional<std::string> host;        // serialised host ("[::1]" for IPv6); nullopt = no host
    std::optional<std::uint16_t> port;      // nullopt also for a scheme's default port
    std::vector<std::string> path;          // segments of a hierarchical path
    std::optional<std::string> opaquePath;  // set instead of `path` for "mailto:x"-like URLs
    std::optional<std::string> query;       // without "?"
    std::optional<std::string> fragment;    // without "#"

    bool isSpecial() const;
    bool hasCredentials() const { return !username.empty() || !password.empty(); }

    // The URL's serialisation and the getters of the URL interface.
    std::string href() const;
    std::string protocol() const;  // "https:"
    std::string hostname() const;  // host or ""
    std::string hostAndPort() const;
    std::string portText() const;  // "" or the decimal port
    std::string pathname() const;
    std::string search() const;  // "" or "?query"
    std::string hash() const;    // "" or "#fragment"
    std::string origin() const;  // "null" for opaque origins
};

// Parses `input` (UTF-8; malformed bytes count as U+FFFD) against an optional base URL.
// The failure text is "invalid URL".
Result<Url> parseUrl(std::string_view input, const Url* base = nullptr);

bool isSpecialScheme(std::string_view scheme);
// 80 for http, 443 for https, ... ; nullopt for file and non-special schemes.
std::optional<std::uint16_t> defaultPort(std::string_view scheme);

}  // namespace zarn::scope
