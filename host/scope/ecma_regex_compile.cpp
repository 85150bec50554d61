// Parser ("v"-flag grammar) and code generator of the regular expression engine.
#include "host/scope/ecma_regex.h"
#include "host/scope/ecma_regex_program.h"

#include "host/scope/unicode_text.h"

#include <unicode/uchar.h>

#include <climits>
#include <map>

namespace zarn::scope {
namespace {

// Sentinel for a Repeat node's max meaning "no upper bound". It is set by "*", "+" and "{n,}", and
// emitRepeat turns it into a loop instead of unrolled copies.
constexpr int kUnbounded = -1;
// Cap checked by Emitter::add before every instruction. Counted quantifiers unroll their atom once
// per required or optional iteration, so a pattern such as "a{300000}" fails here with "regular
// expression too large".
constexpr size_t kMaxInstructions = 200000;
// Limit on how deeply groups, lookarounds and character classes may nest. enter() raises "nesting
// too deep" past it, so the parser's recursion depth stays bounded.
constexpr int kMaxNesting = 128;
// Value peek() returns past the end of the source. It is not a valid code point, so it never
// equals any syntax character the parser tests for.
constexpr char32_t kNone = char32_t(-1);

// Parse errors unwind to compileEcmaRegex, which turns them into an Error value.
struct SyntaxError {
    std::string reason;
};

// Parse tree node whose fields are read according to kind. Char uses c, Set indexes program.sets,
// Group and BackRef use group, Repeat uses min/max/greedy and the group range, Look uses
// behind/negate, and composite kinds keep their children in kids.
struct Node {
    enum class Kind { Empty, Char, Set, Dot, Seq, Alt, Group, Repeat, Start, End, WordB, NotWordB, Look, BackRef };
    Kind kind = Kind::Empty;
    char32_t c = 0;
    int set = -1;
    int group = 0;          // capturing group number (0: non-capturing); back-reference target
    std::u32string name;    // back-reference by name, resolved after parsing
    int min = 0, max = 0;
    bool greedy = true;
    int firstGroup = 0, endGroup = 0;  // groups inside a quantified atom: [firstGroup, endGroup)
    bool behind = false, negate = false;
    std::vector<std::unique_ptr<Node>> kids;
};
using NodePtr = std::unique_ptr<Node>;

NodePtr makeNode(Node::Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
}

// Characters that may follow "\" as identity escapes, both outside and inside classes
// (characterEscape also allows "/").
bool isSyntaxCharacter(char32_t c) {
    switch (c) {
        case '^': case '$': case '\\': case '.': case '*': case '+': case '?': case '(': case ')':
        case '[': case ']': case '{': case '}': case '|':
            return true;
        default:
            return false;
    }
}

// Characters that must be escaped inside a "v" class. classSetCharacter rejects them when they
// appear unescaped.
bool isClassSetSyntaxCharacter(char32_t c) {
    switch (c) {
        case '(': case ')': case '[': case ']': case '{': case '}': case '/': case '-': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

// Characters whose doubled form (for example "!!" or "&&") is reserved in "v" classes.
// classSetCharacter rejects such a character when it is followed by itself.
bool isClassSetReservedDoublePunctuatorChar(char32_t c) {
    switch (c) {
        case '&': case '!': case '#': case '$': case '%': case '*': case '+': case ',': case '.':
        case ':': case ';': case '<': case '=': case '>': case '?': case '@': case '^': case '`': case '~':
            return true;
        default:
            return false;
    }
}

// Punctuators that may be escaped inside a class, in addition to the syntax characters.
bool isClassSetReservedPunctuator(char32_t c) {
    switch (c) {
        case '&': case '-': case '!': case '#': case '%': case ',': case ':': case ';': case '<':
        case '=': case '>': case '@': case '`': case '~':
            return true;
        default:
            return false;
    }
}

// Recursive-descent parser for the "v" grammar. It builds the Node tree and appends every
// character set to program.sets as it goes, giving each one a number. It also counts and names
// capture groups. Every error throws SyntaxError, so a failed parse leaves no partial result
// behind.
class Parser {
public:
    Parser(std::u32string_view source, RegexProgram& program) : s_(source), program_(program) {}

    // disjunction() stops at an unmatched ")", so leftover input can only be a stray ")".
    // Back-references are resolved after the whole pattern has been read, because "\2" or "\k<x>"
    // may name a group defined later. captureCount is stored here because the Emitter sizes its
    // registers from it.
    NodePtr parsePattern() {
        NodePtr root = disjunction();
        if (pos_ < s_.size()) error("unmatched ')'");
        resolveBackReferences(*root);
        program_.captureCount = size_t(captureCount_);
        return root;
    }

private:
    [[noreturn]] void error(const std::string& reason) { throw SyntaxError{reason}; }
    bool atEnd() const { return pos_ >= s_.size(); }
    // Lookahead of up to three characters (used for "(?<=") can never read out of range, because
    // positions past the end yield kNone.
    char32_t peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : kNone; }
    bool accept(char32_t c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Called on entering each group, lookaround and class, with leave() on exit. After an error
    // the counter is left unbalanced, which does not matter because the parser is discarded.
    void enter() {
        if (++nesting_ > kMaxNesting) error("nesting too deep");
    }
    void leave() { --nesting_; }

    // With "i", literal characters are stored in their simple case-fold form at parse time.
    char32_t fold(char32_t c) const { return program_.ignoreCase ? simpleCaseFold(c) : c; }
    CharSet foldIfNeeded(const CharSet& set) const { return program_.ignoreCase ? foldSet(set) : set; }
    CharSet complementOf(const CharSet& set) const {
        // Case-insensitive classes live among code points that are their own fold.
        return program_.ignoreCase ? foldFixedPoints().subtract(set) : set.complement();
    }
    // The node refers to its set by index, so the set is stored once in the program and shared by
    // all code that uses it.
    NodePtr setNode(CharSet set) {
        auto node = makeNode(Node::Kind::Set);
        node->set = int(program_.sets.size());
        program_.sets.push_back(std::move(set));
        return node;
    }

    // A single alternative is returned as is, so no Alt node is built for a pattern without "|".
    NodePtr disjunction() {
        std::vector<NodePtr> alternatives;
        alternatives.push_back(alternative());
        while (accept('|')) alternatives.push_back(alternative());
        if (alternatives.size() == 1) return std::move(alternatives[0]);
        auto node = makeNode(Node::Kind::Alt);
        node->kids = std::move(alternatives);
        return node;
    }

    // An alternative ends at "|", ")" or the end of input. An empty alternative, such as the
    // second one in "a|", is a Seq with no children and matches the empty string.
    NodePtr alternative() {
        auto node = makeNode(Node::Kind::Seq);
        while (!atEnd() && peek() != '|' && peek() != ')') node->kids.push_back(term());
        return node;
    }

    // "{" always counts as a quantifier start. An unescaped literal "{" therefore fails either in
    // parseAtom ("nothing to repeat") or in quantified ("incomplete quantifier").
    bool atQuantifier() const { return peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{'; }

    // Anchors, word boundaries and lookarounds are handled here rather than in parseAtom, so that
    // assertionNotQuantified can reject a quantifier after them. The capture count is sampled
    // before the atom so the quantifier knows which groups the atom contains.
    NodePtr term() {
        const char32_t c = peek();
        if (c == '^' || c == '$') {
            ++pos_;
            return assertionNotQuantified(makeNode(c == '^' ? Node::Kind::Start : Node::Kind::End));
        }
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            pos_ += 2;
            // s_[pos_ - 1] is the "b" or "B" just consumed.
            return assertionNotQuantified(makeNode(s_[pos_ - 1] == 'b' ? Node::Kind::WordB : Node::Kind::NotWordB));
        }
        if (c == '(' && peek(1) == '?' &&
            (peek(2) == '=' || peek(2) == '!' || (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
            auto node = makeNode(Node::Kind::Look);
            node->behind = peek(2) == '<';
            // The "=" or "!" sits at offset 3 in "(?<=" and at offset 2 in "(?=".
            node->negate = s_[pos_ + (node->behind ? 3 : 2)] == '!';
            pos_ += node->behind ? 4 : 3;
            enter();
            node->kids.push_back(disjunction());
            leave();
            if (!accept(')')) error("unterminated group");
            return assertionNotQuantified(std::move(node));
        }
        // For "(a)(b)*" this is 1 before "(b)" is parsed and 2 after it, so the Repeat covers
        // groups [2, 3).
        const int groupsBefore = captureCount_;
        NodePtr atom = parseAtom();
        if (!atQuantifier()) return atom;
        return quantified(std::move(atom), groupsBefore);
    }

    NodePtr assertionNotQuantified(NodePtr node) {
        if (atQuantifier()) error("nothing to repeat");
        return node;
    }

    // Returns -1 when no digit is present. Larger values are clamped at INT_MAX, so
    // "{99999999999}" yields INT_MAX instead of overflowing.
    int decimal() {
        long long value = 0;
        size_t start = pos_;
        while (!atEnd() && isAsciiDigit(peek())) {
            value = std::min<long long>(value * 10 + (peek() - '0'), INT_MAX);
            ++pos_;
        }
        if (pos_ == start) return -1;
        return int(value);
    }

    // "{n}" gives min = max = n, "{n,}" gives an unbounded max, and "{n,m}" requires m >= n
    // ("{3,1}" is rejected). A trailing "?" makes the repeat lazy; for example "{2,5}?" gives min
    // 2, max 5, non-greedy.
    NodePtr quantified(NodePtr atom, int groupsBefore) {
        int min = 0, max = kUnbounded;
        const char32_t q = peek();
        ++pos_;
        if (q == '+') {
            min = 1;
        } else if (q == '?') {
            max = 1;
        } else if (q == '{') {
            min = decimal();
            if (min < 0) error("incomplete quantifier");
            max = min;
            if (accept(',')) {
                const int upper = decimal();
                max = upper < 0 ? kUnbounded : upper;
            }
            if (!accept('}')) error("incomplete quantifier");
            if (max != kUnbounded && max < min) error("numbers out of order in {} quantifier");
        }
        auto node = makeNode(Node::Kind::Repeat);
        node->min = min;
        node->max = max;
        node->greedy = !accept('?');
        // Half-open range of the group numbers created inside the atom. If the atom contains no
        // groups, firstGroup equals endGroup.
        node->firstGroup = groupsBefore + 1;
        node->endGroup = captureCount_ + 1;
        node->kids.push_back(std::move(atom));
        return node;
    }

    // error() never returns, so the cases that call it do not fall through into the next case.
    NodePtr parseAtom() {
        const char32_t c = peek();
        switch (c) {
            case '.':
                ++pos_;
                return makeNode(Node::Kind::Dot);
            case '(':
                return group();
            case '[': {
                ++pos_;
                return setNode(classContents());
            }
            case '\\':
                ++pos_;
                return atomEscape();
            case '*': case '+': case '?': case '{':
                error("nothing to repeat");
            // Unescaped "}" and "]" are syntax errors in the "v" grammar, not literals.
            case '}': case ']':
                error("lone quantifier bracket");
            default: {
                ++pos_;
                auto node = makeNode(Node::Kind::Char);
                node->c = fold(c);
                return node;
            }
        }
    }

    // The first character must be "$", "_" or ID_Start, and later ones "$", ZWNJ, ZWJ or
    // ID_Continue. A "\" fails this test, so escapes in names are rejected. The name must be
    // non-empty and closed by ">".
    std::u32string groupName() {
        std::u32string name;
        while (!atEnd() && peek() != '>') {
            const char32_t c = peek();
            const bool ok = name.empty()
                                ? (c == '$' || c == '_' || u_hasBinaryProperty(UChar32(c), UCHAR_ID_START))
                                : (c == '$' || c == 0x200C || c == 0x200D ||
                                   u_hasBinaryProperty(UChar32(c), UCHAR_ID_CONTINUE));
            if (!ok) error("invalid capture group name");
            name += c;
            ++pos_;
        }
        if (name.empty() || !accept('>')) error("invalid capture group name");
        return name;
    }

    // Groups are numbered in the order their "(" appears, because the count is incremented before
    // the body is parsed. In "((a)(b))" the outer group is 1 and the inner groups are 2 and 3. A
    // repeated name is rejected even when the two groups are in different alternatives.
    NodePtr group() {
        ++pos_;  // "("
        auto node = makeNode(Node::Kind::Group);
        if (accept('?')) {
            if (accept(':')) {
                node->group = 0;
            } else if (accept('<')) {
                std::u32string name = groupName();
                if (groupNumbers_.count(name)) error("duplicate capture group name");
                node->group = ++captureCount_;
                groupNumbers_[name] = node->group;
            } else {
                error("invalid group");
            }
        } else {
            node->group = ++captureCount_;
        }
        enter();
        node->kids.push_back(disjunction());
        leave();
        if (!accept(')')) error("unterminated group");
        return node;
    }

    // "\1" to "\9" start numbered back-references. "\0" is not a back-reference and goes to
    // characterEscape. "\b" and "\B" never get here, because term() has already taken them.
    NodePtr atomEscape() {
        if (atEnd()) error("\\ at end of pattern");
        const char32_t c = peek();
        if (c >= '1' && c <= '9') {
            auto node = makeNode(Node::Kind::BackRef);
            // All following digits are consumed, so "\12" refers to group 12. If the pattern has
            // fewer groups, resolveBackReferences rejects it; there is no octal reading.
            node->group = decimal();
            return node;
        }
        if (c == 'k') {
            ++pos_;
            if (!accept('<')) error("invalid named reference");
            auto node = makeNode(Node::Kind::BackRef);
            node->name = groupName();
            return node;
        }
        if (isClassEscape(c)) {
            ++pos_;
            return setNode(classEscape(c));
        }
        auto node = makeNode(Node::Kind::Char);
        node->c = fold(characterEscape(false));
        return node;
    }

    static bool isClassEscape(char32_t c) {
        return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W' || c == 'p' || c == 'P';
    }

    // The letter after "\" has been consumed; the result is already folded when needed.
    CharSet classEscape(char32_t letter) {
        CharSet set;
        switch (letter) {
            case 'd': case 'D': set = digitChars(); break;
            case 's': case 'S': set = spaceChars(); break;
            case 'w': case 'W': set = wordChars(); break;
            default: set = propertyEscape(); break;
        }
        // The set is folded before any complement is taken, so a negated escape under "i" is
        // complemented among fold fixed points by complementOf.
        set = foldIfNeeded(set);
        const bool negated = letter == 'D' || letter == 'S' || letter == 'W' || letter == 'P';
        return negated ? complementOf(set) : set;
    }

    // Splits the text at the first "=": "\p{Script=Greek}" gives name "Script" and value "Greek",
    // while "\p{L}" gives name "L" and an empty value. A later "=" becomes part of the value. An
    // empty value after "=", or a name/value pair that unicodePropertySet does not recognise, is
    // an error.
    CharSet propertyEscape() {
        if (!accept('{')) error("invalid property name");
        std::u32string name, value;
        bool sawEquals = false;
        while (!atEnd() && peek() != '}') {
            if (peek() == '=' && !sawEquals) {
                sawEquals = true;
            } else {
                (sawEquals ? value : name) += peek();
            }
            ++pos_;
        }
        if (!accept('}') || (sawEquals && value.empty())) error("invalid property name");
        auto set = unicodePropertySet(name, value);
        if (!set) error("invalid property name");
        return *set;
    }

    // Reads exactly count hex digits. It returns -1 at the first non-hex character, leaving the
    // digits already read consumed. Because count is at most 4 here, value cannot overflow.
    int hexDigits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!isAsciiHexDigit(peek())) return -1;
            value = value * 16 + hexValue(peek());
            ++pos_;
        }
        return value;
    }

    char32_t unicodeEscape() {
        if (accept('{')) {
            long value = 0;
            size_t digits = 0;
            while (isAsciiHexDigit(peek())) {
                value = value * 16 + hexValue(peek());
                if (value > 0x10FFFF) error("invalid unicode escape");
                ++pos_;
                ++digits;
            }
            if (digits == 0 || !accept('}')) error("invalid unicode escape");
            return char32_t(value);
        }
        const int lead = hexDigits(4);
        if (lead < 0) error("invalid unicode escape");
        if (lead >= 0xD800 && lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            const size_t save = pos_;
            pos_ += 2;
            const int trail = hexDigits(4);
            if (trail >= 0xDC00 && trail <= 0xDFFF)
                return char32_t(0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
            pos_ = save;
        }
        return char32_t(lead);
    }

    // After "\": the escapes that stand for one code point.
    char32_t characterEscape(bool inClass) {
        if (atEnd()) error("\\ at end of pattern");
        const char32_t c = peek();
        ++pos_;
        switch (c) {
            case 'f': return 0x0C;
            case 'n': return 0x0A;
            case 'r': return 0x0D;
            case 't': return 0x09;
            case 'v': return 0x0B;
            case 'c':
                if (isAsciiAlpha(peek())) {
                    ++pos_;
                    // The control letter's code is taken modulo 32: "\cJ" is 0x4A = 74, and 74 %
                    // 32 = 10, which is line feed.
                    return s_[pos_ - 1] % 32;
                }
                error("invalid unicode escape");
            case '0':
                // "\0" must not be followed by a digit, so legacy octal forms such as "\01" are
                // rejected.
                if (isAsciiDigit(peek())) error("invalid decimal escape");
                return 0;
            case 'x': {
                const int value = hexDigits(2);
                if (value < 0) error("invalid escape");
                return char32_t(value);
            }
            case 'u':
                return unicodeEscape();
            default:
                break;
        }
        // Identity escapes are limited to syntax characters and "/", so "\a" is an error. Inside a
        // class, "\b" means backspace (0x08) and reserved punctuators may also be escaped.
        if (isSyntaxCharacter(c) || c == '/') return c;
        if (inClass && c == 'b') return 0x08;
        if (inClass && isClassSetReservedPunctuator(c)) return c;
        error("invalid escape");
    }

    // ---- classes of the "v" grammar ----

    bool peekDouble(char32_t c) const { return peek() == c && peek(1) == c; }

    // Nested classes such as "[[a]b]" recurse through here, so each class counts toward the
    // nesting limit. Negation applies to the result of the whole set expression.
    CharSet classContents() {  // "[" consumed
        enter();
        const bool negated = accept('^');
        CharSet set = classSetExpression();
        if (!accept(']')) error("unterminated character class");
        leave();
        return negated ? complementOf(set) : set;
    }

    // "[]" yields the empty set, which matches nothing, and "[^]" therefore matches every
    // character. After the first operand the class is either a chain of one operator ("&&" or
    // "--") or a plain union. Mixing operators, as in "[a&&b--c]", fails the final "]" check, and
    // a range as the first operand of an operation, as in "[a-z&&b]", is rejected.
    CharSet classSetExpression() {
        if (peek() == ']') return {};
        bool wasRange = false;
        CharSet result = classSetOperand(true, wasRange);
        for (const char32_t op : {U'&', U'-'}) {
            if (!peekDouble(op)) continue;
            if (wasRange) error("invalid set operation in character class");
            while (peekDouble(op)) {
                pos_ += 2;
                // Rejects "&&&", which would otherwise read as "&&" followed by a literal "&".
                if (op == '&' && peek() == '&') error("invalid set operation in character class");
                bool unusedRange = false;
                const CharSet operand = classSetOperand(false, unusedRange);
                result = op == '&' ? result.intersect(operand) : result.subtract(operand);
            }
            if (peek() != ']') error("invalid set operation in character class");
            return result;
        }
        // Union form: a "&&" or "--" appearing after the second operand, as in "[ab&&c]", is an
        // error, because operations need a single left operand.
        while (!atEnd() && peek() != ']') {
            if (peekDouble('&') || peekDouble('-')) error("invalid set operation in character class");
            bool unusedRange = false;
            result = result.unite(classSetOperand(true, unusedRange));
        }
        return result;
    }

    // An operand is a nested class, a "\q{...}" list, a class escape, or a character or range.
    // Ranges are allowed only in unions and in the first operand. "a--b" is never read as a range
    // because of the peek(1) check, so "[a--b]" is a subtraction.
    CharSet classSetOperand(bool allowRange, bool& wasRange) {
        if (atEnd()) error("unterminated character class");
        if (accept('[')) return classContents();
        if (peek() == '\\' && peek(1) == 'q' && peek(2) == '{') {
            pos_ += 3;
            return classStringDisjunction();
        }
        if (peek() == '\\' && isClassEscape(peek(1))) {
            pos_ += 2;
            return classEscape(s_[pos_ - 1]);
        }
        const char32_t first = classSetCharacter();
        if (allowRange && peek() == '-' && peek(1) != '-') {
            ++pos_;
            const char32_t last = classSetCharacter();
            if (last < first) error("range out of order in character class");
            wasRange = true;
            // The range is built from the unfolded endpoints and folded afterwards, so under "i"
            // it also covers the folds of every character between them.
            return foldIfNeeded(CharSet::range(first, last));
        }
        return foldIfNeeded(CharSet::single(first));
    }

    // \q{a|b}: only single code points are offered; multi-character strings are not.
    CharSet classStringDisjunction() {
        // "\q{a|b}" gives {a, b}. "\q{ab}" fails at "b", which is neither "|" nor "}", and empty
        // strings such as "\q{}" or "\q{a|}" are rejected.
        CharSet set;
        for (;;) {
            if (atEnd()) error("unterminated character class");
            if (peek() == '}' || peek() == '|') error("class strings are not supported");
            set = set.unite(CharSet::single(classSetCharacter()));
            if (accept('}')) break;
            if (!accept('|')) error("class strings are not supported");
        }
        return foldIfNeeded(set);
    }

    char32_t classSetCharacter() {
        if (atEnd()) error("unterminated character class");
        const char32_t c = peek();
        if (c == '\\') {
            ++pos_;
            return characterEscape(true);
        }
        if (isClassSetSyntaxCharacter(c)) error("invalid character in character class");
        // For example "[!!]" is rejected, while "[!]" and "[!a!]" are accepted.
        if (isClassSetReservedDoublePunctuatorChar(c) && peek(1) == c)
            error("invalid set operation in character class");
        ++pos_;
        return c;
    }

    // Walks the whole tree after parsing. A named reference is replaced by its group number, and a
    // numbered one must not exceed the total group count. References to groups that appear later
    // in the pattern are therefore accepted.
    void resolveBackReferences(Node& node) {
        if (node.kind == Node::Kind::BackRef) {
            if (!node.name.empty()) {
                auto it = groupNumbers_.find(node.name);
                if (it == groupNumbers_.end()) error("invalid named capture referenced");
                node.group = it->second;
            } else if (node.group > captureCount_) {
                error("invalid escape");
            }
        }
        for (auto& kid : node.kids) resolveBackReferences(*kid);
    }

    std::u32string_view s_;
    RegexProgram& program_;
    size_t pos_ = 0;
    int nesting_ = 0;
    int captureCount_ = 0;
    std::map<std::u32string, int> groupNumbers_;
};

// Turns the tree into program.code. Slots 2n and 2n+1 hold the start and end of group n, with
// group 0 being the whole match. Each repeat that has optional iterations gets one extra progress
// slot numbered after these.
class Emitter {
public:
    explicit Emitter(RegexProgram& program)
        : program_(program), nextRegister_(int(2 * (program.captureCount + 1))) {}

    void emitProgram(const Node& root) {
        // Slot 0 records where the whole match starts; the Save before Match records its end in
        // slot 1.
        add({RegexOp::Save, false, false, 0, 0, 0});
        emit(root, false);
        add({RegexOp::Save, false, false, 0, 1, 0});
        add({RegexOp::Match});
        // Set only after emission, because emitRepeat allocates progress slots while emitting.
        program_.slotCount = size_t(nextRegister_);
    }

private:
    // The returned index lets callers patch jump targets (a, b) after the code they point to has
    // been emitted.
    int add(RegexInstruction instruction) {
        if (program_.code.size() >= kMaxInstructions) throw SyntaxError{"regular expression too large"};
        program_.code.push_back(instruction);
        return int(program_.code.size() - 1);
    }
    int here() const { return int(program_.code.size()); }
    RegexInstruction& at(int index) { return program_.code[size_t(index)]; }

    void emit(const Node& node, bool backward) {
        using K = Node::Kind;
        switch (node.kind) {
            case K::Empty:
                break;
            case K::Char:
                add({RegexOp::Char, backward, false, node.c});
                break;
            case K::Set:
                add({RegexOp::Set, backward, false, 0, node.set});
                break;
            case K::Dot:
                add({RegexOp::AnyButNewline, backward});
                break;
            case K::Seq:
                // A lookbehind matches right to left, so its terms run in reverse order.
                if (backward) {
                    for (auto it = node.kids.rbegin(); it != node.kids.rend(); ++it) emit(**it, true);
                } else {
                    for (const auto& kid : node.kids) emit(*kid, false);
                }
                break;
            // Every alternative except the last gets a Split whose a points to that alternative
            // and whose b points to whatever follows it, plus a Jump patched to the common end.
            // "a|b|c" becomes Split, a, Jump, Split, b, Jump, c.
            case K::Alt: {
                std::vector<int> exits;
                for (size_t i = 0; i < node.kids.size(); ++i) {
                    if (i + 1 < node.kids.size()) {
                        const int split = add({RegexOp::Split});
                        at(split).a = split + 1;
                        emit(*node.kids[i], backward);
                        exits.push_back(add({RegexOp::Jump}));
                        at(split).b = here();
                    } else {
                        emit(*node.kids[i], backward);
                    }
                }
                for (int exit : exits) at(exit).a = here();
                break;
            }
            // Non-capturing groups emit only their body. When matching backward, the group's end
            // is reached first, so the open and close slots swap. The group still records its left
            // and right edges in slots 2n and 2n+1.
            case K::Group:
                if (node.group == 0) {
                    emit(*node.kids[0], backward);
                } else {
                    const int open = 2 * node.group, close = open + 1;
                    add({RegexOp::Save, false, false, 0, backward ? close : open});
                    emit(*node.kids[0], backward);
                    add({RegexOp::Save, false, false, 0, backward ? open : close});
                }
                break;
            case K::Repeat:
                emitRepeat(node, backward);
                break;
            case K::Start:
                add({RegexOp::AssertStart});
                break;
            case K::End:
                add({RegexOp::AssertEnd});
                break;
            case K::WordB:
                add({RegexOp::WordBoundary});
                break;
            case K::NotWordB:
                add({RegexOp::NotWordBoundary});
                break;
            // The body of a lookbehind is emitted in backward mode. The Look instruction's a is
            // patched to the instruction after LookEnd, where matching continues after the
            // assertion.
            case K::Look: {
                const int look = add({RegexOp::Look, false, node.negate});
                emit(*node.kids[0], node.behind);
                add({RegexOp::LookEnd});
                at(look).a = here();
                break;
            }
            case K::BackRef:
                add({RegexOp::BackReference, backward, false, 0, node.group});
                break;
        }
    }

    // Each iteration starts with the atom's groups undefined; an optional iteration that
    // consumed nothing fails, which ends loops such as (a*)*.
    void emitIteration(const Node& node, bool backward, int progressSlot) {
        // The progress slot records the position before the iteration, and CheckProgress compares
        // against it. ClearSlots covers slots [2*firstGroup, 2*endGroup), so for "(a)(b)*" it
        // clears slots 4 and 5.
        if (progressSlot >= 0) add({RegexOp::Save, false, false, 0, progressSlot});
        if (node.endGroup > node.firstGroup)
            add({RegexOp::ClearSlots, false, false, 0, 2 * node.firstGroup, 2 * node.endGroup});
        emit(*node.kids[0], backward);
        if (progressSlot >= 0) add({RegexOp::CheckProgress, false, false, 0, progressSlot});
    }

    void emitRepeat(const Node& node, bool backward) {
        // Required iterations are unrolled without a progress check. "a{2,4}" becomes a, a, Split,
        // a, Split, a, and every Split's exit points past the last copy. All optional copies share
        // one progress slot.
        for (int i = 0; i < node.min; ++i) emitIteration(node, backward, -1);
        if (node.max == node.min) return;
        const int progressSlot = nextRegister_++;
        auto setBranches = [&](int split, int body, int exit) {
            // Greedy repeats put the body in a and the exit in b; lazy repeats swap them.
            at(split).a = node.greedy ? body : exit;
            at(split).b = node.greedy ? exit : body;
        };
        if (node.max == kUnbounded) {
            // "x*" becomes Split, Save p, x, CheckProgress p, Jump back to the Split. The Split's
            // exit is patched to the instruction after the Jump.
            const int loop = add({RegexOp::Split});
            emitIteration(node, backward, progressSlot);
            add({RegexOp::Jump, false, false, 0, loop});
            setBranches(loop, loop + 1, here());
            return;
        }
        std::vector<int> splits;
        for (int i = node.min; i < node.max; ++i) {
            splits.push_back(add({RegexOp::Split}));
            emitIteration(node, backward, progressSlot);
        }
        for (int split : splits) setBranches(split, split + 1, here());
    }

    RegexProgram& program_;
    int nextRegister_;
};

// Follows only the first child of each sequence. "^a" gives true, while "(^a)" and "^a|^b" give
// false because Group and Alt nodes are not examined.
bool startsWithAnchor(const Node& node) {
    if (node.kind == Node::Kind::Start) return true;
    if (node.kind == Node::Kind::Seq && !node.kids.empty()) return startsWithAnchor(*node.kids[0]);
    return false;
}

}  // namespace

// A default-constructed EcmaRegex has no program and reports zero groups.
size_t EcmaRegex::captureCount() const { return program_ ? program_->captureCount : 0; }

// ignoreCase is set before parsing because the parser folds characters as it reads them. The
// parser and emitter both fill the same shared program, and a SyntaxError thrown by either becomes
// a failed Result.
Result<EcmaRegex> compileEcmaRegex(std::u32string_view pattern, RegexFlags flags) {
    auto program = std::make_shared<RegexProgram>();
    program->ignoreCase = flags.ignoreCase;
    try {
        Parser parser(pattern, *program);
        NodePtr root = parser.parsePattern();
        program->anchoredAtStart = startsWithAnchor(*root);
        Emitter(*program).emitProgram(*root);
    } catch (const SyntaxError& e) {
        return fail("invalid regular expression: " + e.reason);
    }
    return EcmaRegex(std::move(program));
}

}  // namespace zarn::scope
