// WHATWG URL Pattern: construction from a constructor string or a dictionary, with an
// optional base URL and ignoreCase, and test/exec against URLs with group results.
#pragma once

#include "host/scope/js_regex.h"
#include "host/scope/url.h"
#include "host/scope/url_pattern_init.h"
#include "host/scope/url_pattern_parser.h"
#include "host/util/result.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarn::scope {

// The dictionary form; absent members are wildcards (or come from baseURL).
struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
    std::optional<std::string> baseURL;
};

struct UrlPatternOptions {
    bool ignoreCase = false;
};

// A constructor string ("https://*.example.com/*") or a dictionary.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponent {
    std::string patternString;  // normalised pattern, e.g. "/:id(\\d+)"
    JsRegex regex;
    std::vector<std::string> groupNames;  // "id", or "0", "1"... for unnamed groups
    bool hasRegexpGroups = false;
    PlainMatch plain;
};

struct UrlPattern {
    std::array<UrlPatternComponent, kUrlComponentCount> components;

    const UrlPatternComponent& component(UrlComponent c) const { return components[size_t(c)]; }
    const std::string& protocol() const { return component(UrlComponent::Protocol).patternString; }
    const std::string& username() const { return component(UrlComponent::Username).patternString; }
    const std::string& password() const { return component(UrlComponent::Password).patternString; }
    const std::string& hostname() const { return component(UrlComponent::Hostname).patternString; }
    const std::string& port() const { return component(UrlComponent::Port).patternString; }
    const std::string& pathname() const { return component(UrlComponent::Pathname).patternString; }
    const std::string& search() const { return component(UrlComponent::Search).patternString; }
    const std::string& hash() const { return component(UrlComponent::Hash).patternString; }
    bool hasRegexpGroups() const;
};

// Builds a pattern. Fails ("invalid URL pattern...") where the URLPattern constructor
// throws: bad syntax, a component the URL parser rejects, a bad regular expression, a
// relative constructor string without base URL, or a dictionary given with a base URL.
Result<UrlPattern> compileUrlPattern(const UrlPatternInput& input,
                                     const std::optional<std::string>& baseURL = std::nullopt,
                                     UrlPatternOptions options = {});

struct UrlPatternComponentResult {
    std::string input;
    // In group order; nullopt for an optional group that did not take part.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    std::array<UrlPatternComponentResult, kUrlComponentCount> components;
    const UrlPatternComponentResult& component(UrlComponent c) const { return components[size_t(c)]; }
};

// exec(): nullopt when the input does not match (or is not a valid URL). Fails where
// exec() throws (a dictionary input together with a base URL), and when the regular
// expression engine abandons a search that backtracks too long ("URL pattern matching gave
// up: ..."), which a browser would report as no match.
Result<std::optional<UrlPatternResult>> execUrlPattern(const UrlPattern& pattern, const UrlPatternInput& input,
                                                       const std::optional<std::string>& baseURL = std::nullopt);
Result<bool> testUrlPattern(const UrlPattern& pattern, const UrlPatternInput& input,
                            const std::optional<std::string>& baseURL = std::nullopt);

// Matching an already parsed URL.
Result<std::optional<UrlPatternResult>> execUrlPattern(const UrlPattern& pattern, const Url& url);
Result<bool> urlPatternMatches(const UrlPattern& pattern, const Url& url);

}  // namespace zarn::scope
