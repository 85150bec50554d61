// A small backtracking engine for the ECMAScript regular expressions that URL patterns
// compile to, with the syntax of the "v" (unicode sets) flag and optional "i".
//
// Why not std::regex / std::wregex: libstdc++'s ECMAScript grammar is the pre-Unicode one
// (no "u"/"v" mode, no lookbehind, no named groups, no \p{..}, no class set operations),
// its case-insensitive mode follows the C locale, and its matcher recurses once per input
// character, so long inputs overflow the stack. URL patterns need the "v" grammar to reject
// and accept exactly what browsers do, so this engine implements that grammar, matches
// over code points, and runs on an explicit backtracking stack with a step budget: a
// pathological pattern gives up with an error instead of hanging or overflowing the stack.
#pragma once

#include "host/util/result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::scope {

struct RegexProgram;

struct RegexFlags {
    bool ignoreCase = false;
};

class EcmaRegex {
public:
    EcmaRegex() = default;  // matches nothing until assigned a compiled program
    explicit EcmaRegex(std::shared_ptr<const RegexProgram> program) : program_(std::move(program)) {}
    bool valid() const { return program_ != nullptr; }
    const RegexProgram& program() const { return *program_; }
    // Number of capturing groups (not counting the whole match).
    size_t captureCount() const;

private:
    std::shared_ptr<const RegexProgram> program_;
};

// Compiles `pattern` as the body of a /pattern/v (or /pattern/vi) literal.
// Failure text: "invalid regular expression: " + reason.
Result<EcmaRegex> compileEcmaRegex(std::u32string_view pattern, RegexFlags flags = {});

// Spans of the whole match (index 0) and of each capturing group; nullopt for a group
// that did not take part in the match.
using RegexCaptures = std::vector<std::optional<std::pair<size_t, size_t>>>;

// Searches `input` from its start, as RegExpBuiltinExec with lastIndex 0 does: nullopt
// when there is no match. Fails ("regular expression gave up: step budget exceeded") when
// backtracking would take more than a fixed number of steps, so callers can fail closed.
Result<std::optional<RegexCaptures>> execEcmaRegex(const EcmaRegex& regex, std::u32string_view input);

}  // namespace zarn::scope
