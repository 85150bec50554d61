// The compiled form of a regular expression: instructions of a backtracking machine.
#pragma once

#include "host/scope/char_set.h"

#include <cstdint>
#include <vector>

namespace zarn::scope {

enum class RegexOp : std::uint8_t {
    Char,          // c: one code point
    Set,           // a: index into sets
    AnyButNewline, // "."
    Split,         // try a first, on failure b
    Jump,          // a
    Save,          // slot a := position
    ClearSlots,    // slots [a, b) := undefined (captures of a quantified atom)
    CheckProgress, // fail when slot a == position (an iteration that matched nothing)
    AssertStart,
    AssertEnd,
    WordBoundary,
    NotWordBoundary,
    BackReference, // a: group number
    Look,          // lookaround; body follows, ends with LookEnd; continue at a
    LookEnd,
    Match,
};

struct RegexInstruction {
    RegexOp op;
    bool backward = false;  // inside a lookbehind: consume to the left
    bool negate = false;    // Look: negative lookaround
    char32_t c = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
};

struct RegexProgram {
    std::vector<RegexInstruction> code;
    std::vector<CharSet> sets;
    size_t captureCount = 0;   // groups excluding the whole match
    size_t slotCount = 0;      // 2 per group (whole match included) + loop registers
    bool ignoreCase = false;
    bool anchoredAtStart = false;  // begins with "^": only position 0 can match
};

}  // namespace zarn::scope
