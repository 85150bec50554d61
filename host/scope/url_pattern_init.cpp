/*
 * Builds the processed dictionary of a URL pattern or of a URL to match. It starts from the
 * defaults, fills components from an optional base URL, and then processes each component the init
 * gives, in index order. A base part is inherited only when the init gives no component that comes
 * before it in URL order; username and password are inherited only for URLs. For patterns,
 * inherited text is escaped as pattern syntax and given values are only stripped of their
 * delimiters; for URLs every value is canonicalised. Port and pathname read the protocol already
 * stored in the result.
 */
#include "host/scope/url_pattern_init.h"

#include "host/scope/unicode_text.h"
#include "host/scope/url.h"
#include "host/scope/url_parser.h"
#include "host/scope/url_pattern_canon.h"
#include "host/scope/url_pattern_parser.h"

namespace zarn::scope {
namespace {

using C = UrlComponent;

// Inherited text is escaped for patterns so characters such as "*" or ":" in it match literally;
// e.g. a base path "/a:b" becomes "/a\:b".
std::u32string processBaseUrlString(const std::string& value, InitType type) {
    const std::u32string text = decodeUtf8(value);
    return type == InitType::Pattern ? escapePatternString(text) : text;
}

// For URLs only a leading "/" makes a path absolute; patterns also accept an escaped slash "\/"
// and a group that opens with a slash, "{/". E.g. the pattern "{/foo}?" is absolute and "foo" is
// not.
bool isAbsolutePathname(std::u32string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::Url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// An empty protocol counts as special, so a pathname without a protocol gets hierarchical
// canonicalisation.
bool isSpecialOrEmpty(const std::u32string& protocol) {
    return protocol.empty() || isSpecialScheme(encodeUtf8(protocol));
}

// Gives the final value of one component. Patterns pass through except that the protocol loses a
// trailing ":" and search and hash lose a leading "?" or "#"; URLs are also canonicalised.
// `result` supplies the protocol already in place for port and pathname.
Result<std::u32string> processComponent(C component, const std::u32string& value, InitType type,
                                        const PatternInit& result) {
    switch (component) {
        case C::Protocol: {
            std::u32string stripped = value;
            if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
            if (type == InitType::Pattern) return stripped;
            return canonicalizeProtocol(stripped);
        }
        case C::Username:
            return type == InitType::Pattern ? Result<std::u32string>(value) : canonicalizeUsername(value);
        case C::Password:
            return type == InitType::Pattern ? Result<std::u32string>(value) : canonicalizePassword(value);
        case C::Hostname:
            return type == InitType::Pattern ? Result<std::u32string>(value) : canonicalizeHostname(value);
        case C::Port:
            if (type == InitType::Pattern) return value;
            // The protocol read here is whatever `result` already holds: the default, the base
            // URL's scheme, or the init's protocol processed earlier in the loop. An absent
            // protocol becomes empty.
            return canonicalizePort(value, result[C::Protocol].value_or(std::u32string()));
        case C::Pathname:
            if (type == InitType::Pattern) return value;
            if (isSpecialOrEmpty(result[C::Protocol].value_or(std::u32string()))) return canonicalizePathname(value);
            return canonicalizeOpaquePathname(value);
        case C::Search: {
            std::u32string stripped = value;
            if (!stripped.empty() && stripped[0] == '?') stripped.erase(0, 1);
            if (type == InitType::Pattern) return stripped;
            return canonicalizeSearch(stripped);
        }
        case C::Hash: {
            std::u32string stripped = value;
            if (!stripped.empty() && stripped[0] == '#') stripped.erase(0, 1);
            if (type == InitType::Pattern) return stripped;
            return canonicalizeHash(stripped);
        }
    }
    // Reached only for a value outside the listed enumerators, which is returned unchanged.
    return value;
}

}  // namespace

Result<PatternInit> processInit(const PatternInit& init, InitType type, const PatternInit& defaults) {
    PatternInit result = defaults;
    // The processed dictionary never carries a base URL.
    result.baseURL.reset();
    std::optional<Url> baseUrl;
    if (init.baseURL) {
        auto parsed = parseUrl(encodeUtf8(*init.baseURL));
        // A base URL that does not parse fails the whole call before any component is set.
        if (!parsed) return fail("invalid base URL");
        baseUrl = std::move(*parsed);
        const Url& base = *baseUrl;
        auto has = [&](std::initializer_list<C> components) {
            for (C c : components)
                if (init[c]) return true;
            return false;
        };
        // Each base part is inherited only when the init gives none of the components before it.
        // E.g. an init that gives only a pathname inherits protocol, hostname and port (and, for
        // URLs, username and password), but not search or hash.
        if (!init[C::Protocol]) result[C::Protocol] = processBaseUrlString(base.scheme, type);
        if (type != InitType::Pattern && !has({C::Protocol, C::Hostname, C::Port, C::Username}))
            result[C::Username] = processBaseUrlString(base.username, type);
        if (type != InitType::Pattern && !has({C::Protocol, C::Hostname, C::Port, C::Username, C::Password}))
            result[C::Password] = processBaseUrlString(base.password, type);
        if (!has({C::Protocol, C::Hostname}))
            result[C::Hostname] = processBaseUrlString(base.host.value_or(std::string()), type);
        // The port text is copied without pattern escaping.
        if (!has({C::Protocol, C::Hostname, C::Port})) result[C::Port] = decodeUtf8(base.portText());
        if (!has({C::Protocol, C::Hostname, C::Port, C::Pathname}))
            result[C::Pathname] = processBaseUrlString(serializePath(base), type);
        if (!has({C::Protocol, C::Hostname, C::Port, C::Pathname, C::Search}))
            result[C::Search] = processBaseUrlString(base.query.value_or(std::string()), type);
        if (!has({C::Protocol, C::Hostname, C::Port, C::Pathname, C::Search, C::Hash}))
            result[C::Hash] = processBaseUrlString(base.fragment.value_or(std::string()), type);
    }
    for (size_t i = 0; i < kUrlComponentCount; ++i) {
        const C component = C(i);
        if (!init[component]) continue;
        std::u32string value = *init[component];
        if (component == C::Pathname && baseUrl && !baseUrl->opaquePath && !isAbsolutePathname(value, type)) {
            // A relative path pattern continues the base URL's path after its last "/".
            const std::u32string basePath = processBaseUrlString(serializePath(*baseUrl), type);
            const size_t slash = basePath.rfind(U'/');
            // E.g. base path "/a/b/c" and pattern "d" give "/a/b/d". A base path with no "/"
            // leaves the value as given.
            if (slash != std::u32string::npos) value = basePath.substr(0, slash + 1) + value;
        }
        // Components run in index order, so protocol is processed before port and pathname read it
        // from `result`.
        auto processed = processComponent(component, value, type, result);
        // The first component that fails to process fails the whole call, and no partial result is
        // returned.
        if (!processed) return processed.error();
        result[component] = std::move(*processed);
    }
    return result;
}

}  // namespace zarn::scope
