/*
 * Compiles a glob pattern into a list of tokens and matches UTF-8 text against it. compileGlob
 * decodes the pattern to code points and makes one token per character, except that a run of "*"
 * becomes a single AnyRun and a "[" takes in everything up to its closing "]" as one Class token.
 * globMatches decodes the text and walks text and tokens together. On a mismatch it goes back to
 * the most recent AnyRun and lets it absorb one more character.
 */
#include "host/scope/glob.h"

#include "host/scope/unicode_text.h"

#include <optional>

namespace zarn::scope {
namespace {

// AnyRun never matches here because globMatches handles it before calling; a Class matches when
// any range holds c, and a reversed range such as z-a holds nothing.
bool tokenMatches(const GlobToken& token, char32_t c) {
    switch (token.kind) {
        case GlobToken::Kind::Literal:
            return token.literal == c;
        case GlobToken::Kind::AnyOne:
            return true;
        case GlobToken::Kind::Class: {
            bool member = false;
            for (const auto& [first, last] : token.ranges) member = member || (c >= first && c <= last);
            return member != token.negated;
        }
        case GlobToken::Kind::AnyRun:
            break;
    }
    return false;
}

}  // namespace

Result<Glob> compileGlob(std::string_view patternText) {
    const std::u32string pattern = decodeUtf8(patternText);
    Glob glob;
    for (size_t i = 0; i < pattern.size(); ++i) {
        GlobToken token;
        const char32_t c = pattern[i];
        if (c == '*') {
            // A second "*" in a row adds nothing to the set of matches, so it is dropped and the
            // retry loop only ever returns to one star.
            if (!glob.tokens.empty() && glob.tokens.back().kind == GlobToken::Kind::AnyRun) continue;
            token.kind = GlobToken::Kind::AnyRun;
        } else if (c == '?') {
            token.kind = GlobToken::Kind::AnyOne;
        } else if (c == '[') {
            token.kind = GlobToken::Kind::Class;
            size_t j = i + 1;
            if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
                token.negated = true;
                ++j;
            }
            const size_t membersStart = j;
            bool closed = false;
            while (j < pattern.size()) {
                // Testing j > membersStart makes a "]" in first member position literal: "[]a]"
                // gives the members "]" and "a".
                if (pattern[j] == ']' && j > membersStart) {
                    closed = true;
                    break;
                }
                const char32_t first = pattern[j];
                // A range needs a character after "-" that is not "]", so "[a-]" gives the single
                // members "a" and "-".
                if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
                    token.ranges.emplace_back(first, pattern[j + 2]);
                    j += 3;
                } else {
                    token.ranges.emplace_back(first, first);
                    ++j;
                }
            }
            if (!closed) return fail("invalid glob pattern: unterminated character class");
            // j rests on the closing "]", and the loop's ++i steps past it.
            i = j;
        } else {
            token.literal = c;
        }
        glob.tokens.push_back(std::move(token));
    }
    return glob;
}

bool globMatches(const Glob& glob, std::string_view textBytes) {
    const std::u32string text = decodeUtf8(textBytes);
    const auto& tokens = glob.tokens;
    // Single-character tokens let the last "*" absorb one more character on each retry:
    // no deeper backtracking is ever needed.
    size_t t = 0, p = 0;
    // starToken is the last AnyRun passed; starText is where the text that star absorbs ends,
    // growing by one on each retry.
    std::optional<size_t> starToken;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < tokens.size() && tokens[p].kind == GlobToken::Kind::AnyRun) {
            starToken = p++;
            starText = t;
        } else if (p < tokens.size() && tokenMatches(tokens[p], text[t])) {
            ++p;
            ++t;
        } else if (starToken) {
            p = *starToken + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && tokens[p].kind == GlobToken::Kind::AnyRun) ++p;
    // Trailing stars match the empty rest; without them the pattern would have to be used up
    // exactly.
    return p == tokens.size();
}

}  // namespace zarn::scope
