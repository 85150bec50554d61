/*
 * Implements the URL Standard's basic URL parser and the Url accessors that serialize its parts.
 * runUrlParser trims the input and strips tab, LF and CR from it, then runs one state machine over
 * the code points. Each state either steps the pointer back so the next state re-reads a code
 * point, or steps it forward to skip one. The machine fills the Url in place, and it can start
 * from an override state to change a single component of an existing Url. A UTF-8 buffer collects
 * the scheme, authority, host and path-segment text, and percent-encoding uses the sets defined in
 * inSet. parseUrl decodes UTF-8 and runs a full parse; the getters rebuild href, origin and the
 * component strings from the fields.
 */
#include "host/scope/url.h"

#include "host/scope/unicode_text.h"
#include "host/scope/url_host.h"
#include "host/scope/url_parser.h"

#include <algorithm>

namespace zarn::scope {
namespace {

// The value c takes once pointer passes the last code point; every state treats it as end of
// input.
constexpr char32_t kEof = char32_t(-1);

Error invalidUrl() { return fail("invalid URL"); }

// Every set holds code points below 0x20 and above 0x7E, so all non-ASCII text is encoded.
// SpecialQuery and Path extend Query by recursion, and Userinfo extends Path.
bool inSet(char32_t c, PercentEncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case PercentEncodeSet::C0Control:
            return false;
        case PercentEncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case PercentEncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case PercentEncodeSet::SpecialQuery:
            return inSet(c, PercentEncodeSet::Query) || c == '\'';
        case PercentEncodeSet::Path:
            return inSet(c, PercentEncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case PercentEncodeSet::Userinfo:
            return inSet(c, PercentEncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   c == '[' || c == '\\' || c == ']' || c == '|';
    }
    // Reached only for a value outside the enum.
    return false;
}

// With normalizedOnly only a form like "C:" counts; without it "C|" counts too.
bool isWindowsDriveLetter(std::u32string_view s, bool normalizedOnly) {
    return s.size() == 2 && isAsciiAlpha(s[0]) && (s[1] == ':' || (!normalizedOnly && s[1] == '|'));
}

bool isWindowsDriveLetter(std::string_view s, bool normalizedOnly) {
    return s.size() == 2 && isAsciiAlpha(char32_t(static_cast<unsigned char>(s[0]))) &&
           (s[1] == ':' || (!normalizedOnly && s[1] == '|'));
}

// A drive letter at the start counts only when it is the whole string or is followed by /, \, ? or
// #, so "C:x" is not one.
bool startsWithWindowsDriveLetter(std::u32string_view s) {
    if (s.size() < 2 || !isWindowsDriveLetter(s.substr(0, 2), false)) return false;
    if (s.size() == 2) return true;
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Segments are compared already percent-encoded, so the encoded dot is matched in both cases.
bool isSingleDot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// The match ignores case, so ".%2E" and "%2E%2e" both count; the size bounds reject other strings
// before any copy is made.
bool isDoubleDot(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    std::string lower;
    for (char c : s) lower += char(asciiLower(char32_t(static_cast<unsigned char>(c))));
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A file URL whose only segment is a normalized drive letter such as "C:" keeps that segment, so
// ".." cannot climb above the drive.
void shortenPath(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && isWindowsDriveLetter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

bool isC0ControlOrSpace(char32_t c) { return c <= 0x20; }

// Counts the bytes that are not of the form 10xxxxxx, which gives the number of code points in
// valid UTF-8. Authority uses it to move the pointer back over its buffer.
size_t codePointLength(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// Writes c as-is when it is outside the set, which holds only for printable ASCII. Otherwise each
// UTF-8 byte becomes %XX with uppercase hex, so U+00E9 becomes %C3%A9.
void appendPercentEncoded(std::string& out, char32_t c, PercentEncodeSet set) {
    if (!inSet(c, set)) {
        out += char(c);
        return;
    }
    static const char* hex = "0123456789ABCDEF";
    std::string bytes;
    appendUtf8(bytes, c);
    for (unsigned char b : bytes) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
}

bool isSpecialScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Schemes without a default, file included, return nullopt, so an explicit port on them is always
// kept.
std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::isSpecial() const { return isSpecialScheme(scheme); }

// With stateOverride set, the input is not trimmed and the machine starts in that state. It
// returns as soon as that one component is done. Several override cases return success and leave
// url unchanged, such as a scheme change between special and non-special.
Result<void> runUrlParser(std::u32string_view rawInput, const Url* base, Url& url, UrlParseState stateOverride) {
    using S = UrlParseState;
    const bool hasOverride = stateOverride != S::None;

    std::u32string_view trimmed = rawInput;
    // Leading and trailing C0 controls and spaces are dropped only in a full parse; tab, LF and CR
    // are removed everywhere in both cases.
    if (!hasOverride) {
        while (!trimmed.empty() && isC0ControlOrSpace(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && isC0ControlOrSpace(trimmed.back())) trimmed.remove_suffix(1);
    }
    std::u32string input;
    input.reserve(trimmed.size());
    for (char32_t c : trimmed)
        if (c != 0x09 && c != 0x0A && c != 0x0D) input += c;

    S state = hasOverride ? stateOverride : S::SchemeStart;
    std::string buffer;  // UTF-8; code points are re-read where the standard needs them
    // atSignSeen and passwordTokenSeen carry across every '@' seen in Authority. insideBrackets
    // keeps a ':' inside an IPv6 literal from starting the port.
    bool atSignSeen = false, insideBrackets = false, passwordTokenSeen = false;
    std::uint32_t portValue = 0;
    bool portDigits = false;
    const std::ptrdiff_t length = std::ptrdiff_t(input.size());

    // The code points after pointer; empty at or past the end.
    auto remaining = [&](std::ptrdiff_t pointer) -> std::u32string_view {
        const std::ptrdiff_t from = pointer + 1;
        if (from >= length) return {};
        return std::u32string_view(input).substr(size_t(from));
    };
    auto remainingStartsWith = [&](std::ptrdiff_t pointer, char32_t c) {
        auto rest = remaining(pointer);
        return !rest.empty() && rest[0] == c;
    };

    // c is kEof exactly when pointer == length. The loop ends after that step unless the state
    // moved pointer back, in which case the next step sees kEof again in the new state.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const char32_t c = pointer < length ? input[size_t(pointer)] : kEof;
        switch (state) {
            case S::None:
                return {};
            case S::SchemeStart:
                // Without an override, input that does not start with a letter has no scheme and
                // is re-read as relative; a setter given such text fails.
                if (c != kEof && isAsciiAlpha(c)) {
                    buffer += char(asciiLower(c));
                    state = S::Scheme;
                } else if (!hasOverride) {
                    state = S::NoScheme;
                    --pointer;
                } else {
                    return invalidUrl();
                }
                break;
            case S::Scheme:
                if (c != kEof && (isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += char(asciiLower(c));
                } else if (c == ':') {
                    // A setter may not switch between special and non-special schemes. It also may
                    // not change to file while credentials or a port are set, nor leave file while
                    // the host is empty.
                    if (hasOverride) {
                        if (url.isSpecial() != isSpecialScheme(buffer)) return {};
                        if ((url.hasCredentials() || url.port) && buffer == "file") return {};
                        if (url.scheme == "file" && url.host && url.host->empty()) return {};
                    }
                    url.scheme = buffer;
                    if (hasOverride) {
                        // After a scheme change, a port equal to the new default is dropped; https
                        // with port 80 changed to http loses the port.
                        if (url.port && url.port == defaultPort(url.scheme)) url.port.reset();
                        return {};
                    }
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = S::File;
                    } else if (url.isSpecial() && base && base->scheme == url.scheme) {
                        state = S::SpecialRelativeOrAuthority;
                    } else if (url.isSpecial()) {
                        state = S::SpecialAuthoritySlashes;
                    } else if (remainingStartsWith(pointer, '/')) {
                        state = S::PathOrAuthority;
                        ++pointer;
                    } else {
                        // Anything else after a non-special scheme, as in "mailto:x", becomes an
                        // opaque path.
                        url.opaquePath = std::string();
                        state = S::OpaquePath;
                    }
                } else if (!hasOverride) {
                    buffer.clear();
                    state = S::NoScheme;
                    pointer = -1;
                } else {
                    return invalidUrl();
                }
                break;
            case S::NoScheme:
                // Schemeless input needs a base. Against a base with an opaque path only a bare
                // fragment like "#x" is accepted, and it copies everything except the fragment.
                if (!base || (base->opaquePath && c != '#')) return invalidUrl();
                if (base->opaquePath && c == '#') {
                    url.scheme = base->scheme;
                    url.path = base->path;
                    url.opaquePath = base->opaquePath;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = S::Fragment;
                } else if (base->scheme != "file") {
                    state = S::Relative;
                    --pointer;
                } else {
                    state = S::File;
                    --pointer;
                }
                break;
            case S::SpecialRelativeOrAuthority:
                if (c == '/' && remainingStartsWith(pointer, '/')) {
                    state = S::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = S::Relative;
                    --pointer;
                }
                break;
            case S::PathOrAuthority:
                if (c == '/') {
                    state = S::Authority;
                } else {
                    state = S::Path;
                    --pointer;
                }
                break;
            case S::Relative:
                // When c is not a slash, the base components are copied. A plain segment then
                // drops the base's query and last segment, so "b" against path "/a/c" gives
                // "/a/b". Empty input keeps the base query.
                url.scheme = base->scheme;
                if (c == '/') {
                    state = S::RelativeSlash;
                } else if (url.isSpecial() && c == '\\') {
                    state = S::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = S::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = S::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shortenPath(url);
                        state = S::Path;
                        --pointer;
                    }
                }
                break;
            case S::RelativeSlash:
                if (url.isSpecial() && (c == '/' || c == '\\')) {
                    state = S::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = S::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = S::Path;
                    --pointer;
                }
                break;
            case S::SpecialAuthoritySlashes:
                // Missing slashes are tolerated here, so "http:example.com" still reaches the
                // authority.
                if (c == '/' && remainingStartsWith(pointer, '/')) {
                    state = S::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = S::SpecialAuthorityIgnoreSlashes;
                    --pointer;
                }
                break;
            case S::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = S::Authority;
                    --pointer;
                }
                break;
            case S::Authority:
                // Everything buffered before an '@' is userinfo. A second '@' means the earlier
                // one belonged to it, so "%40" is put in front: "a@b@c" gives username "a%40b".
                // Only the first ':' splits username from password.
                if (c == '@') {
                    if (atSignSeen) buffer.insert(0, "%40");
                    atSignSeen = true;
                    for (char32_t cp : decodeUtf8(buffer)) {
                        if (cp == ':' && !passwordTokenSeen) {
                            passwordTokenSeen = true;
                            continue;
                        }
                        appendPercentEncoded(passwordTokenSeen ? url.password : url.username, cp,
                                             PercentEncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.isSpecial() && c == '\\')) {
                    if (atSignSeen && buffer.empty()) return invalidUrl();
                    pointer -= std::ptrdiff_t(codePointLength(buffer)) + 1;
                    buffer.clear();
                    state = S::Host;
                } else {
                    appendUtf8(buffer, c);
                }
                break;
            case S::Host:
            case S::Hostname:
                // A setter on a file URL hands the host to FileHost instead.
                if (hasOverride && url.scheme == "file") {
                    --pointer;
                    state = S::FileHost;
                } else if (c == ':' && !insideBrackets) {
                    if (buffer.empty()) return invalidUrl();
                    if (stateOverride == S::Hostname) return invalidUrl();
                    auto host = parseHost(decodeUtf8(buffer), !url.isSpecial());
                    if (!host) return invalidUrl();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = S::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.isSpecial() && c == '\\')) {
                    // Stepping back lets PathStart see the delimiter.
                    --pointer;
                    if (url.isSpecial() && buffer.empty()) return invalidUrl();
                    // A setter cannot empty the host while credentials or a port remain.
                    if (hasOverride && buffer.empty() && (url.hasCredentials() || url.port)) return invalidUrl();
                    auto host = parseHost(decodeUtf8(buffer), !url.isSpecial());
                    if (!host) return invalidUrl();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = S::PathStart;
                    if (hasOverride) return {};
                } else {
                    if (c == '[') insideBrackets = true;
                    if (c == ']') insideBrackets = false;
                    appendUtf8(buffer, c);
                }
                break;
            case S::Port:
                if (c != kEof && isAsciiDigit(c)) {
                    // Saturate: anything past 65535 fails anyway, leading zeros do not count.
                    portValue = std::min<std::uint32_t>(portValue * 10 + std::uint32_t(c - '0'), 100000);
                    portDigits = true;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.isSpecial() && c == '\\') ||
                           hasOverride) {
                    if (portDigits) {
                        if (portValue > 65535) return invalidUrl();
                        if (defaultPort(url.scheme) == std::uint16_t(portValue))
                            url.port.reset();
                        else
                            url.port = std::uint16_t(portValue);
                        portValue = 0;
                        portDigits = false;
                    } else if (hasOverride) {
                        return invalidUrl();
                    }
                    if (hasOverride) return {};
                    state = S::PathStart;
                    --pointer;
                } else {
                    return invalidUrl();
                }
                break;
            case S::File:
                url.scheme = "file";
                // A file URL always gets a host, empty unless one is parsed or copied from the
                // base.
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = S::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = S::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = S::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        // A drive letter such as "C:/x" relative to a file base clears the base
                        // path instead of resolving against it.
                        if (!startsWithWindowsDriveLetter(std::u32string_view(input).substr(size_t(pointer))))
                            shortenPath(url);
                        else
                            url.path.clear();
                        state = S::Path;
                        --pointer;
                    }
                } else {
                    state = S::Path;
                    --pointer;
                }
                break;
            case S::FileSlash:
                if (c == '/' || c == '\\') {
                    state = S::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        const auto rest = pointer < length ? std::u32string_view(input).substr(size_t(pointer))
                                                           : std::u32string_view();
                        // A path with no drive letter of its own, under a file base whose first
                        // segment is a drive, keeps that drive as its first segment.
                        if (!startsWithWindowsDriveLetter(rest) && !base->path.empty() &&
                            isWindowsDriveLetter(base->path[0], true))
                            url.path.push_back(base->path[0]);
                    }
                    state = S::Path;
                    --pointer;
                }
                break;
            case S::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (!hasOverride && isWindowsDriveLetter(decodeUtf8(buffer), false)) {
                        state = S::Path;  // the drive letter stays in the buffer for the path
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        if (hasOverride) return {};
                        state = S::PathStart;
                    } else {
                        auto host = parseHost(decodeUtf8(buffer), !url.isSpecial());
                        if (!host) return invalidUrl();
                        // A host of "localhost" is stored as the empty host for file URLs.
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        if (hasOverride) return {};
                        buffer.clear();
                        state = S::PathStart;
                    }
                } else {
                    appendUtf8(buffer, c);
                }
                break;
            case S::PathStart:
                // A special URL always enters Path, consuming one leading slash or backslash.
                if (url.isSpecial()) {
                    state = S::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (!hasOverride && c == '?') {
                    url.query = std::string();
                    state = S::Query;
                } else if (!hasOverride && c == '#') {
                    url.fragment = std::string();
                    state = S::Fragment;
                } else if (c != kEof) {
                    state = S::Path;
                    if (c != '/') --pointer;
                } else if (hasOverride && !url.host) {
                    url.path.emplace_back();
                }
                break;
            case S::Path:
                if (c == kEof || c == '/' || (url.isSpecial() && c == '\\') ||
                    (!hasOverride && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (url.isSpecial() && c == '\\');
                    // ".." removes the previous segment. At the end or before ? or # it also
                    // leaves an empty last segment, so "/a/b/.." gives "/a/".
                    if (isDoubleDot(buffer)) {
                        shortenPath(url);
                        if (!slash) url.path.emplace_back();
                    } else if (isSingleDot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!isSingleDot(buffer)) {
                        // A first segment like "C|" in a file URL is normalized to "C:".
                        if (url.scheme == "file" && url.path.empty() && isWindowsDriveLetter(buffer, false))
                            buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = S::Query;
                    }
                    if (c == '#') {
                        url.fragment = std::string();
                        state = S::Fragment;
                    }
                } else {
                    // The buffer holds the encoded text, which is why the dot checks also look for
                    // "%2e".
                    appendPercentEncoded(buffer, c, PercentEncodeSet::Path);
                }
                break;
            case S::OpaquePath:
                if (c == '?') {
                    url.query = std::string();
                    state = S::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = S::Fragment;
                } else if (c == ' ') {
                    // A space stays literal unless '?' or '#' follows it directly, in which case
                    // it is written as %20.
                    auto rest = remaining(pointer);
                    if (!rest.empty() && (rest[0] == '?' || rest[0] == '#'))
                        *url.opaquePath += "%20";
                    else
                        *url.opaquePath += ' ';
                } else if (c != kEof) {
                    appendPercentEncoded(*url.opaquePath, c, PercentEncodeSet::C0Control);
                }
                break;
            case S::Query:
                // With an override, '#' is kept as query text and encoded; without one it starts
                // the fragment.
                if ((!hasOverride && c == '#') || c == kEof) {
                    if (c == '#') {
                        url.fragment = std::string();
                        state = S::Fragment;
                    }
                } else {
                    // The query is created here if it is absent, as when a setter starts in Query.
                    if (!url.query) url.query = std::string();
                    appendPercentEncoded(*url.query, c,
                                         url.isSpecial() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
                }
                break;
            case S::Fragment:
                if (c != kEof) {
                    if (!url.fragment) url.fragment = std::string();
                    appendPercentEncoded(*url.fragment, c, PercentEncodeSet::Fragment);
                }
                break;
        }
        if (c == kEof && pointer >= length) break;
    }
    return {};
}

std::string serializePath(const Url& url) {
    // An opaque path is returned as-is. Otherwise each segment gets a leading '/', so an empty
    // path yields "".
    if (url.opaquePath) return *url.opaquePath;
    std::string out;
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

Result<Url> parseUrl(std::string_view input, const Url* base) {
    Url url;
    auto parsed = runUrlParser(decodeUtf8(input), base, url);
    if (!parsed) return parsed.error();
    return url;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::portText() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::hostAndPort() const {
    if (!host) return {};
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::pathname() const { return serializePath(*this); }

// An empty query and a missing query both give ""; href below still writes a bare '?' for an empty
// one.
std::string Url::search() const { return (query && !query->empty()) ? "?" + *query : std::string(); }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? "#" + *fragment : std::string(); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (hasCredentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!opaquePath && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += serializePath(*this);
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    // A blob URL takes the origin of the URL in its path when that URL is http or https. Any other
    // inner URL, or one that fails to parse, gives "null".
    if (scheme == "blob") {
        auto inner = parseUrl(serializePath(*this));
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss")
        return scheme + "://" + hostAndPort();
    return "null";
}

}  // namespace zarn::scope
