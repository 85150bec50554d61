// The HTTP scope's compiled lists are shared between calls: lists that differ must never share
// a compiled copy, and a deny entry that cannot be compiled keeps refusing on every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/http/compiled_scope.h"
#include "host/scope/http_scope.h"

namespace zarn::http {
namespace {

ScopeLists lists(std::vector<std::string> allow, std::vector<std::string> deny) {
    ScopeLists out;
    for (auto& url : allow) out.allow.push_back({std::move(url)});
    for (auto& url : deny) out.deny.push_back({std::move(url)});
    return out;
}

bool admits(const ScopeLists& scopeLists, const std::string& url) {
    auto compiled = compiledScope(scopeLists);
    return !compiled->brokenDeny && scope::scopeAllows(compiled->allow, compiled->deny, std::string_view(url));
}

TEST(CompiledScope, ListsThatDifferNeverShareACompiledCopy) {
    const std::string a = "https://a.example/*", b = "https://b.example/*";
    const std::string target = "https://b.example/x";
    struct Case {
        const char* name;
        ScopeLists lists;
        bool admitted;
    };
    // Neighbours whose entries run together into the same text when joined without care.
    const std::vector<Case> cases = {
        {"both allowed", lists({a, b}, {}), true},
        {"second entry moved to deny", lists({a}, {b}), false},
        {"only the first", lists({a}, {}), false},
        {"only the second", lists({b}, {}), true},
        {"both allowed, b denied", lists({a, b}, {b}), false},
    };
    // Twice round, so that every case is also answered from the shared copies.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) EXPECT_EQ(admits(c.lists, target), c.admitted) << c.name << ", round " << round;
    EXPECT_EQ(compiledScope(cases[0].lists), compiledScope(lists({a, b}, {}))) << "equal lists share one copy";
}

TEST(CompiledScope, BrokenDenyEntryRefusesOnEveryCall) {
    const ScopeLists broken = lists({"https://**"}, {"https://example.com/:id("});
    for (int call = 0; call < 2; ++call) {
        EXPECT_TRUE(compiledScope(broken)->brokenDeny) << "call " << call;
        EXPECT_FALSE(admits(broken, "https://example.com/anything")) << "call " << call;
    }
    EXPECT_TRUE(admits(lists({"https://**"}, {}), "https://example.com/anything"));
}

}  // namespace
}  // namespace zarn::http
