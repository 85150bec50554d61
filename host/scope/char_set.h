// Sets of code points as sorted ranges: the character classes of the regular expression
// engine, with the set operations of the "v" flag and simple case folding.
#pragma once

#include "host/util/result.h"

#include <string_view>
#include <utility>
#include <vector>

namespace zarn::scope {

class CharSet {
public:
    CharSet() = default;
    static CharSet single(char32_t c) { return range(c, c); }
    static CharSet range(char32_t first, char32_t last);
    static CharSet all() { return range(0, 0x10FFFF); }
    // Any order, overlaps allowed; normalised once.
    static CharSet fromRanges(std::vector<std::pair<char32_t, char32_t>> ranges);

    bool contains(char32_t c) const;
    bool empty() const { return ranges_.empty(); }
    const std::vector<std::pair<char32_t, char32_t>>& ranges() const { return ranges_; }

    void add(char32_t first, char32_t last);
    CharSet unite(const CharSet& other) const;
    CharSet intersect(const CharSet& other) const;
    CharSet subtract(const CharSet& other) const;
    CharSet complement() const;

private:
    void normalize();
    std::vector<std::pair<char32_t, char32_t>> ranges_;  // sorted, disjoint, not adjacent
};

// Unicode simple case folding (CaseFolding.txt, statuses C and S).
char32_t simpleCaseFold(char32_t c);
// { simpleCaseFold(c) : c in set }.
CharSet foldSet(const CharSet& set);
// Code points that are their own simple case fold: the universe of a case-insensitive
// "v"-mode class, so that complements stay closed under folding.
const CharSet& foldFixedPoints();

CharSet digitChars();
CharSet spaceChars();  // WhiteSpace and LineTerminator of ECMAScript
CharSet wordChars();

// \p{name} or \p{name=value}; failure text "invalid property name".
Result<CharSet> unicodePropertySet(std::u32string_view name, std::u32string_view value);

}  // namespace zarn::scope
