/*
 * Turns the tokens of one component's pattern string into parts, then builds from those parts the
 * anchored regular expression used for matching and a normalised pattern string. PatternParser
 * walks the tokens once and keeps adjacent fixed text in a pending buffer. That buffer is encoded
 * through the caller's callback and flushed as a FixedText part when a group begins or the input
 * ends. Parse and encoding failures are thrown inside the parser and turned back into an Error by
 * parsePatternString. compileComponent chains these steps, compiles the expression, and also
 * records a plain form that needs no regular expression engine.
 */
#include "host/scope/url_pattern_parser.h"

#include "host/scope/unicode_text.h"
#include "host/scope/url_pattern_tokenizer.h"

#include <optional>

namespace zarn::scope {
namespace {

// The expression of a bare "*"; any part whose expression equals this text is stored as
// FullWildcard with an empty value.
const std::u32string kFullWildcardRegexp = U".*";

// Backslash-escapes every regular expression syntax character, "/" included, so fixed text matches
// literally; e.g. "a.b" becomes "a\.b".
std::u32string escapeRegexString(std::u32string_view input) {
    std::u32string out;
    for (char32_t c : input) {
        switch (c) {
            case '.':
            case '+':
            case '*':
            case '?':
            case '^':
            case '$':
            case '{':
            case '}':
            case '(':
            case ')':
            case '[':
            case ']':
            case '|':
            case '/':
            case '\\':
                out += '\\';
                break;
            default:
                break;
        }
        out += c;
    }
    return out;
}

// The default expression of a ":name" group is a lazy run of one or more code points other than
// the delimiter; e.g. with delimiter "/" it is "[^\/]+?".
std::u32string segmentWildcardRegexp(const PatternOptions& options) {
    return U"[^" + escapeRegexString(options.delimiter) + U"]+?";
}

// No modifier gives the empty string, so callers can append the result without checking.
std::u32string modifierText(PartModifier modifier) {
    switch (modifier) {
        case PartModifier::ZeroOrMore:
            return U"*";
        case PartModifier::Optional:
            return U"?";
        case PartModifier::OneOrMore:
            return U"+";
        case PartModifier::None:
            break;
    }
    return {};
}

// Parse failures unwind to parsePatternString, which returns them as an Error value.
struct PatternFailure {
    Error error;
};

// A single-use parser over one token list. options_ and encode_ are held by reference, so the
// parser must not outlive the arguments it was built from.
class PatternParser {
public:
    PatternParser(std::vector<PatternToken> tokens, const PatternOptions& options, const EncodingCallback& encode)
        : tokens_(std::move(tokens)),
          options_(options),
          encode_(encode),
          segmentWildcardRegexp_(segmentWildcardRegexp(options)) {}

    std::vector<Part> run() {
        while (index_ < tokens_.size()) {
            // Each round tries, in order: an optional char followed by a name and/or a regexp or
            // wildcard, which makes a group with that char as its possible prefix; then plain
            // fixed text; then a "{...}" group. Anything else must be the End token.
            const PatternToken* charToken = tryConsume(PatternTokenType::Char);
            const PatternToken* nameToken = tryConsume(PatternTokenType::Name);
            const PatternToken* regexpOrWildcard = tryConsumeRegexpOrWildcard(nameToken);
            if (nameToken || regexpOrWildcard) {
                std::u32string prefix = charToken ? charToken->value : std::u32string();
                // Only a char equal to the options' prefix becomes the group's prefix. E.g. with
                // prefix "/", "/:id" gives the prefix "/", while "-:id" moves "-" into the fixed
                // text and leaves the group without a prefix.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pendingFixedValue_ += prefix;
                    prefix.clear();
                }
                // Pending text is flushed before the group is added, so parts keep the order of
                // the input.
                addPartFromPendingFixedValue();
                const PatternToken* modifierToken = tryConsumeModifier();
                addPart(prefix, nameToken, regexpOrWildcard, U"", modifierToken);
                continue;
            }
            const PatternToken* fixedToken = charToken;
            // A char taken above without a following group is fixed text; only when there was none
            // is an escaped char tried.
            if (!fixedToken) fixedToken = tryConsume(PatternTokenType::EscapedChar);
            if (fixedToken) {
                pendingFixedValue_ += fixedToken->value;
                continue;
            }
            if (tryConsume(PatternTokenType::Open)) {
                // Inside braces, all text before and after the name or regexp becomes the group's
                // prefix and suffix, whatever its chars; a missing "}" is a syntax error.
                const std::u32string prefix = consumeText();
                nameToken = tryConsume(PatternTokenType::Name);
                regexpOrWildcard = tryConsumeRegexpOrWildcard(nameToken);
                const std::u32string suffix = consumeText();
                consumeRequired(PatternTokenType::Close);
                const PatternToken* modifierToken = tryConsumeModifier();
                addPart(prefix, nameToken, regexpOrWildcard, suffix, modifierToken);
                continue;
            }
            // Trailing fixed text is flushed before End is required. Any stray token, such as a
            // "}" with no "{", fails here.
            addPartFromPendingFixedValue();
            consumeRequired(PatternTokenType::End);
        }
        return std::move(parts_);
    }

private:
    [[noreturn]] static void syntaxError() { throw PatternFailure{fail("invalid URL pattern syntax")}; }

    std::u32string encode(std::u32string_view text) {
        auto encoded = encode_(text);
        // Encoding failures leave through the same throw path as syntax errors and keep the
        // callback's own error.
        if (!encoded) throw PatternFailure{encoded.error()};
        return std::move(*encoded);
    }

    const PatternToken* tryConsume(PatternTokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        // The returned pointer stays valid because tokens_ is not changed after construction.
        return &tokens_[index_++];
    }
    const PatternToken* tryConsumeModifier() {
        const PatternToken* token = tryConsume(PatternTokenType::OtherModifier);
        // An asterisk directly after a group is read as the "*" modifier.
        return token ? token : tryConsume(PatternTokenType::Asterisk);
    }
    const PatternToken* tryConsumeRegexpOrWildcard(const PatternToken* nameToken) {
        const PatternToken* token = tryConsume(PatternTokenType::Regexp);
        // A wildcard is taken only when there is neither a name nor a regexp, so in ":id*" the "*"
        // is left to act as the name's modifier.
        if (!nameToken && !token) token = tryConsume(PatternTokenType::Asterisk);
        return token;
    }
    void consumeRequired(PatternTokenType type) {
        if (!tryConsume(type)) syntaxError();
    }
    std::u32string consumeText() {
        std::u32string result;
        for (;;) {
            const PatternToken* token = tryConsume(PatternTokenType::Char);
            if (!token) token = tryConsume(PatternTokenType::EscapedChar);
            if (!token) break;
            result += token->value;
        }
        return result;
    }

    void addPartFromPendingFixedValue() {
        // Nothing is flushed when the buffer is empty, so no empty FixedText part is ever made
        // here.
        if (pendingFixedValue_.empty()) return;
        Part part;
        part.type = PartType::FixedText;
        part.value = encode(pendingFixedValue_);
        pendingFixedValue_.clear();
        parts_.push_back(std::move(part));
    }

    bool isDuplicateName(const std::u32string& name) const {
        for (const auto& part : parts_)
            if (part.name == name) return true;
        return false;
    }

    void addPart(const std::u32string& prefix, const PatternToken* nameToken, const PatternToken* regexpOrWildcard,
                 const std::u32string& suffix, const PatternToken* modifierToken) {
        PartModifier modifier = PartModifier::None;
        if (modifierToken) {
            if (modifierToken->value == U"?")
                modifier = PartModifier::Optional;
            else if (modifierToken->value == U"*")
                modifier = PartModifier::ZeroOrMore;
            else if (modifierToken->value == U"+")
                modifier = PartModifier::OneOrMore;
        }
        // With no name or regexp, the opening consumeText took all the text as prefix, so the
        // suffix is empty here.
        if (!nameToken && !regexpOrWildcard && modifier == PartModifier::None) {
            pendingFixedValue_ += prefix;  // "{foo}" joins the surrounding text
            return;
        }
        addPartFromPendingFixedValue();
        // A fixed group with a modifier, e.g. "{foo}?", becomes its own FixedText part that
        // carries the modifier; an empty "{}?" adds nothing.
        if (!nameToken && !regexpOrWildcard) {
            if (prefix.empty()) return;
            Part part;
            part.type = PartType::FixedText;
            part.value = encode(prefix);
            part.modifier = modifier;
            parts_.push_back(std::move(part));
            return;
        }
        std::u32string regexpValue;
        // A missing regexp means a ":name" segment wildcard, and "*" means a full wildcard. An
        // explicit regexp whose text equals either default expression becomes that wildcard type
        // too, so "(.*)" and "*" parse alike.
        if (!regexpOrWildcard)
            regexpValue = segmentWildcardRegexp_;
        else if (regexpOrWildcard->type == PatternTokenType::Asterisk)
            regexpValue = kFullWildcardRegexp;
        else
            regexpValue = regexpOrWildcard->value;

        PartType type = PartType::Regexp;
        if (regexpValue == segmentWildcardRegexp_) {
            type = PartType::SegmentWildcard;
            regexpValue.clear();
        } else if (regexpValue == kFullWildcardRegexp) {
            type = PartType::FullWildcard;
            regexpValue.clear();
        }
        std::u32string name;
        if (nameToken) {
            name = nameToken->value;
        } else if (regexpOrWildcard) {
            const std::string number = std::to_string(nextNumericName_++);
            name.assign(number.begin(), number.end());
        }
        // Two groups with the same name make the pattern invalid.
        if (isDuplicateName(name)) syntaxError();
        Part part;
        part.type = type;
        part.value = std::move(regexpValue);
        part.modifier = modifier;
        part.name = std::move(name);
        part.prefix = encode(prefix);
        part.suffix = encode(suffix);
        parts_.push_back(std::move(part));
    }

    std::vector<PatternToken> tokens_;
    const PatternOptions& options_;
    const EncodingCallback& encode_;
    std::u32string segmentWildcardRegexp_;
    std::vector<Part> parts_;
    // Fixed text gathered since the last part, not yet encoded.
    std::u32string pendingFixedValue_;
    size_t index_ = 0;
    int nextNumericName_ = 0;
};

// Numbered names start with a digit; a ":name" cannot, because its first code point must pass the
// ID_Start test. This tells the two kinds apart.
bool startsWithAsciiDigit(const std::u32string& s) { return !s.empty() && isAsciiDigit(s[0]); }

}  // namespace

Result<std::vector<Part>> parsePatternString(std::u32string_view input, const PatternOptions& options,
                                             const EncodingCallback& encode) {
    // Tokenizing is strict, so malformed syntax fails here and the parser never sees InvalidChar
    // tokens.
    auto tokens = tokenizePattern(input, TokenizePolicy::Strict);
    if (!tokens) return tokens.error();
    try {
        return PatternParser(std::move(*tokens), options, encode).run();
    } catch (const PatternFailure& failure) {
        return failure.error;
    }
}

// Builds "^...$" from the parts. Fixed text is escaped. Each other part adds one group, and its
// name goes into groupNames in part order.
GeneratedRegex generateRegex(const std::vector<Part>& parts, const PatternOptions& options) {
    GeneratedRegex out;
    std::u32string& r = out.source;
    r = U"^";
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                r += escapeRegexString(part.value);
            } else {
                r += U"(?:" + escapeRegexString(part.value) + U")" + modifierText(part.modifier);
            }
            continue;
        }
        out.groupNames.push_back(part.name);
        std::u32string value = part.value;
        if (part.type == PartType::SegmentWildcard)
            value = segmentWildcardRegexp(options);
        else if (part.type == PartType::FullWildcard)
            value = kFullWildcardRegexp;

        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
                // E.g. ":id?" with no prefix and delimiter "/" gives "([^\/]+?)?".
                r += U"(" + value + U")" + modifierText(part.modifier);
            } else {
                // For "*" and "+" the repeat sits inside the group, so one capture holds every
                // repetition; e.g. "((?:.*)+)".
                r += U"((?:" + value + U")" + modifierText(part.modifier) + U")";
            }
            continue;
        }
        const std::u32string prefix = escapeRegexString(part.prefix);
        const std::u32string suffix = escapeRegexString(part.suffix);
        if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
            // E.g. "/:id?" with prefix and delimiter "/" gives "(?:\/([^\/]+?))?".
            r += U"(?:" + prefix + U"(" + value + U")" + suffix + U")" + modifierText(part.modifier);
            continue;
        }
        // A repeated group with a prefix or suffix matches the first value, then any number of
        // suffix-prefix-value runs, all in one capture. E.g. "/:id+" gives
        // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and "*" adds a trailing "?".
        r += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value + U"))*)" + suffix + U")";
        if (part.modifier == PartModifier::ZeroOrMore) r += U"?";
    }
    r += U"$";
    return out;
}

// Escapes only pattern syntax, leaving "/" and "." alone; e.g. "a:b*" becomes "a\:b\*".
std::u32string escapePatternString(std::u32string_view input) {
    std::u32string out;
    for (char32_t c : input) {
        switch (c) {
            case '+':
            case '*':
            case '?':
            case ':':
            case '{':
            case '}':
            case '(':
            case ')':
            case '\\':
                out += '\\';
                break;
            default:
                break;
        }
        out += c;
    }
    return out;
}

// Writes the parts back as pattern text and adds "{...}" only where the text would otherwise parse
// differently; e.g. the parts of "/:id" give "/:id" again.
std::u32string generatePatternString(const std::vector<Part>& parts, const PatternOptions& options) {
    std::u32string result;
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escapePatternString(part.value);
            } else {
                result += U"{" + escapePatternString(part.value) + U"}" + modifierText(part.modifier);
            }
            continue;
        }
        const bool customName = !startsWithAsciiDigit(part.name);
        // A suffix, or a prefix other than the automatic one, can only be written inside braces.
        bool needsGrouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A bare ":name" directly followed by text that could continue the name, or by a numbered
        // group, needs braces; e.g. the name "a" followed by the fixed text "b" gives "{:a}b"
        // rather than ":ab".
        if (!needsGrouping && customName && part.type == PartType::SegmentWildcard &&
            part.modifier == PartModifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                needsGrouping = !next->value.empty() && isValidNameCodePoint(next->value[0], false);
            } else {
                needsGrouping = startsWithAsciiDigit(next->name);
            }
        }
        // A group with no prefix after fixed text that ends in the prefix char must be braced, or
        // reparsing would take that char as its prefix; e.g. fixed "a/" then ":id" gives
        // "a/{:id}".
        if (!needsGrouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
            !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
            needsGrouping = true;
        }
        if (needsGrouping) result += U"{";
        result += escapePatternString(part.prefix);
        if (customName) result += U":" + part.name;
        if (part.type == PartType::Regexp) {
            result += U"(" + part.value + U")";
        } else if (part.type == PartType::SegmentWildcard && !customName) {
            // A numbered segment wildcard has no name to write, so its default expression is
            // written out.
            result += U"(" + segmentWildcardRegexp(options) + U")";
        } else if (part.type == PartType::FullWildcard) {
            // A named full wildcard is written ":name(.*)". A numbered one is written "*" unless
            // it follows a group that has no modifier and has no braces or prefix of its own;
            // there "*" would read as that group's modifier, so "(.*)" is written instead.
            if (!customName && (!previous || previous->type == PartType::FixedText ||
                                previous->modifier != PartModifier::None || needsGrouping || !part.prefix.empty())) {
                result += U"*";
            } else {
                result += U"(" + kFullWildcardRegexp + U")";
            }
        }
        if (part.type == PartType::SegmentWildcard && customName && !part.suffix.empty() &&
            isValidNameCodePoint(part.suffix[0], false)) {
            // A suffix that starts with a name character would extend ":name" on reparsing, so a
            // backslash is written first to escape it.
            result += U"\\";
        }
        result += escapePatternString(part.suffix);
        if (needsGrouping) result += U"}";
        result += modifierText(part.modifier);
    }
    return result;
}

namespace {

PlainMatch plainMatchOf(const std::vector<Part>& parts, const PatternOptions& options) {
    using Kind = PlainMatch::Kind;
    // No parts match only the empty text; with ignoreCase no plain form is given.
    if (parts.empty()) return options.ignoreCase ? PlainMatch{} : PlainMatch{Kind::Exact, ""};
    const Part& first = parts[0];
    if (parts.size() == 1 && first.type == PartType::FixedText && first.modifier == PartModifier::None &&
        !options.ignoreCase)
        return {Kind::Exact, encodeUtf8(first.value)};
    // Bare wildcards, with or without a modifier: "*" is "^(.*)$", and "**" (how the scopes write
    // a whole host) is "^((?:.*)*)$"; each matches every text on one line.
    for (const Part& part : parts)
        if (part.type != PartType::FullWildcard || !part.prefix.empty() || !part.suffix.empty()) return {};
    return {Kind::Anything, ""};
}

}  // namespace

Result<CompiledComponent> compileComponent(std::u32string_view input, const EncodingCallback& encode,
                                           const PatternOptions& options) {
    auto parts = parsePatternString(input, options, encode);
    if (!parts) return parts.error();
    GeneratedRegex generated = generateRegex(*parts, options);
    auto regex = compileJsRegex(generated.source, RegexFlags{options.ignoreCase});
    // A failure from regular expression compilation is reported with the compiler's message
    // appended.
    if (!regex) return fail("invalid URL pattern: " + regex.error().text);
    CompiledComponent component{generatePatternString(*parts, options), std::move(*regex),
                                std::move(generated.groupNames), false, plainMatchOf(*parts, options)};
    // hasRegexpGroups is set only by a part that kept an explicit expression, i.e. one equal to
    // neither default wildcard expression.
    for (const auto& part : *parts)
        if (part.type == PartType::Regexp) component.hasRegexpGroups = true;
    return component;
}

bool matchesSpecialScheme(const CompiledComponent& protocol) {
    static const std::vector<std::string> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};
    // E.g. the protocol pattern "http*" compiles to "^http(.*)$", which matches "http".
    return jsRegexMatchesAny(protocol.regex, kSpecialSchemes);
}

}  // namespace zarn::scope
