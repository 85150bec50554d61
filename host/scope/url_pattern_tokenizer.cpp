/*
 * Splits a pattern string into typed tokens; each token records where it starts and the text it
 * covers, and a successful run ends with an End token at the input length. The run loop reads one
 * code point at a time. A ":" hands over to name scanning and a "(" to regexp scanning, and each
 * consumes its whole extent before the loop resumes. Malformed input fails the whole call under
 * the strict policy; under any other policy it becomes an InvalidChar token and scanning goes on.
 * Name code points follow the Unicode ID_Start and ID_Continue properties through ICU, with "$"
 * and "_" also allowed.
 */
#include "host/scope/url_pattern_tokenizer.h"

#include <unicode/uchar.h>

namespace zarn::scope {

// `first` selects ID_Start; later code points may also be ZWNJ (U+200C) or ZWJ (U+200D).
bool isValidNameCodePoint(char32_t c, bool first) {
    if (c == '$' || c == '_') return true;
    if (first) return u_hasBinaryProperty(UChar32(c), UCHAR_ID_START);
    return c == 0x200C || c == 0x200D || u_hasBinaryProperty(UChar32(c), UCHAR_ID_CONTINUE);
}

namespace {

class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<PatternToken>> run() {
        const size_t length = input_.size();
        while (index_ < length) {
            seekAndGetNext(index_);
            if (codePoint_ == '*') {
                addDefault(PatternTokenType::Asterisk);
            } else if (codePoint_ == '+' || codePoint_ == '?') {
                addDefault(PatternTokenType::OtherModifier);
            } else if (codePoint_ == '\\') {
                // A backslash as the last code point has nothing to escape.
                if (index_ == length - 1) {
                    if (!tokenizingError(nextIndex_, index_)) return syntaxError();
                    continue;
                }
                const size_t escapedIndex = nextIndex_;
                getNext();
                // The token's value is only the escaped code point, without the backslash.
                addWithDefaultLength(PatternTokenType::EscapedChar, nextIndex_, escapedIndex);
            } else if (codePoint_ == '{') {
                addDefault(PatternTokenType::Open);
            } else if (codePoint_ == '}') {
                addDefault(PatternTokenType::Close);
            } else if (codePoint_ == ':') {
                if (!name()) return syntaxError();
            } else if (codePoint_ == '(') {
                if (!regexp()) return syntaxError();
            } else {
                addDefault(PatternTokenType::Char);
            }
        }
        // End has an empty value and sits at the input length.
        addWithDefaultLength(PatternTokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    static Error syntaxError() { return fail("invalid URL pattern syntax"); }

    void getNext() {
        codePoint_ = input_[nextIndex_];
        ++nextIndex_;
    }
    void seekAndGetNext(size_t index) {
        nextIndex_ = index;
        getNext();
    }
    void addToken(PatternTokenType type, size_t nextPosition, size_t valuePosition, size_t valueLength) {
        // The token is placed at the current index_ and index_ then moves past it. The value range
        // may be narrower than the token, e.g. a Name's value leaves out the ":".
        tokens_.push_back({type, index_, std::u32string(input_.substr(valuePosition, valueLength))});
        index_ = nextPosition;
    }
    void addWithDefaultLength(PatternTokenType type, size_t nextPosition, size_t valuePosition) {
        addToken(type, nextPosition, valuePosition, nextPosition - valuePosition);
    }
    void addDefault(PatternTokenType type) { addWithDefaultLength(type, nextIndex_, index_); }

    // False when the policy is strict and the caller must fail.
    bool tokenizingError(size_t nextPosition, size_t valuePosition) {
        if (policy_ == TokenizePolicy::Strict) return false;
        // The offending text becomes an InvalidChar token and index_ moves to nextPosition; e.g. a
        // ":" with no name resumes right after the ":".
        addWithDefaultLength(PatternTokenType::InvalidChar, nextPosition, valuePosition);
        return true;
    }

    // Scans the code points after ":" while they pass the name test; e.g. ":id/" gives the Name
    // "id" and leaves "/" to the main loop.
    bool name() {
        size_t namePosition = nextIndex_;
        const size_t nameStart = namePosition;
        while (namePosition < input_.size()) {
            seekAndGetNext(namePosition);
            if (!isValidNameCodePoint(codePoint_, namePosition == nameStart)) break;
            namePosition = nextIndex_;
        }
        // A ":" with no valid name code point after it is an error.
        if (namePosition <= nameStart) return tokenizingError(nameStart, index_);
        addWithDefaultLength(PatternTokenType::Name, namePosition, nameStart);
        return true;
    }

    // Scans from after "(" to the matching ")" and tracks nesting depth. Only ASCII is allowed,
    // the regexp may not start with "?", and every nested "(" must be followed by "?". A backslash
    // takes the next code point into the regexp unchecked, so an escaped ")" does not close it.
    bool regexp() {
        const size_t length = input_.size();
        int depth = 1;
        size_t regexpPosition = nextIndex_;
        const size_t regexpStart = regexpPosition;
        while (regexpPosition < length) {
            seekAndGetNext(regexpPosition);
            if (codePoint_ > 0x7F) return tokenizingError(regexpStart, index_);
            if (regexpPosition == regexpStart && codePoint_ == '?') return tokenizingError(regexpStart, index_);
            if (codePoint_ == '\\') {
                if (regexpPosition == length - 1) return tokenizingError(regexpStart, index_);
                getNext();
                if (codePoint_ > 0x7F) return tokenizingError(regexpStart, index_);
                regexpPosition = nextIndex_;
                continue;
            }
            if (codePoint_ == ')') {
                --depth;
                if (depth == 0) {
                    regexpPosition = nextIndex_;
                    break;
                }
            } else if (codePoint_ == '(') {
                ++depth;
                if (regexpPosition == length - 1) return tokenizingError(regexpStart, index_);
                const size_t temporaryPosition = nextIndex_;
                getNext();
                if (codePoint_ != '?') return tokenizingError(regexpStart, index_);
                // After peeking at the "?", the position is restored so the "?" is scanned
                // normally in the next round.
                nextIndex_ = temporaryPosition;
            }
            regexpPosition = nextIndex_;
        }
        // Input that ends before the matching ")" leaves depth above zero and is an error.
        if (depth != 0) return tokenizingError(regexpStart, index_);
        // The length leaves out the closing ")"; e.g. "(\d+)" gives the value "\d+", and "()" has
        // length 0 and is an error.
        const size_t regexpLength = regexpPosition - regexpStart - 1;
        if (regexpLength == 0) return tokenizingError(regexpStart, index_);
        addToken(PatternTokenType::Regexp, regexpPosition, regexpStart, regexpLength);
        return true;
    }

    std::u32string_view input_;
    TokenizePolicy policy_;
    std::vector<PatternToken> tokens_;
    size_t index_ = 0;
    size_t nextIndex_ = 0;
    char32_t codePoint_ = 0;
};

}  // namespace

Result<std::vector<PatternToken>> tokenizePattern(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

}  // namespace zarn::scope
