/*
 * Checks the URL parser against a shared conformance data file and a few hand-picked cases. Each
 * data entry is parsed with its optional base. The result is then compared either with the entry's
 * expected failure or with every getter the entry lists. Each mismatch is reported as its own
 * failure, and a count of passing cases is printed at the end.
 */
#include "host/scope/url.h"

#include "tests/unit/scope/testdata.h"

#include <gtest/gtest.h>

namespace zarn::scope {
namespace {

using nlohmann::json;

std::string describe(const json& test) { return test.dump(); }

// Compares every getter the data lists; returns the first mismatch, or "".
std::string compareWithExpectation(const Url& url, const json& test) {
    // Pairs each key a data entry may carry with the parser's value for it. An entry that lists
    // only "href" therefore checks only href.
    const std::pair<const char*, std::string> actual[] = {
        {"href", url.href()},       {"protocol", url.protocol()}, {"username", url.username},
        {"password", url.password}, {"host", url.hostAndPort()},  {"hostname", url.hostname()},
        {"port", url.portText()},   {"pathname", url.pathname()}, {"search", url.search()},
        {"hash", url.hash()},       {"origin", url.origin()},
    };
    for (const auto& [name, value] : actual) {
        if (!test.contains(name)) continue;
        const std::string expected = test[name].get<std::string>();
        // Stops at the first differing getter, so a case with several wrong fields reports one.
        if (expected != value) return std::string(name) + ": got \"" + value + "\", want \"" + expected + "\"";
    }
    return {};
}

TEST(UrlConformance, WptUrlTestData) {
    auto data = testing::loadJsonTestData("url/urltestdata.json");
    if (!data) GTEST_SKIP() << "conformance data url/urltestdata.json not found under ZARN_TESTDATA_DIR";

    int total = 0, passed = 0;
    for (const json& test : *data) {
        // Entries that are not objects are skipped before counting, so they never add to total.
        if (!test.is_object()) continue;  // section comments
        ++total;
        std::optional<Url> base;
        bool baseFailed = false;
        // A null base means the input is parsed without one. A base that fails to parse passes
        // only when failure is expected, and the input itself is then never parsed.
        if (test.contains("base") && !test["base"].is_null()) {
            auto parsedBase = parseUrl(test["base"].get<std::string>());
            if (parsedBase)
                base = *parsedBase;
            else
                baseFailed = true;
        }
        const bool expectFailure = test.value("failure", false);
        std::string problem;
        if (baseFailed) {
            if (!expectFailure) problem = "base failed to parse";
        } else {
            auto url = parseUrl(test["input"].get<std::string>(), base ? &*base : nullptr);
            if (expectFailure && url)
                problem = "parsed, expected failure: " + url->href();
            else if (!expectFailure && !url)
                problem = "failed, expected " + test["href"].get<std::string>();
            else if (url)
                problem = compareWithExpectation(*url, test);
        }
        if (problem.empty())
            ++passed;
        else
            ADD_FAILURE() << describe(test) << "\n  " << problem;
    }
    std::cout << "[ WPT URL  ] " << passed << " of " << total << " cases pass\n";
}

TEST(Url, SerialisationDropsDefaultPortAndNormalisesCase) {
    // Scheme and host are lowercased while the userinfo case is kept, the default port 443 is
    // dropped, and "/a/./b/../c" collapses to "/a/c".
    auto url = parseUrl("HTTPS://User:Pw@EXAMPLE.com:443/a/./b/../c?q#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://User:Pw@example.com/a/c?q#f");
    EXPECT_EQ(url->port, std::nullopt);
}

TEST(Url, RelativeReferenceResolvesAgainstBase) {
    auto base = parseUrl("http://h/dir/page?x");
    ASSERT_TRUE(base);
    // The base directory is "/dir/" and ".." climbs to "/", giving "/other". The base query "x" is
    // not kept because the reference replaces the path.
    auto url = parseUrl("../other#top", &*base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://h/other#top");
}

TEST(Url, FailureCarriesFixedText) {
    // The space inside the host makes parsing fail; only the fixed error text is checked, not
    // where the parser stopped.
    auto url = parseUrl("http://exa mple.com/");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text, "invalid URL");
}

}  // namespace
}  // namespace zarn::scope
