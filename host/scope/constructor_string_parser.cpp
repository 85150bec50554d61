/*
 * Splits a URL pattern constructor string into the pattern texts of protocol, username, password,
 * hostname, port, pathname, search and hash. The input is tokenized leniently, then a state
 * machine walks the tokens. Each state watches for the token that ends its component, and
 * changeState stores the input between componentStart_ and the current token before moving on.
 * rewind lets a state return to the start of its component once it learns what that text was, so
 * some token runs are scanned twice. Separators count only as single-character char tokens, and
 * whatever sits inside a {...} group is passed over.
 */
#include "host/scope/constructor_string_parser.h"

#include "host/scope/url_pattern_canon.h"
#include "host/scope/url_pattern_parser.h"
#include "host/scope/url_pattern_tokenizer.h"

namespace zarn::scope {
namespace {

enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Init, Authority and Done collect no text of their own: leaving them stores nothing.
std::optional<UrlComponent> componentOf(State state) {
    switch (state) {
        case State::Protocol:
            return UrlComponent::Protocol;
        case State::Username:
            return UrlComponent::Username;
        case State::Password:
            return UrlComponent::Password;
        case State::Hostname:
            return UrlComponent::Hostname;
        case State::Port:
            return UrlComponent::Port;
        case State::Pathname:
            return UrlComponent::Pathname;
        case State::Search:
            return UrlComponent::Search;
        case State::Hash:
            return UrlComponent::Hash;
        default:
            return std::nullopt;
    }
}

bool isOneOf(State state, std::initializer_list<State> states) {
    for (State s : states)
        if (s == state) return true;
    return false;
}

class ConstructorStringParser {
public:
    ConstructorStringParser(std::u32string_view input, std::vector<PatternToken> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    Result<PatternInit> run() {
        // tokenIncrement_ is reset to 1 on each pass. changeState and rewind set it to 0, so the
        // index they chose is not advanced again by the += at the end of the pass.
        while (tokenIndex_ < tokens_.size()) {
            tokenIncrement_ = 1;
            if (tokens_[tokenIndex_].type == PatternTokenType::End) {
                // Reaching End in Init means no protocol ':' was seen. Parsing restarts from the
                // first token as a relative pattern: "#a" becomes a hash, "?x" a search, and
                // "/foo" a pathname that keeps its leading '/'.
                if (state_ == State::Init) {
                    // No protocol: a relative pattern, starting at its path, search or hash.
                    rewind();
                    if (isHashPrefix())
                        changeState(State::Hash, 1);
                    else if (isSearchPrefix())
                        changeState(State::Search, 1);
                    else
                        changeState(State::Pathname, 0);
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
                if (state_ == State::Authority) {
                    // No "@" was found: there is no user information.
                    rewindAndSetState(State::Hostname);
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
                // End in any other state stores the component in progress through changeState,
                // then stops.
                changeState(State::Done, 0);
                break;
            }
            if (isGroupOpen()) {
                // Component separators inside "{ ... }" do not count.
                ++groupDepth_;
                tokenIndex_ += tokenIncrement_;
                continue;
            }
            // Inside a group only the closing token is looked at, and that closing token falls
            // through to step like any token outside a group.
            if (groupDepth_ > 0) {
                if (isGroupClose()) {
                    --groupDepth_;
                } else {
                    tokenIndex_ += tokenIncrement_;
                    continue;
                }
            }
            auto stepped = step();
            if (!stepped) return stepped.error();
            tokenIndex_ += tokenIncrement_;
        }
        // A hostname with no port written gets an empty port pattern rather than none.
        if (result_[UrlComponent::Hostname] && !result_[UrlComponent::Port])
            result_[UrlComponent::Port] = std::u32string();  // no port written: the default port
        return result_;
    }

private:
    Result<void> step() {
        switch (state_) {
            case State::Init:
                // Init only looks for ':'. Once it is found, it rewinds so the Protocol state
                // rescans from the start and takes everything before the ':' as the protocol.
                if (isProtocolSuffix()) rewindAndSetState(State::Protocol);
                break;
            case State::Protocol:
                if (isProtocolSuffix()) {
                    auto computed = computeProtocolMatchesSpecialScheme();
                    if (!computed) return computed;
                    State next = State::Pathname;
                    size_t skip = 1;
                    if (nextIsAuthoritySlashes()) {
                        next = State::Authority;
                        skip = 3;
                    } else if (protocolMatchesSpecialScheme_) {
                        next = State::Authority;
                    }
                    changeState(next, skip);
                }
                break;
            case State::Authority:
                // Authority scans ahead without storing anything. An '@' found first means user
                // information; otherwise the first '/', '?' or '#' marks the end of the host.
                // Either way it rewinds to the authority's start.
                if (isIdentityTerminator())
                    rewindAndSetState(State::Username);
                else if (isPathnameStart() || isSearchPrefix() || isHashPrefix())
                    rewindAndSetState(State::Hostname);
                break;
            case State::Username:
                if (isPasswordPrefix())
                    changeState(State::Password, 1);
                else if (isIdentityTerminator())
                    changeState(State::Hostname, 1);
                break;
            case State::Password:
                if (isIdentityTerminator()) changeState(State::Hostname, 1);
                break;
            case State::Hostname:
                // Brackets are counted so that the colons inside "[::1]" are not read as the port
                // prefix.
                if (isIpv6Open())
                    ++hostnameIpv6BracketDepth_;
                else if (isIpv6Close())
                    --hostnameIpv6BracketDepth_;
                else if (isPortPrefix() && hostnameIpv6BracketDepth_ == 0)
                    changeState(State::Port, 1);
                else if (isPathnameStart())
                    changeState(State::Pathname, 0);
                else if (isSearchPrefix())
                    changeState(State::Search, 1);
                else if (isHashPrefix())
                    changeState(State::Hash, 1);
                break;
            case State::Port:
                if (isPathnameStart())
                    changeState(State::Pathname, 0);
                else if (isSearchPrefix())
                    changeState(State::Search, 1);
                else if (isHashPrefix())
                    changeState(State::Hash, 1);
                break;
            case State::Pathname:
                if (isSearchPrefix())
                    changeState(State::Search, 1);
                else if (isHashPrefix())
                    changeState(State::Hash, 1);
                break;
            case State::Search:
                if (isHashPrefix()) changeState(State::Hash, 1);
                break;
            case State::Hash:
            case State::Done:
                break;
        }
        return {};
    }

    void changeState(State newState, size_t skip) {
        if (auto component = componentOf(state_)) result_[*component] = makeComponentString();
        if (state_ != State::Init && newState != State::Done) {
            using S = State;
            if (isOneOf(state_, {S::Protocol, S::Authority, S::Username, S::Password}) &&
                isOneOf(newState, {S::Port, S::Pathname, S::Search, S::Hash}) && !result_[UrlComponent::Hostname])
                result_[UrlComponent::Hostname] = std::u32string();
            if (isOneOf(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
                isOneOf(newState, {S::Search, S::Hash}) && !result_[UrlComponent::Pathname])
                result_[UrlComponent::Pathname] = protocolMatchesSpecialScheme_ ? U"/" : U"";
            if (isOneOf(state_,
                        {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port, S::Pathname}) &&
                newState == S::Hash && !result_[UrlComponent::Search])
                result_[UrlComponent::Search] = std::u32string();
        }
        state_ = newState;
        // componentStart_ is set after the skip, so a separator such as '?' or '#' is not part of
        // the next component's text; a skip of 0 keeps the '/' in the pathname.
        tokenIndex_ += skip;
        componentStart_ = tokenIndex_;
        tokenIncrement_ = 0;
    }

    void rewind() {
        tokenIndex_ = componentStart_;
        tokenIncrement_ = 0;
    }
    void rewindAndSetState(State state) {
        rewind();
        state_ = state;
    }

    const PatternToken& safeToken(size_t index) const {
        // Lookahead past the end, such as tokenIndex_ + 2 in nextIsAuthoritySlashes, reads the
        // last token instead of going out of range.
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }

    bool isNonSpecialPatternChar(size_t index, char32_t value) const {
        const PatternToken& token = safeToken(index);
        // Only a token whose text is exactly that one character counts. Names, regexps, wildcards
        // and group tokens never act as separators.
        if (token.value.size() != 1 || token.value[0] != value) return false;
        return token.type == PatternTokenType::Char || token.type == PatternTokenType::EscapedChar ||
               token.type == PatternTokenType::InvalidChar;
    }

    bool isProtocolSuffix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
    bool nextIsAuthoritySlashes() const {
        return isNonSpecialPatternChar(tokenIndex_ + 1, '/') && isNonSpecialPatternChar(tokenIndex_ + 2, '/');
    }
    bool isIdentityTerminator() const { return isNonSpecialPatternChar(tokenIndex_, '@'); }
    bool isPasswordPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
    bool isPortPrefix() const { return isNonSpecialPatternChar(tokenIndex_, ':'); }
    bool isPathnameStart() const { return isNonSpecialPatternChar(tokenIndex_, '/'); }
    bool isHashPrefix() const { return isNonSpecialPatternChar(tokenIndex_, '#'); }
    bool isIpv6Open() const { return isNonSpecialPatternChar(tokenIndex_, '['); }
    bool isIpv6Close() const { return isNonSpecialPatternChar(tokenIndex_, ']'); }
    bool isGroupOpen() const { return tokens_[tokenIndex_].type == PatternTokenType::Open; }
    bool isGroupClose() const { return tokens_[tokenIndex_].type == PatternTokenType::Close; }

    // A plain '?' char always starts the search. A '?' token of another type starts it only at the
    // very beginning or after a token it cannot modify. In "/a:id?" it makes :id optional, while
    // in "/a?b" the search begins.
    bool isSearchPrefix() const {
        if (isNonSpecialPatternChar(tokenIndex_, '?')) return true;
        if (tokens_[tokenIndex_].value != U"?") return false;
        if (tokenIndex_ == 0) return true;
        // "?" after a group is its modifier, not the start of the search.
        const PatternTokenType previous = safeToken(tokenIndex_ - 1).type;
        return previous != PatternTokenType::Name && previous != PatternTokenType::Regexp &&
               previous != PatternTokenType::Close && previous != PatternTokenType::Asterisk;
    }

    std::u32string makeComponentString() const {
        // The text is cut from the original input by the tokens' input offsets, so escapes and
        // group syntax stay exactly as written.
        const size_t end = tokens_[tokenIndex_].index;
        const size_t start = safeToken(componentStart_).index;
        return std::u32string(input_.substr(start, end - start));
    }

    Result<void> computeProtocolMatchesSpecialScheme() {
        // The protocol text is compiled as a component pattern to learn whether it can match a
        // special scheme, which decides the Authority step and the default "/" pathname. A
        // malformed protocol pattern fails the whole parse here.
        auto component = compileComponent(makeComponentString(), canonicalizeProtocol, PatternOptions{});
        if (!component) return component.error();
        protocolMatchesSpecialScheme_ = matchesSpecialScheme(*component);
        return {};
    }

    std::u32string_view input_;
    std::vector<PatternToken> tokens_;
    PatternInit result_;
    // Token index where the component being collected starts; rewind returns here.
    size_t componentStart_ = 0;
    size_t tokenIndex_ = 0;
    size_t tokenIncrement_ = 1;
    // Nesting depth of "{ ... }" groups; separators count only at depth 0.
    int groupDepth_ = 0;
    int hostnameIpv6BracketDepth_ = 0;
    bool protocolMatchesSpecialScheme_ = false;
    State state_ = State::Init;
};

}  // namespace

Result<PatternInit> parseConstructorString(std::u32string_view input) {
    // Lenient tokenizing turns characters that cannot start a token into InvalidChar tokens
    // instead of failing, and isNonSpecialPatternChar accepts those as separators too.
    auto tokens = tokenizePattern(input, TokenizePolicy::Lenient);
    if (!tokens) return tokens.error();
    return ConstructorStringParser(input, std::move(*tokens)).run();
}

}  // namespace zarn::scope
