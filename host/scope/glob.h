// Glob patterns for window labels and the opener scope: "*" matches any run of characters
// (including "/"), "?" exactly one character (one code point), "[...]" one character of a
// class ("[a-z0-9]", negated with "[!...]" or "[^...]"; a "]" right after the opening
// bracket or its negation is literal). There is no escape character: "[*]" matches a
// literal "*". Matching is case-sensitive and covers the whole text.
#pragma once

#include "host/util/result.h"

#include <string_view>
#include <utility>
#include <vector>

namespace zarn::scope {

struct GlobToken {
    enum class Kind { Literal, AnyOne, Class, AnyRun };
    Kind kind = Kind::Literal;
    char32_t literal = 0;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class members
    bool negated = false;
};

struct Glob {
    std::vector<GlobToken> tokens;
};

// Failure text: "invalid glob pattern: unterminated character class".
Result<Glob> compileGlob(std::string_view pattern);
bool globMatches(const Glob& glob, std::string_view text);

}  // namespace zarn::scope
