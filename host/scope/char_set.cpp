/*
 * Code-point sets are kept as a sorted vector of disjoint, non-adjacent inclusive ranges. Each
 * path that adds ranges appends them raw and then calls normalize, which sorts and merges, so
 * contains can binary-search. Set algebra is built from complement and a two-pointer intersect;
 * subtract is intersection with the complement. Case folding and Unicode property classes are read
 * from ICU and turned into the same range form, and the folding tables are built once per process
 * on first use.
 */
#include "host/scope/char_set.h"

#include "host/scope/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <memory>
#include <string>

namespace zarn::scope {

CharSet CharSet::range(char32_t first, char32_t last) {
    CharSet set;
    set.add(first, last);
    return set;
}

CharSet CharSet::fromRanges(std::vector<std::pair<char32_t, char32_t>> ranges) {
    CharSet set;
    set.ranges_ = std::move(ranges);
    set.normalize();
    return set;
}

// upper_bound finds the first range starting after c, so only the range before it can hold c. With
// {[a-z]}, 'q' steps back to [a-z] and passes 'q' <= 'z'; '0' lands on begin and gives false.
bool CharSet::contains(char32_t c) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                               [](char32_t value, const auto& r) { return value < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return c <= it->second;
}

void CharSet::add(char32_t first, char32_t last) {
    // A reversed range adds nothing and leaves the set as it was.
    if (first > last) return;
    ranges_.emplace_back(first, last);
    normalize();
}

void CharSet::normalize() {
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<char32_t, char32_t>> merged;
    for (const auto& r : ranges_) {
        // The +1 merges adjacent ranges as well as overlapping ones. [0x41,0x5A] and [0x5B,0x60]
        // become [0x41,0x60], which keeps the invariant that no two ranges touch.
        if (!merged.empty() && r.first <= merged.back().second + 1) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    ranges_ = std::move(merged);
}

CharSet CharSet::unite(const CharSet& other) const {
    CharSet out = *this;
    out.ranges_.insert(out.ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    out.normalize();
    return out;
}

CharSet CharSet::complement() const {
    CharSet out;
    // Walks the gaps between the sorted ranges: {[0x30,0x39]} gives [0,0x2F] and [0x3A,0x10FFFF].
    // After a range ending at 0x10FFFF, next is 0x110000, so no tail is added. An empty set yields
    // the full range.
    char32_t next = 0;
    for (const auto& r : ranges_) {
        if (r.first > next) out.ranges_.emplace_back(next, r.first - 1);
        next = r.second + 1;
    }
    if (next <= 0x10FFFF) out.ranges_.emplace_back(next, 0x10FFFF);
    return out;
}

CharSet CharSet::intersect(const CharSet& other) const {
    CharSet out;
    size_t i = 0, j = 0;
    // Both inputs are sorted and disjoint, so whichever range ends first can overlap nothing later
    // in the other set and is the one advanced. The output therefore comes out sorted and disjoint
    // without a normalize pass.
    while (i < ranges_.size() && j < other.ranges_.size()) {
        const auto& a = ranges_[i];
        const auto& b = other.ranges_[j];
        const char32_t lo = std::max(a.first, b.first);
        const char32_t hi = std::min(a.second, b.second);
        if (lo <= hi) out.ranges_.emplace_back(lo, hi);
        if (a.second < b.second) ++i;
        else ++j;
    }
    return out;
}

CharSet CharSet::subtract(const CharSet& other) const { return intersect(other.complement()); }

// ICU's default simple fold maps one code point to one code point, for example 'A' to 'a'; a fold
// that would need several characters leaves the code point unchanged.
char32_t simpleCaseFold(char32_t c) {
    return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

namespace {

struct USetClose {
    void operator()(USet* set) const { uset_close(set); }
};
using USetPtr = std::unique_ptr<USet, USetClose>;

CharSet fromUSet(const USet* set) {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    const int32_t count = uset_getItemCount(set);
    // Each item index is either a code-point range or a string. uset_getItem returns length 0 for
    // a range, and only those are copied.
    for (int32_t i = 0; i < count; ++i) {
        UChar32 start = 0, end = 0;
        UErrorCode status = U_ZERO_ERROR;
        // Items of length 0 are ranges; strings are refused by the caller.
        if (uset_getItem(set, i, &start, &end, nullptr, 0, &status) == 0)
            ranges.emplace_back(char32_t(start), char32_t(end));
    }
    return CharSet::fromRanges(std::move(ranges));
}

// Pairs (c, fold(c)) for every code point whose simple fold differs from itself.
const std::vector<std::pair<char32_t, char32_t>>& foldingPairs() {
    // Changes_When_Casefolded can include code points that change only under full folding, which
    // the simple fold leaves as they are. The second check drops those, so each pair really maps c
    // to a different code point.
    static const std::vector<std::pair<char32_t, char32_t>> pairs = [] {
        std::vector<std::pair<char32_t, char32_t>> out;
        USetPtr changes(uset_openEmpty());
        UErrorCode status = U_ZERO_ERROR;
        uset_applyIntPropertyValue(changes.get(), UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
        const CharSet changing = fromUSet(changes.get());
        for (const auto& [first, last] : changing.ranges())
            for (char32_t c = first; c <= last; ++c)
                if (simpleCaseFold(c) != c) out.emplace_back(c, simpleCaseFold(c));
        return out;
    }();
    return pairs;
}

std::string asciiText(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) out += char(c);
    return out;
}

}  // namespace

const CharSet& foldFixedPoints() {
    static const CharSet fixed = [] {
        std::vector<std::pair<char32_t, char32_t>> changing;
        // Each code point that folds to something else is taken as a one-point range; the
        // complement is then every code point that is its own fold.
        for (const auto& pair : foldingPairs()) changing.emplace_back(pair.first, pair.first);
        return CharSet::fromRanges(std::move(changing)).complement();
    }();
    return fixed;
}

CharSet foldSet(const CharSet& set) {
    // Members that are their own fold pass through; each member that folds elsewhere contributes
    // its fold instead. {'A','b'} keeps 'b', drops 'A' and adds 'a', giving {'a','b'}. Every call
    // scans the whole pair table.
    std::vector<std::pair<char32_t, char32_t>> ranges = set.intersect(foldFixedPoints()).ranges();
    for (const auto& [from, to] : foldingPairs())
        if (set.contains(from)) ranges.emplace_back(to, to);
    return CharSet::fromRanges(std::move(ranges));
}

CharSet digitChars() { return CharSet::range('0', '9'); }

CharSet spaceChars() {
    CharSet set;
    // Single code points are added one by one, and the U+2000 to U+200A block is added as one
    // range.
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F,
                       0x205F, 0x3000, 0xFEFF})
        set.add(c, c);
    set.add(0x2000, 0x200A);
    return set;
}

CharSet wordChars() {
    CharSet set = CharSet::range('a', 'z');
    set.add('A', 'Z');
    set.add('0', '9');
    set.add('_', '_');
    return set;
}

Result<CharSet> unicodePropertySet(std::u32string_view name, std::u32string_view value) {
    const Error invalid = fail("invalid property name");
    // Name and value are limited to ASCII letters, digits and '_' before anything reaches ICU.
    // That is why asciiText, which narrows each code point to char, loses nothing.
    for (char32_t c : name)
        if (!isAsciiAlphanumeric(c) && c != '_') return invalid;
    for (char32_t c : value)
        if (!isAsciiAlphanumeric(c) && c != '_') return invalid;
    // Checked after the characters, so "\p{}" and "\p{=Lu}" both fail with the same text.
    if (name.empty()) return invalid;
    const std::string nameText = asciiText(name);
    const std::string valueText = asciiText(value);

    USetPtr set(uset_openEmpty());
    UErrorCode status = U_ZERO_ERROR;
    // With a value, only the long and short spellings of General_Category, Script and
    // Script_Extensions are accepted, compared exactly. The value then goes through ICU's alias
    // lookup, as in "gc=Lu" or "sc=Greek".
    if (!value.empty()) {
        UProperty property;
        if (nameText == "General_Category" || nameText == "gc") property = UCHAR_GENERAL_CATEGORY_MASK;
        else if (nameText == "Script" || nameText == "sc") property = UCHAR_SCRIPT;
        else if (nameText == "Script_Extensions" || nameText == "scx") property = UCHAR_SCRIPT_EXTENSIONS;
        else return invalid;
        const int32_t v = u_getPropertyValueEnum(property, valueText.c_str());
        if (v == UCHAR_INVALID_CODE) return invalid;
        uset_applyIntPropertyValue(set.get(), property, v, &status);
    } else if (nameText == "Any") {
        return CharSet::all();
    } else if (nameText == "ASCII") {
        return CharSet::range(0, 0x7F);
    } else if (nameText == "Assigned") {
        // Assigned is built as the complement of the unassigned general category Cn.
        uset_applyIntPropertyValue(set.get(), UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK, &status);
        if (U_FAILURE(status)) return invalid;
        return fromUSet(set.get()).complement();
    } else if (const int32_t gc = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, nameText.c_str());
               gc != UCHAR_INVALID_CODE) {
        // A lone name is tried first as a general category value, as in "\p{L}" or "\p{Letter}",
        // and only then as a binary property.
        uset_applyIntPropertyValue(set.get(), UCHAR_GENERAL_CATEGORY_MASK, gc, &status);
    } else {
        const UProperty property = u_getPropertyEnum(nameText.c_str());
        // Enumerated, integer and unknown properties fall outside the binary range and are
        // refused.
        if (property < UCHAR_BINARY_START || property >= UCHAR_BINARY_LIMIT) return invalid;
        uset_applyIntPropertyValue(set.get(), property, 1, &status);
    }
    // Properties of strings (RGI_Emoji and kin) would need string alternatives; not offered.
    if (U_FAILURE(status) || uset_hasStrings(set.get())) return invalid;
    return fromUSet(set.get());
}

}  // namespace zarn::scope
