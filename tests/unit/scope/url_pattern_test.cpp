#include "host/scope/url_pattern.h"

#include "tests/unit/scope/testdata.h"

#include <gtest/gtest.h>

#include <iostream>

namespace zarn::scope {
namespace {

using nlohmann::json;

constexpr const char* kComponentNames[kUrlComponentCount] = {"protocol", "username", "password", "hostname",
                                                             "port",     "pathname", "search",   "hash"};

std::optional<UrlPatternInit> toInit(const json& object) {
    UrlPatternInit init;
    std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                            &init.port,     &init.pathname, &init.search,   &init.hash};
    for (size_t i = 0; i < kUrlComponentCount; ++i)
        if (object.contains(kComponentNames[i])) *fields[i] = object[kComponentNames[i]].get<std::string>();
    if (object.contains("baseURL")) init.baseURL = object["baseURL"].get<std::string>();
    return init;
}

UrlPatternInput toInput(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return *toInit(value);
}

// The constructor's argument list as the IDL overloads read it; nullopt where a browser
// throws while converting the arguments (options given before the base URL).
struct ConstructorArguments {
    UrlPatternInput input = UrlPatternInit{};
    std::optional<std::string> baseURL;
    UrlPatternOptions options;
};
std::optional<ConstructorArguments> readConstructorArguments(const json& args) {
    ConstructorArguments out;
    if (args.empty()) return out;
    out.input = toInput(args[0]);
    for (size_t i = 1; i < args.size(); ++i) {
        const bool last = i + 1 == args.size();
        if (args[i].is_string() && i == 1) {
            out.baseURL = args[i].get<std::string>();
        } else if (args[i].is_object() && last) {
            out.options.ignoreCase = args[i].value("ignoreCase", false);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool listed(const json& test, const char* key, const std::string& name) {
    if (!test.contains(key)) return false;
    for (const auto& item : test[key])
        if (item == name) return true;
    return false;
}

// The fill-in rules of the upstream harness for pattern strings the data leaves out.
std::string expectedPatternString(const json& test, size_t index) {
    const std::string name = kComponentNames[index];
    const json& expected = test["expected_obj"];
    if (expected.contains(name)) return expected[name].get<std::string>();
    if (listed(test, "exactly_empty_components", name)) return "";
    const json& first = test["pattern"].empty() ? json::object() : test["pattern"][0];
    if (first.is_object()) {
        if (first.contains(name)) return first[name].get<std::string>();
        static const std::vector<std::vector<std::string>> earlier = {
            {},
            {},
            {},
            {"protocol"},
            {"protocol", "hostname"},
            {"protocol", "hostname", "port"},
            {"protocol", "hostname", "port", "pathname"},
            {"protocol", "hostname", "port", "pathname", "search"}};
        for (const auto& e : earlier[index])
            if (first.contains(e)) return "*";
    }
    std::optional<std::string> base;
    if (first.is_object() && first.contains("baseURL"))
        base = first["baseURL"].get<std::string>();
    else if (test["pattern"].size() > 1 && test["pattern"][1].is_string())
        base = test["pattern"][1].get<std::string>();
    if (base && name != "username" && name != "password") {
        auto url = parseUrl(*base);
        if (url) {
            if (name == "protocol") return url->scheme;
            if (name == "hostname") return url->hostname();
            if (name == "port") return url->portText();
            if (name == "pathname") return url->pathname();
            if (name == "search") return url->search().empty() ? "" : url->search().substr(1);
            if (name == "hash") return url->hash().empty() ? "" : url->hash().substr(1);
        }
    }
    return "*";
}

std::string compareMatch(const UrlPatternResult& result, const json& test) {
    const json& expected = test["expected_match"];
    for (size_t i = 0; i < kUrlComponentCount; ++i) {
        const std::string name = kComponentNames[i];
        json want;
        if (expected.contains(name))
            want = expected[name];
        else if (listed(test, "exactly_empty_components", name))
            want = {{"input", ""}, {"groups", json::object()}};
        else
            want = {{"input", ""}, {"groups", {{"0", ""}}}};
        const UrlPatternComponentResult& got = result.component(UrlComponent(i));
        if (got.input != want["input"].get<std::string>())
            return name + ".input: got \"" + got.input + "\", want " + want["input"].dump();
        json groups = json::object();
        for (const auto& [group, value] : got.groups) groups[group] = value ? json(*value) : json(nullptr);
        if (groups != want["groups"]) return name + ".groups: got " + groups.dump() + ", want " + want["groups"].dump();
    }
    return {};
}

std::string runCase(const json& test) {
    auto args = readConstructorArguments(test["pattern"]);
    const bool expectConstructorError = test.contains("expected_obj") && test["expected_obj"] == "error";
    if (!args) return expectConstructorError ? "" : "unreadable constructor arguments";
    auto pattern = compileUrlPattern(args->input, args->baseURL, args->options);
    if (expectConstructorError) return pattern ? "constructed, expected an error" : "";
    if (!pattern) return "constructor failed: " + pattern.error().text;

    if (test.contains("expected_obj")) {
        for (size_t i = 0; i < kUrlComponentCount; ++i) {
            const std::string want = expectedPatternString(test, i);
            const std::string& got = pattern->components[i].patternString;
            if (got != want) return std::string(kComponentNames[i]) + ": got \"" + got + "\", want \"" + want + "\"";
        }
    }
    if (!test.contains("inputs") || !test.contains("expected_match")) return {};

    const json& inputs = test["inputs"];
    UrlPatternInput input = inputs.empty() ? UrlPatternInput(UrlPatternInit{}) : toInput(inputs[0]);
    std::optional<std::string> baseURL;
    if (inputs.size() > 1) baseURL = inputs[1].get<std::string>();
    auto tested = testUrlPattern(*pattern, input, baseURL);
    auto executed = execUrlPattern(*pattern, input, baseURL);
    const json& expected = test["expected_match"];
    if (expected == "error") return (tested || executed) ? "matched, expected an error" : "";
    if (!tested || !executed) return "exec failed: " + executed.error().text;
    if (expected.is_null()) {
        if (*tested || executed->has_value()) return "matched, expected no match";
        return {};
    }
    if (!*tested || !executed->has_value()) return "no match, expected a match";
    return compareMatch(**executed, test);
}

TEST(UrlPatternConformance, WptUrlPatternTestData) {
    auto data = testing::loadJsonTestData("urlpattern/urlpatterntestdata.json");
    if (!data) {
        GTEST_SKIP() << "conformance data urlpattern/urlpatterntestdata.json not found under ZARN_TESTDATA_DIR";
    }
    int passed = 0, total = 0;
    for (const json& test : *data) {
        ++total;
        const std::string problem = runCase(test);
        if (problem.empty())
            ++passed;
        else
            ADD_FAILURE() << test.dump() << "\n  " << problem;
    }
    std::cout << "[ WPT URLPattern ] " << passed << " of " << total << " cases pass\n";
}

TEST(UrlPattern, ExecReportsNamedAndNumberedGroups) {
    auto pattern = compileUrlPattern(std::string("https://:sub.example.com/users/:id(\\d+)/*"));
    ASSERT_TRUE(pattern) << pattern.error().text;
    auto result = execUrlPattern(*pattern, std::string("https://api.example.com/users/42/avatar.png"));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value());
    const auto& path = (*result)->component(UrlComponent::Pathname);
    EXPECT_EQ(path.input, "/users/42/avatar.png");
    ASSERT_EQ(path.groups.size(), 2u);
    EXPECT_EQ(path.groups[0], (std::pair<std::string, std::optional<std::string>>{"id", "42"}));
    EXPECT_EQ(path.groups[1], (std::pair<std::string, std::optional<std::string>>{"0", "avatar.png"}));
    EXPECT_EQ((*result)->component(UrlComponent::Hostname).groups[0].second, "api");
    EXPECT_FALSE(*testUrlPattern(*pattern, std::string("https://api.example.com/users/x/a")));
}

// Plain components are matched without the engine, so a component may be called plain only where
// its expression is exact text or matches every line: a wildcard behind a "/" prefix or a named
// group must stay with the engine.
TEST(UrlPattern, OnlyExactTextAndBareWildcardsArePlain) {
    using Kind = PlainMatch::Kind;
    struct Case {
        const char* pattern;
        UrlComponent component;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"https://**", UrlComponent::Protocol, Kind::Exact, "https"},
        {"https://**", UrlComponent::Hostname, Kind::Anything, ""},
        {"https://**", UrlComponent::Port, Kind::Exact, ""},
        {"https://*:*", UrlComponent::Port, Kind::Anything, ""},
        {"https://example.com/a/*", UrlComponent::Hostname, Kind::Exact, "example.com"},
        {"https://example.com/a/*", UrlComponent::Pathname, Kind::None, ""},
        {"https://example.com/*", UrlComponent::Pathname, Kind::None, ""},
        {"https://:sub.example.com/", UrlComponent::Hostname, Kind::None, ""},
        {"https://example.com/(.*)", UrlComponent::Pathname, Kind::None, ""},
        {"https://example.com/x?*#*", UrlComponent::Search, Kind::Anything, ""},
    };
    for (const Case& c : cases) {
        auto pattern = compileUrlPattern(std::string(c.pattern));
        ASSERT_TRUE(pattern) << c.pattern;
        const PlainMatch& plain = pattern->component(c.component).plain;
        EXPECT_EQ(plain.kind, c.kind) << c.pattern << " component " << int(c.component);
        if (c.kind == Kind::Exact) {
            EXPECT_EQ(plain.text, c.text) << c.pattern;
        }
    }
    UrlPatternOptions caseless;
    caseless.ignoreCase = true;
    auto ignoringCase = compileUrlPattern(std::string("https://example.com/a"), std::nullopt, caseless);
    ASSERT_TRUE(ignoringCase);
    EXPECT_EQ(ignoringCase->component(UrlComponent::Pathname).plain.kind, Kind::None);

    auto any = compileUrlPattern(std::string("https://**"));
    EXPECT_TRUE(*testUrlPattern(*any, std::string("https://a.example/x?y#z")));
    EXPECT_FALSE(*testUrlPattern(*any, std::string("https://a.example:8090/")));
    EXPECT_FALSE(*testUrlPattern(*any, std::string("http://a.example/")));
}

TEST(UrlPattern, ConstructorErrorsAreValues) {
    for (const char* text :
         {"/relative/without/base", "https://example.com/:id(", "https://exa mple.com/", "https://example.com/(\\m)"}) {
        auto pattern = compileUrlPattern(std::string(text));
        EXPECT_FALSE(pattern) << text;
        if (!pattern) {
            EXPECT_EQ(pattern.error().text.rfind("invalid URL pattern", 0), 0u) << pattern.error().text;
        }
    }
}

}  // namespace
}  // namespace zarn::scope
