// The tokenizer of URL pattern strings ("/:id(\\d+)?", "{www.}?example.com", "*").
#pragma once

#include "host/util/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace zarn::scope {

enum class PatternTokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct PatternToken {
    PatternTokenType type = PatternTokenType::InvalidChar;
    size_t index = 0;  // code point position of the token in the input
    std::u32string value;
};

// Strict: a malformed name, regexp group or trailing "\" is an error ("invalid URL pattern
// syntax"). Lenient (constructor strings): it becomes an InvalidChar token.
enum class TokenizePolicy { Strict, Lenient };

Result<std::vector<PatternToken>> tokenizePattern(std::u32string_view input, TokenizePolicy policy);

// IdentifierStart / IdentifierPart of ECMAScript: the code points of a ":name".
bool isValidNameCodePoint(char32_t c, bool first);

}  // namespace zarn::scope
