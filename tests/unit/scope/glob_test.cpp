#include "host/scope/glob.h"

#include <gtest/gtest.h>

namespace zarn::scope {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(Glob, MatchesWholeTextCaseSensitively) {
    const GlobCase cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"mailto:*", "mailto:a@b", true},
        {"tel:*", "tel:+1", true},
        {"http://*", "http://a/b?c", true},  // "*" runs across "/"
        {"https://*", "http://a/b?c", false},
        {"http://*", "HTTP://x", false},
        {"https://*", "HTTP://x", false},
        {"mailto:*", "mailto:", true},
        {"*", "", true},
        {"a*b*c", "aXbYbc", true},
        {"a*b*c", "aXbYbd", false},
        {"?", "\xc3\xa9", true},  // one code point, two bytes
        {"??", "\xc3\xa9", false},
        {"win-[0-9]", "win-7", true},
        {"win-[0-9]", "win-x", false},
        {"win-[!0-9]", "win-x", true},
        {"win-[^0-9]", "win-7", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[*]", "*", true},
        {"[*]", "x", false},
    };
    for (const auto& c : cases) {
        auto glob = compileGlob(c.pattern);
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(globMatches(*glob, c.text), c.matches) << c.pattern << " vs " << c.text;
    }
}

TEST(Glob, OpenerPatternsAdmitOnlyTheirSchemes) {
    std::vector<Glob> allow;
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) allow.push_back(*compileGlob(p));
    auto allowed = [&](const char* url) {
        for (const auto& g : allow)
            if (globMatches(g, url)) return true;
        return false;
    };
    EXPECT_FALSE(allowed("HTTP://x"));
    EXPECT_TRUE(allowed("mailto:a@b"));
    EXPECT_TRUE(allowed("tel:+1"));
    EXPECT_TRUE(allowed("http://a/b?c"));
    EXPECT_FALSE(allowed("file:///etc/passwd"));
    EXPECT_FALSE(allowed("javascript:alert(1)"));
}

TEST(Glob, UnterminatedClassIsAnError) {
    auto glob = compileGlob("win-[0-9");
    ASSERT_FALSE(glob);
    EXPECT_EQ(glob.error().text, "invalid glob pattern: unterminated character class");
}

TEST(Glob, ManyStarsStayFast) {
    auto glob = compileGlob("*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob);
    EXPECT_FALSE(globMatches(*glob, std::string(20000, 'a')));
}

}  // namespace
}  // namespace zarn::scope
