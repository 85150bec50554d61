// The backtracking machine: an explicit stack of branch points and slot restores, so the
// depth of the C++ stack never depends on the input's length.
#include "host/scope/ecma_regex.h"
#include "host/scope/ecma_regex_program.h"

namespace zarn::scope {
namespace {

// Steps (instructions executed) one search may take before it gives up.
// Far above what any URL pattern needs; small enough to bound a catastrophic pattern.
constexpr long kStepBudget = 1'000'000;

// Branch points and slot restores share one stack, so popping back to a branch point undoes,
// newest first, every capture written after it.
struct BacktrackEntry {
    std::int32_t pc;     // >= 0: resume here at position `value`; -1: restore slot `slot` to `value`
    std::int32_t slot;
    std::ptrdiff_t value;
};

// slots_ holds a start and an end for each group, 2g and 2g+1, plus loop registers, with -1 for
// undefined. budget_ is spent by every start position and every nested lookaround run of one
// search.
class Machine {
public:
    Machine(const RegexProgram& program, std::u32string_view input) : p_(program), in_(input) {}

    bool exhausted() const { return exhausted_; }

    std::optional<RegexCaptures> search() {
        // An anchored program is tried only at position 0; otherwise positions 0 through size are
        // tried, so "ab" is tried at 0, 1 and 2 and empty input still gets one attempt.
        const size_t lastStart = p_.anchoredAtStart ? 0 : in_.size();
        for (size_t start = 0; start <= lastStart; ++start) {
            // Slots and stack start fresh at each position, so captures from a failed attempt
            // never carry over.
            slots_.assign(p_.slotCount, -1);
            stack_.clear();
            size_t end = 0;
            if (run(0, start, 0, end)) return captures();
            // The budget is shared, so once it runs out no later start position is tried.
            if (exhausted_) return std::nullopt;
        }
        return std::nullopt;
    }

private:
    // A group is reported only when both of its slots are set; with captureCount 2 there are three
    // entries, and entry 0 is the whole match.
    RegexCaptures captures() const {
        RegexCaptures out(p_.captureCount + 1);
        for (size_t g = 0; g <= p_.captureCount; ++g) {
            const std::ptrdiff_t s = slots_[2 * g], e = slots_[2 * g + 1];
            if (s >= 0 && e >= 0) out[g] = std::make_pair(size_t(s), size_t(e));
        }
        return out;
    }

    // Char, Set and BackReference compare input through this, so the whole program is case-folded
    // together or not at all.
    char32_t canonical(char32_t c) const { return p_.ignoreCase ? simpleCaseFold(c) : c; }

    bool isWordChar(size_t index) const {
        // Reading past the end gives false, so a word boundary is found at the end of input after
        // a word character.
        if (index >= in_.size()) return false;
        const char32_t c = canonical(in_[index]);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    // Reads the code point next to `sp` in the instruction's direction.
    bool read(size_t sp, bool backward, char32_t& c) const {
        if (backward) {
            if (sp == 0) return false;
            c = in_[sp - 1];
        } else {
            if (sp >= in_.size()) return false;
            c = in_[sp];
        }
        return true;
    }

    // The old value is pushed first, so backtracking past this point puts it back.
    void setSlot(std::int32_t slot, std::ptrdiff_t value) {
        stack_.push_back({-1, slot, slots_[size_t(slot)]});
        slots_[size_t(slot)] = value;
    }

    // Stops at base: entries below it belong to the run that started a lookaround, so a nested run
    // can never resume an outer branch point; false when no branch point remains above base.
    bool backtrack(size_t base, std::int32_t& pc, size_t& sp) {
        while (stack_.size() > base) {
            const BacktrackEntry entry = stack_.back();
            stack_.pop_back();
            if (entry.pc < 0) {
                slots_[size_t(entry.slot)] = entry.value;
            } else {
                pc = entry.pc;
                sp = size_t(entry.value);
                return true;
            }
        }
        return false;
    }

    // After a lookaround body matched: its branch points are dropped (lookarounds are
    // atomic) but its slot changes stay undoable.
    void dropBranches(size_t base) {
        // Compacts in place and keeps the restore entries in their original order.
        size_t out = base;
        for (size_t i = base; i < stack_.size(); ++i)
            if (stack_[i].pc < 0) stack_[out++] = stack_[i];
        stack_.resize(out);
    }

    // Undoes a matched lookaround body's captures and discards its branch points, for the case
    // where that match makes the lookaround fail.
    void undoTo(size_t base) {
        while (stack_.size() > base) {
            const BacktrackEntry entry = stack_.back();
            stack_.pop_back();
            if (entry.pc < 0) slots_[size_t(entry.slot)] = entry.value;
        }
    }

    bool backReference(const RegexInstruction& ins, size_t& sp) const {
        const std::ptrdiff_t s = slots_[size_t(2 * ins.a)], e = slots_[size_t(2 * ins.a + 1)];
        if (s < 0 || e < 0) return true;  // an undefined group matches the empty string
        const size_t length = size_t(e - s);
        size_t from;
        // Backward, the group text must equal the span ending at sp. Forward, for a group [2,5)
        // and sp 7, it is compared with positions 7 to 9, and sp becomes 10.
        if (ins.backward) {
            if (sp < length) return false;
            from = sp - length;
        } else {
            if (sp + length > in_.size()) return false;
            from = sp;
        }
        for (size_t k = 0; k < length; ++k)
            if (canonical(in_[size_t(s) + k]) != canonical(in_[from + k])) return false;
        sp = ins.backward ? from : from + length;
        return true;
    }

    // Runs from pc at sp until Match or LookEnd, which sets end, or until no branch point above
    // base is left. Zero-width ops continue without consuming, and consuming ops fall through to
    // the shared step at the bottom.
    bool run(std::int32_t pc, size_t sp, size_t base, size_t& end) {
        for (;;) {
            // Each instruction costs one step, in nested runs too; once the budget is negative
            // exhausted_ is set and every level returns false.
            if (--budget_ < 0) {
                exhausted_ = true;
                return false;
            }
            const RegexInstruction& ins = p_.code[size_t(pc)];
            bool ok = true;
            char32_t c = 0;
            switch (ins.op) {
                case RegexOp::Char:
                    ok = read(sp, ins.backward, c) && canonical(c) == ins.c;
                    break;
                case RegexOp::Set:
                    ok = read(sp, ins.backward, c) && p_.sets[size_t(ins.a)].contains(canonical(c));
                    break;
                case RegexOp::AnyButNewline:
                    ok = read(sp, ins.backward, c) && c != 0x0A && c != 0x0D && c != 0x2028 && c != 0x2029;
                    break;
                case RegexOp::Split:
                    // Alternative b is saved with the current position and a is tried first, so
                    // everything reachable through a is explored before b.
                    stack_.push_back({ins.b, 0, std::ptrdiff_t(sp)});
                    pc = ins.a;
                    continue;
                case RegexOp::Jump:
                    pc = ins.a;
                    continue;
                case RegexOp::Save:
                    setSlot(ins.a, std::ptrdiff_t(sp));
                    ++pc;
                    continue;
                case RegexOp::ClearSlots:
                    for (std::int32_t slot = ins.a; slot < ins.b; ++slot)
                        if (slots_[size_t(slot)] != -1) setSlot(slot, -1);
                    ++pc;
                    continue;
                case RegexOp::CheckProgress:
                    // The slot holds the position at the start of the iteration; an equal position
                    // means the iteration consumed nothing, and failing here stops endless empty
                    // iterations.
                    ok = slots_[size_t(ins.a)] != std::ptrdiff_t(sp);
                    if (ok) {
                        ++pc;
                        continue;
                    }
                    break;
                case RegexOp::AssertStart:
                    ok = sp == 0;
                    if (ok) {
                        ++pc;
                        continue;
                    }
                    break;
                case RegexOp::AssertEnd:
                    ok = sp == in_.size();
                    if (ok) {
                        ++pc;
                        continue;
                    }
                    break;
                case RegexOp::WordBoundary:
                case RegexOp::NotWordBoundary: {
                    // At sp 0 on "a", the left side is false and the right side true, so there is
                    // a boundary.
                    const bool boundary = (sp > 0 && isWordChar(sp - 1)) != isWordChar(sp);
                    ok = boundary == (ins.op == RegexOp::WordBoundary);
                    if (ok) {
                        ++pc;
                        continue;
                    }
                    break;
                }
                case RegexOp::BackReference:
                    ok = backReference(ins, sp);
                    if (ok) {
                        ++pc;
                        continue;
                    }
                    break;
                case RegexOp::Look: {
                    const size_t mark = stack_.size();
                    size_t ignored = 0;
                    // The body runs with base set to mark; if it fails, backtrack has already
                    // popped the stack down to mark and restored the body's slots.
                    const bool matched = run(pc + 1, sp, mark, ignored);
                    if (exhausted_) return false;
                    // Either a positive lookaround whose body matched or a negative one whose body
                    // did not; both go on at ins.a.
                    if (matched != ins.negate) {
                        if (matched) dropBranches(mark);
                        pc = ins.a;
                        continue;
                    }
                    if (matched) undoTo(mark);
                    ok = false;
                    break;
                }
                case RegexOp::LookEnd:
                case RegexOp::Match:
                    // For a lookaround body this returns true to the Look case that started it.
                    end = sp;
                    return true;
            }
            if (ok) {  // a code point was consumed
                // One code point is consumed, moving left inside a lookbehind and right otherwise.
                sp = ins.backward ? sp - 1 : sp + 1;
                ++pc;
                continue;
            }
            if (!backtrack(base, pc, sp)) return false;
        }
    }

    const RegexProgram& p_;
    std::u32string_view in_;
    std::vector<std::ptrdiff_t> slots_;
    std::vector<BacktrackEntry> stack_;
    long budget_ = kStepBudget;
    bool exhausted_ = false;
};

}  // namespace

Result<std::optional<RegexCaptures>> execEcmaRegex(const EcmaRegex& regex, std::u32string_view input) {
    // An invalid expression gives no match rather than an error.
    if (!regex.valid()) return std::optional<RegexCaptures>();
    Machine machine(regex.program(), input);
    auto captures = machine.search();
    // Running out of steps is an error, so callers can tell a costly pattern from a plain miss.
    if (machine.exhausted()) return fail("regular expression gave up: step budget exceeded");
    return captures;
}

}  // namespace zarn::scope
