#include "host/scope/http_scope.h"

#include <gtest/gtest.h>

namespace zarn::scope {
namespace {

std::vector<UrlPattern> compileAll(std::initializer_list<const char*> texts) {
    std::vector<UrlPattern> out;
    for (const char* text : texts) {
        auto pattern = compileScopePattern(text);
        EXPECT_TRUE(pattern) << text << ": " << (pattern ? "" : pattern.error().text);
        if (pattern) out.push_back(std::move(*pattern));
    }
    return out;
}

struct ScopeCase {
    const char* url;
    bool allowed;
};

TEST(HttpScope, WebSchemesOnAnyPortWithEverythingElseOpen) {
    const auto allow = compileAll({"https://**", "http://**", "https://*:*", "http://*:*"});
    const ScopeCase cases[] = {
        {"https://example.com/", true},
        {"https://example.com", true},
        {"https://example.com:443/", true},  // the default port written out
        {"http://example.com:80/a", true},
        {"https://example.com:8090/x", true},
        {"http://127.0.0.1:5173/api/me", true},
        {"https://user:secret@example.com/p?q=1#frag", true},
        {"https://[::1]:8443/", true},
        {"ftp://example.com/file", false},
        {"file:///etc/passwd", false},
        {"wss://example.com/socket", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scopeAllows(allow, {}, std::string_view(c.url)), c.allowed) << c.url;
}

TEST(HttpScope, HostWithoutPortAdmitsOnlyTheDefaultPort) {
    const auto allow = compileAll({"https://**"});
    const ScopeCase cases[] = {
        {"https://example.com/", true},   {"https://example.com:443/deep/path?x#y", true},
        {"https://u@example.com/", true}, {"https://example.com:8090/", false},
        {"http://example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scopeAllows(allow, {}, std::string_view(c.url)), c.allowed) << c.url;
}

TEST(HttpScope, WideningKeepsNamedPartsStrict) {
    auto pattern = compileScopePattern("https://api.example.com/v1/items?key=:k");
    ASSERT_TRUE(pattern) << pattern.error().text;
    EXPECT_EQ(pattern->pathname(), "/v1/items");
    EXPECT_EQ(pattern->search(), "key=:k");
    EXPECT_EQ(pattern->hash(), "*");
    EXPECT_EQ(pattern->username(), "*");
    EXPECT_EQ(pattern->port(), "");

    auto root = compileScopePattern("https://example.com/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->pathname(), "*");
    EXPECT_EQ(root->search(), "*");
}

TEST(HttpScope, DenyWinsAndEmptyAllowAdmitsNothing) {
    const auto allow = compileAll({"https://**"});
    const auto deny = compileAll({"https://internal.example.com"});
    EXPECT_FALSE(scopeAllows(allow, deny, std::string_view("https://internal.example.com/admin")));
    EXPECT_TRUE(scopeAllows(allow, deny, std::string_view("https://www.example.com/")));
    EXPECT_FALSE(scopeAllows({}, {}, std::string_view("https://www.example.com/")));
}

TEST(HttpScope, PatternTooCostlyToMatchFailsClosed) {
    // Ambiguous repetitions backtrack exponentially on a host that does not end as required.
    const auto costly = compileAll({"https://(a|a)*(a|a)*b"});
    const std::string url = "https://" + std::string(40, 'a') + "/";
    const auto allowAll = compileAll({"https://**"});
    EXPECT_FALSE(scopeAllows(allowAll, costly, std::string_view(url)));  // as a deny entry: refused
    EXPECT_FALSE(scopeAllows(costly, {}, std::string_view(url)));        // as an allow entry: no grant
}

TEST(HttpScope, RefusesPatternsItCannotRead) {
    for (const char* text : {"/relative", "https://exa mple.com", "https://host/:id(", ""}) {
        auto pattern = compileScopePattern(text);
        EXPECT_FALSE(pattern) << text;
    }
}

}  // namespace
}  // namespace zarn::scope
