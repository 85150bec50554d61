// The dictionary form of a URL pattern (or of a URL to match), and its processing:
// filling components from a base URL and canonicalising them.
#pragma once

#include "host/util/result.h"

#include <array>
#include <optional>
#include <string>

namespace zarn::scope {

// Index order: protocol, username, password, hostname, port, pathname, search, hash.
enum class UrlComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr size_t kUrlComponentCount = 8;

struct PatternInit {
    std::array<std::optional<std::u32string>, kUrlComponentCount> components;
    std::optional<std::u32string> baseURL;

    std::optional<std::u32string>& operator[](UrlComponent c) { return components[size_t(c)]; }
    const std::optional<std::u32string>& operator[](UrlComponent c) const { return components[size_t(c)]; }
};

// "pattern": values are pattern strings, inherited base URL parts are escaped.
// "url": values are URL parts and are canonicalised.
enum class InitType { Pattern, Url };

// `defaults` seeds the result (all absent for patterns, all "" for URLs).
Result<PatternInit> processInit(const PatternInit& init, InitType type, const PatternInit& defaults);

}  // namespace zarn::scope
