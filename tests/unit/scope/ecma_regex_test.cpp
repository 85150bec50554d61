#include "host/scope/ecma_regex.h"

#include "host/scope/unicode_text.h"

#include <gtest/gtest.h>

namespace zarn::scope {
namespace {

struct Case {
    const char* pattern;
    const char* input;
    bool ignoreCase;
    // Expected group texts, "-" for an undefined group; empty vector for no match.
    std::vector<std::string> groups;
};

std::vector<std::string> run(const Case& c) {
    auto regex = compileEcmaRegex(decodeUtf8(c.pattern), RegexFlags{c.ignoreCase});
    EXPECT_TRUE(regex) << c.pattern << ": " << (regex ? "" : regex.error().text);
    if (!regex) return {};
    const std::u32string input = decodeUtf8(c.input);
    auto match = execEcmaRegex(*regex, input);
    EXPECT_TRUE(match) << c.pattern;
    if (!match || !*match) return {};
    std::vector<std::string> out;
    for (const auto& span : **match)
        out.push_back(span ? encodeUtf8(input.substr(span->first, span->second - span->first)) : "-");
    return out;
}

TEST(EcmaRegex, MatchesWithEcmaScriptSemantics) {
    const Case cases[] = {
        {"^(a+)(b*)$", "aab", false, {"aab", "aa", "b"}},
        {"a+?", "aaa", false, {"a"}},
        {"(?:a|ab)(c|bcd)(d*)", "abcd", false, {"abcd", "bcd", ""}},
        // Captures of a quantified atom are reset on every iteration.
        {"(z)((a+)?(b+)?(c))*", "zaacbbbcac", false, {"zaacbbbcac", "z", "ac", "a", "-", "c"}},
        // An iteration that matches nothing ends the loop instead of spinning.
        {"(a*)*", "b", false, {"", "-"}},
        {"(a*)+", "b", false, {"", ""}},
        {"(?<=\\$)\\d+(\\.\\d*)?", "cost $10.53", false, {"10.53", ".53"}},
        {"(?<!\\$)\\b\\d+", "$10 and 20", false, {"20"}},
        {"(?<=(\\d+)(\\d+))$", "1053", false, {"", "1", "053"}},
        {"(?=(a+))a*b\\1", "baaabac", false, {"aba", "a"}},
        {"(?!a)\\w", "ab", false, {"b"}},
        {"(?<year>\\d{4})-\\k<year>", "x2024-2024", false, {"2024-2024", "2024"}},
        {"^caf\u00e9$", "CAF\u00c9", true, {"CAF\u00c9"}},
        {"\\u{1F6B2}.", "\U0001F6B2x", false, {"\U0001F6B2x"}},
        {"[\\p{Lu}--[A-Z]]+", "ABC\u00c9\u00c8", false, {"\u00c9\u00c8"}},
        {"[\\w&&\\d]+", "ab12", false, {"12"}},
        {"[^a]", "A", true, {}},
        {"\\w", "\u017f", true, {"\u017f"}},
        {"a{2,3}", "aaaa", false, {"aaa"}},
        {"a{2,3}?", "aaaa", false, {"aa"}},
        {"^.$", "\n", false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c), c.groups) << c.pattern << " on " << c.input;
}

TEST(EcmaRegex, RejectsWhatTheVFlagGrammarRejects) {
    for (const char* pattern : {"(", ")", "a**", "\\m", "{1}", "a{2,1}", "[a-]", "[a&&&b]", "[(]",
                                "[a--b-c]", "\\1(a)(", "\\k<nope>", "(?<n>a)(?<n>b)", "\\p{NotAProperty}",
                                "(?=a)*", "\\c1", "[[a-z]--a", "\\u{110000}", "(?i:a)"}) {
        auto regex = compileEcmaRegex(decodeUtf8(pattern));
        EXPECT_FALSE(regex) << pattern;
        if (!regex) {
            EXPECT_EQ(regex.error().text.rfind("invalid regular expression: ", 0), 0u);
        }
    }
}

TEST(EcmaRegex, CatastrophicBacktrackingGivesUpWithAnError) {
    auto regex = compileEcmaRegex(U"^(a|a)*(a|a)*(a|a)*b$");
    ASSERT_TRUE(regex);
    auto match = execEcmaRegex(*regex, std::u32string(60, U'a'));
    ASSERT_FALSE(match);
    EXPECT_EQ(match.error().text, "regular expression gave up: step budget exceeded");
}

TEST(EcmaRegex, LongInputsDoNotExhaustTheStack) {
    auto regex = compileEcmaRegex(U"^(?:a|b)*c$");
    ASSERT_TRUE(regex);
    std::u32string input(50000, U'a');
    input += U'c';
    auto match = execEcmaRegex(*regex, input);
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->has_value());
}

}  // namespace
}  // namespace zarn::scope
