/*
 * Builds URL patterns and matches URLs against them. Compilation turns a constructor string or a
 * dictionary into one pattern string per component, runs processInit on them and fills absent
 * components with "*". It then compiles each component with its own canonicaliser and options, the
 * protocol first because the pathname's handling depends on it. Matching reduces the input to
 * eight component strings in a fixed order. test() tries a plain comparison before the
 * regular-expression engine, while exec() always uses the engine in order to collect groups.
 */
#include "host/scope/url_pattern.h"

#include "host/scope/constructor_string_parser.h"
#include "host/scope/unicode_text.h"
#include "host/scope/url_parser.h"
#include "host/scope/url_pattern_canon.h"
#include "host/scope/url_pattern_parser.h"

namespace zarn::scope {
namespace {

using C = UrlComponent;

// The array is listed in component order, so fields[i] fills components[i].
PatternInit toPatternInit(const UrlPatternInit& init) {
    PatternInit out;
    const std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                                  &init.port,     &init.pathname, &init.search,   &init.hash};
    for (size_t i = 0; i < kUrlComponentCount; ++i)
        if (*fields[i]) out.components[i] = decodeUtf8(**fields[i]);
    if (init.baseURL) out.baseURL = decodeUtf8(*init.baseURL);
    return out;
}

// Detects a leading '[' even when it is escaped or opens a group, as in "\[" or "{[".
bool hostnamePatternIsIpv6(std::u32string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// Converts the UTF-32 result to the stored UTF-8 form, keeping plain for the fast path in
// testPlainValues.
Result<UrlPatternComponent> compile(std::u32string_view input, const EncodingCallback& encode,
                                    const PatternOptions& options) {
    auto compiled = compileComponent(input, encode, options);
    if (!compiled) return compiled.error();
    UrlPatternComponent component;
    component.patternString = encodeUtf8(compiled->patternString);
    component.regex = std::move(compiled->regex);
    for (const auto& name : compiled->groupNames) component.groupNames.push_back(encodeUtf8(name));
    component.hasRegexpGroups = compiled->hasRegexpGroups;
    component.plain = std::move(compiled->plain);
    return component;
}

Error invalidPattern(const Error& cause) {
    // A starts-with test, so an error that already carries the prefix is not prefixed twice.
    if (cause.text.rfind("invalid URL pattern", 0) == 0) return cause;
    return fail("invalid URL pattern: " + cause.text);
}

using ComponentValues = std::vector<std::string>;  // UTF-8, one per component

Error gaveUp() { return fail("URL pattern matching gave up: match limit reached"); }

std::vector<const JsRegex*> regexesOf(const UrlPattern& pattern) {
    std::vector<const JsRegex*> regexes;
    for (const auto& component : pattern.components) regexes.push_back(&component.regex);
    return regexes;
}

// An outer failure means the engine gave up, and an empty inner value means no match. Group g
// takes capture g, or nullopt where fewer captures came back.
Result<std::optional<UrlPatternResult>> matchValues(const UrlPattern& pattern, const ComponentValues& values) {
    auto matches = execJsRegexes(regexesOf(pattern), values);
    if (!matches) return gaveUp();
    if (!*matches) return std::optional<UrlPatternResult>();
    UrlPatternResult result;
    for (size_t i = 0; i < kUrlComponentCount; ++i) {
        const UrlPatternComponent& component = pattern.components[i];
        const RegexCaptures& captures = (**matches)[i];
        UrlPatternComponentResult& out = result.components[i];
        out.input = values[i];
        for (size_t g = 0; g < component.groupNames.size(); ++g)
            out.groups.emplace_back(component.groupNames[g], g < captures.size() ? captures[g] : std::nullopt);
    }
    return std::optional<UrlPatternResult>(std::move(result));
}

// test() without the engine when the components are plain, which is what the scopes' entries
// come to: a scope check then costs no call into JavaScriptCore. Components are taken in the
// engine's order, and only answers it is sure of are given: exact text compared, a wildcard over
// ASCII text without a line break (all a parsed URL holds) matched; at anything else the engine
// decides, and also reports a search it gives up on.
std::optional<bool> testPlainValues(const UrlPattern& pattern, const ComponentValues& values) {
    for (size_t i = 0; i < kUrlComponentCount; ++i) {
        const PlainMatch& plain = pattern.components[i].plain;
        switch (plain.kind) {
            case PlainMatch::Kind::None:
                return std::nullopt;
            case PlainMatch::Kind::Exact:
                // Every component must match, so one exact mismatch answers false: protocol
                // "https" against "http".
                if (values[i] != plain.text) return false;
                break;
            case PlainMatch::Kind::Anything:
                for (unsigned char c : values[i])
                    if (c >= 0x80 || c == '\r' || c == '\n') return std::nullopt;
                break;
        }
    }
    return true;
}

Result<bool> testValues(const UrlPattern& pattern, const ComponentValues& values) {
    // The engine is used only when the plain comparison cannot answer.
    if (auto plain = testPlainValues(pattern, values)) return *plain;
    auto matched = testJsRegexes(regexesOf(pattern), values);
    if (!matched) return gaveUp();
    return *matched;
}

ComponentValues valuesOf(const Url& url) {
    return {url.scheme,
            url.username,
            url.password,
            url.host.value_or(std::string()),
            url.portText(),
            serializePath(url),
            url.query.value_or(std::string()),
            url.fragment.value_or(std::string())};
}

// The component values exec() and test() match: nullopt for an input that is no valid URL.
Result<std::optional<ComponentValues>> inputValues(const UrlPatternInput& input,
                                                   const std::optional<std::string>& baseURL) {
    // A dictionary input starts from empty-string defaults, so members it does not give (and that
    // do not come from baseURL) are matched as "". A processInit failure here means no match
    // rather than an error.
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (baseURL) return fail("invalid URL pattern input: base URL given with a dictionary");
        PatternInit defaults;
        for (auto& value : defaults.components) value = std::u32string();
        auto applied = processInit(toPatternInit(*init), InitType::Url, defaults);
        if (!applied) return std::optional<ComponentValues>();
        ComponentValues values;
        for (const auto& value : applied->components) values.push_back(encodeUtf8(value.value_or(std::u32string())));
        return std::optional<ComponentValues>(std::move(values));
    }
    std::optional<Url> base;
    if (baseURL) {
        auto parsedBase = parseUrl(*baseURL);
        // A base URL that does not parse makes the input no match.
        if (!parsedBase) return std::optional<ComponentValues>();
        base = std::move(*parsedBase);
    }
    auto url = parseUrl(std::get<std::string>(input), base ? &*base : nullptr);
    if (!url) return std::optional<ComponentValues>();
    return std::optional<ComponentValues>(valuesOf(*url));
}

}  // namespace

bool UrlPattern::hasRegexpGroups() const {
    for (const auto& component : components)
        if (component.hasRegexpGroups) return true;
    return false;
}

Result<UrlPattern> compileUrlPattern(const UrlPatternInput& input, const std::optional<std::string>& baseURL,
                                     UrlPatternOptions options) {
    PatternInit init;
    if (const auto* text = std::get_if<std::string>(&input)) {
        auto parsed = parseConstructorString(decodeUtf8(*text));
        if (!parsed) return invalidPattern(parsed.error());
        init = std::move(*parsed);
        // A constructor string without a protocol can only be resolved against a base URL.
        if (!baseURL && !init[C::Protocol]) return fail("invalid URL pattern: relative pattern without base URL");
        if (baseURL) init.baseURL = decodeUtf8(*baseURL);
    } else {
        if (baseURL) return fail("invalid URL pattern: base URL given with a dictionary");
        init = toPatternInit(std::get<UrlPatternInit>(input));
    }

    auto processed = processInit(init, InitType::Pattern, PatternInit{});
    if (!processed) return invalidPattern(processed.error());
    PatternInit& values = *processed;
    // Components still absent after processInit match anything.
    for (auto& value : values.components)
        if (!value) value = U"*";
    const std::string protocol = encodeUtf8(*values[C::Protocol]);
    // A special protocol written with its default port drops the port: "https" with "443" leaves
    // the port pattern "".
    if (auto port = defaultPort(protocol);
        port && isSpecialScheme(protocol) && encodeUtf8(*values[C::Port]) == std::to_string(*port))
        values[C::Port] = std::u32string();

    // The five head components never take options.ignoreCase; only pathname, search and hash do.
    const PatternOptions defaultOptions;
    const PatternOptions hostnameOptions{U".", U"", false};
    PatternOptions compileOptions;
    compileOptions.ignoreCase = options.ignoreCase;
    const PatternOptions pathnameOptions{U"/", U"/", options.ignoreCase};

    UrlPattern pattern;
    struct Step {
        C component;
        EncodingCallback encode;
        const PatternOptions* options;
    };
    const EncodingCallback hostnameEncoder = hostnamePatternIsIpv6(*values[C::Hostname])
                                                 ? EncodingCallback(canonicalizeIpv6Hostname)
                                                 : EncodingCallback(canonicalizeHostname);
    const EncodingCallback portEncoder = [](std::u32string_view v) { return canonicalizePort(v); };
    const Step head[] = {
        {C::Protocol, canonicalizeProtocol, &defaultOptions},
        {C::Username, canonicalizeUsername, &defaultOptions},
        {C::Password, canonicalizePassword, &defaultOptions},
        {C::Hostname, hostnameEncoder, &hostnameOptions},
        {C::Port, portEncoder, &defaultOptions},
    };
    for (const Step& step : head) {
        auto component = compile(*values[step.component], step.encode, *step.options);
        if (!component) return invalidPattern(component.error());
        pattern.components[size_t(step.component)] = std::move(*component);
    }

    // Whether the path is hierarchical depends on the compiled protocol pattern.
    CompiledComponent protocolComponent;
    // The protocol's regex decides whether the path is hierarchical: a protocol such as "https"
    // selects canonicalizePathname with "/" options, otherwise the opaque canonicaliser is used.
    protocolComponent.regex = pattern.component(C::Protocol).regex;
    const bool special = matchesSpecialScheme(protocolComponent);
    const Step tail[] = {
        {C::Pathname, special ? EncodingCallback(canonicalizePathname) : EncodingCallback(canonicalizeOpaquePathname),
         special ? &pathnameOptions : &compileOptions},
        {C::Search, canonicalizeSearch, &compileOptions},
        {C::Hash, canonicalizeHash, &compileOptions},
    };
    for (const Step& step : tail) {
        auto component = compile(*values[step.component], step.encode, *step.options);
        if (!component) return invalidPattern(component.error());
        pattern.components[size_t(step.component)] = std::move(*component);
    }
    return pattern;
}

Result<std::optional<UrlPatternResult>> execUrlPattern(const UrlPattern& pattern, const UrlPatternInput& input,
                                                       const std::optional<std::string>& baseURL) {
    // An input that is not a valid URL yields no match. Errors come only from a dictionary given
    // with a base URL.
    auto values = inputValues(input, baseURL);
    if (!values) return values.error();
    if (!*values) return std::optional<UrlPatternResult>();
    return matchValues(pattern, **values);
}

Result<bool> testUrlPattern(const UrlPattern& pattern, const UrlPatternInput& input,
                            const std::optional<std::string>& baseURL) {
    // An invalid input tests false, and an engine that gives up is reported as an error.
    auto values = inputValues(input, baseURL);
    if (!values) return values.error();
    if (!*values) return false;
    return testValues(pattern, **values);
}

// A URL that is already parsed skips inputValues and goes straight to the regexes.
Result<std::optional<UrlPatternResult>> execUrlPattern(const UrlPattern& pattern, const Url& url) {
    return matchValues(pattern, valuesOf(url));
}

Result<bool> urlPatternMatches(const UrlPattern& pattern, const Url& url) { return testValues(pattern, valuesOf(url)); }

}  // namespace zarn::scope
