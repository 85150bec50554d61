/*
 * Turns constructor-string URL patterns into the allow and deny patterns of the HTTP scope and
 * checks URLs against them. compileScopePattern parses the string and widens an absent or empty
 * search, hash or pathname to "*". It then copies each named component into a UrlPatternInit and
 * compiles that. scopeAllows walks the deny list and then the allow list, and treats a pattern
 * whose matching failed as unfavourable to the URL.
 */
#include "host/scope/http_scope.h"

#include "host/scope/constructor_string_parser.h"
#include "host/scope/unicode_text.h"

namespace zarn::scope {
namespace {

// An absent part and an empty part are widened alike.
bool absentOrEmpty(const std::optional<std::u32string>& value) { return !value || value->empty(); }

}  // namespace

Result<UrlPattern> compileScopePattern(std::string_view constructorString) {
    auto parsed = parseConstructorString(decodeUtf8(constructorString));
    if (!parsed) return fail("invalid URL pattern: " + parsed.error().text);
    PatternInit& parts = *parsed;
    // Without a protocol the pattern is relative, and there is no base URL to resolve it against.
    if (!parts[UrlComponent::Protocol]) return fail("invalid URL pattern: relative pattern without base URL");
    if (absentOrEmpty(parts[UrlComponent::Search])) parts[UrlComponent::Search] = U"*";
    if (absentOrEmpty(parts[UrlComponent::Hash])) parts[UrlComponent::Hash] = U"*";
    // A bare "/" is widened too, so a pattern naming only a host and "/" covers every path.
    if (absentOrEmpty(parts[UrlComponent::Pathname]) || *parts[UrlComponent::Pathname] == U"/")
        parts[UrlComponent::Pathname] = U"*";

    // The widened parts go through the dictionary form; unnamed parts become "*" there.
    UrlPatternInit init;
    // Indexed by component number, so this order must follow the order of parts.components.
    std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                            &init.port,     &init.pathname, &init.search,   &init.hash};
    for (size_t i = 0; i < kUrlComponentCount; ++i)
        if (parts.components[i]) *fields[i] = encodeUtf8(*parts.components[i]);
    return compileUrlPattern(init);
}

bool scopeAllows(const std::vector<UrlPattern>& allow, const std::vector<UrlPattern>& deny, const Url& url) {
    // A pattern whose matching gives up counts against the URL: as a match of a deny entry,
    // as a miss of an allow entry.
    for (const auto& pattern : deny) {
        auto matched = urlPatternMatches(pattern, url);
        // An error result is read as a match, so the URL is refused.
        if (!matched || *matched) return false;
    }
    for (const auto& pattern : allow) {
        auto matched = urlPatternMatches(pattern, url);
        // Here an error is read as a miss, and the next allow entry is tried.
        if (matched && *matched) return true;
    }
    return false;
}

bool scopeAllows(const std::vector<UrlPattern>& allow, const std::vector<UrlPattern>& deny, std::string_view url) {
    auto parsed = parseUrl(url);
    // Text that does not parse is refused before any pattern is tried.
    return parsed && scopeAllows(allow, deny, *parsed);
}

}  // namespace zarn::scope
