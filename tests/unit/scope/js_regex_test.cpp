#include "host/scope/js_regex.h"

#include "host/scope/unicode_text.h"

#include <gtest/gtest.h>

#include <thread>

namespace zarn::scope {
namespace {

using namespace std::string_literals;

struct Case {
    std::string pattern;
    std::string input;
    bool ignoreCase;
    bool matches;
    // Expected group texts, "-" for an undefined group.
    std::vector<std::string> groups;
};

std::optional<std::vector<std::string>> run(const Case& c) {
    auto regex = compileJsRegex(decodeUtf8(c.pattern), RegexFlags{c.ignoreCase});
    EXPECT_TRUE(regex) << c.pattern << ": " << (regex ? "" : regex.error().text);
    if (!regex) return std::nullopt;
    auto match = execJsRegex(*regex, c.input);
    auto tested = testJsRegex(*regex, c.input);
    EXPECT_TRUE(match && tested) << c.pattern;
    if (!match || !tested) return std::nullopt;
    EXPECT_EQ(*tested, match->has_value()) << c.pattern << " on " << c.input;
    if (!*match) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& group : **match) out.push_back(group ? *group : "-");
    return out;
}

TEST(JsRegex, MatchesWithEcmaScriptSemantics) {
    const Case cases[] = {
        {"^(a+)(b*)$", "aab", false, true, {"aa", "b"}},
        {"a+?", "aaa", false, true, {}},
        {"(?:a|ab)(c|bcd)(d*)", "abcd", false, true, {"bcd", ""}},
        // Captures of a quantified atom are reset on every iteration.
        {"(z)((a+)?(b+)?(c))*", "zaacbbbcac", false, true, {"z", "ac", "a", "-", "c"}},
        {"(a*)*", "b", false, true, {"-"}},
        // Only at the start of the input, as with the anchored expressions of URL patterns.
        {"(\\d+)", "ab12cd345", false, false, {}},
        {"^\\$(?<=\\$)\\d+(\\.\\d*)?", "$10.53", false, true, {".53"}},
        {"^.*(?<=(\\d+)(\\d+))$", "1053", false, true, {"1", "053"}},
        {"(?=(a+))a*b\\1", "aaabac", false, false, {}},
        {"a(?=(a+))a*b\\1", "aaabaa", false, true, {"aa"}},
        {"(?<year>\\d{4})-\\k<year>", "2024-2024", false, true, {"2024"}},
        {"^(caf\u00e9)$", "CAF\u00c9", true, true, {"CAF\u00c9"}},
        {"^\\w$", "\u017f", true, true, {}},
        {"[^a]", "A", true, false, {}},
        {"a|^b", "b", false, true, {}},
        {"^.$", "\n", false, false, {}},
        // Code points, not UTF-16 units, and text through the engine byte for byte.
        {"^(\\u{1F6B2}.)", "\U0001F6B2x", false, true, {"\U0001F6B2x"}},
        {"^(.)(.)$", "\U0001F6B2\u00e9", false, true, {"\U0001F6B2", "\u00e9"}},
        {"a(\\0)b"s, "a\0b"s, false, true, {"\0"s}},
        {"(\0\"\\\\)"s, "\0\"\\"s, false, true, {"\0\"\\"s}},
        // The "v" flag's class set operations.
        {"[A-Z]*([\\p{Lu}--[A-Z]]+)", "ABC\u00c9\u00c8", false, true, {"\u00c9\u00c8"}},
        {"\\w*?([\\w&&\\d]+)$", "ab12", false, true, {"12"}},
        {"^[\\p{L}--[a-z]]+$", "ABC", false, true, {}},
        {"^[\\p{L}--[a-z]]+$", "AbC", false, false, {}},
    };
    for (const auto& c : cases) {
        const auto groups = run(c);
        EXPECT_EQ(groups.has_value(), c.matches) << c.pattern << " on " << c.input;
        if (groups && c.matches) {
            EXPECT_EQ(*groups, c.groups) << c.pattern << " on " << c.input;
        }
    }
}

TEST(JsRegex, RejectsWhatTheVFlagGrammarRejects) {
    for (const char* pattern :
         {"(", ")", "a**", "\\m", "{1}", "a{2,1}", "[a&&&b]", "[(]", "[a--b-c]", "\\1(a)(", "\\k<nope>",
          "(?<n>a)(?<n>b)", "\\p{NotAProperty}", "(?=a)*", "\\c1", "[[a-z]--a", "\\u{110000}"}) {
        auto regex = compileJsRegex(decodeUtf8(pattern));
        EXPECT_FALSE(regex) << pattern;
        if (!regex) {
            EXPECT_EQ(regex.error().text.rfind("invalid regular expression: ", 0), 0u) << regex.error().text;
        }
    }
    // The engine's own reason, without its prefix repeated.
    auto unclosed = compileJsRegex(U"(");
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error().text, "invalid regular expression: missing )");
}

TEST(JsRegex, AbandonedSearchIsAnErrorNotANoMatch) {
    // JavaScriptCore stops this search at its match limit; left alone it would say "no match".
    // The second alternative does match, so "no match" would be a wrong answer.
    auto regex = compileJsRegex(U"^(?:(a|a)*(a|a)*b|a*c)$");
    ASSERT_TRUE(regex);
    const std::string costly = std::string(40, 'a') + "c";
    auto match = execJsRegex(*regex, costly);
    ASSERT_FALSE(match);
    EXPECT_EQ(match.error().text, "regular expression gave up: match limit reached");
    auto tested = testJsRegex(*regex, costly);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().text, "regular expression gave up: match limit reached");

    // Short input: the same expression finishes, and a true "no match" stays one.
    auto found = execJsRegex(*regex, "aaac");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->has_value());
    auto missed = testJsRegex(*regex, "aaad");
    ASSERT_TRUE(missed);
    EXPECT_FALSE(*missed);
}

TEST(JsRegex, LongInputsMatch) {
    auto regex = compileJsRegex(U"^(?:a|b)*c$");
    ASSERT_TRUE(regex);
    const std::string input = std::string(50000, 'a') + "c";
    auto match = execJsRegex(*regex, input);
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->has_value());
}

TEST(JsRegex, CompiledValueMatchesOnAnotherThread) {
    auto regex = compileJsRegex(U"^/users/(\\d+)$");
    ASSERT_TRUE(regex);
    std::optional<RegexCaptures> elsewhere;
    bool refusedOnThread = false;
    std::thread worker([&] {
        if (auto match = execJsRegex(*regex, "/users/42")) elsewhere = *match;
        refusedOnThread = !compileJsRegex(U"(");
    });
    worker.join();
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(*elsewhere, (RegexCaptures{"42"}));
    EXPECT_TRUE(refusedOnThread);
    // The calling thread's context is untouched by the other one.
    auto here = execJsRegex(*regex, "/users/7");
    ASSERT_TRUE(here && *here);
    EXPECT_EQ((**here)[0], "7");
}

TEST(JsRegex, DefaultValueMatchesNothing) {
    const JsRegex none;
    auto match = execJsRegex(none, "");
    ASSERT_TRUE(match);
    EXPECT_FALSE(match->has_value());
    EXPECT_FALSE(*testJsRegex(none, "anything"));
}

}  // namespace
}  // namespace zarn::scope
