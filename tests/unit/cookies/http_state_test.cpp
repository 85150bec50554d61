// The IETF httpstate working group's parser and date cases, run through the jar and the date parser.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/http/cookie_jar.h"
#include "host/http/cookie_parse.h"

namespace zarn::http {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// ZARN_TESTDATA_DIR is fixed at build time; the loaders below treat a missing file under this
// directory as "no data" rather than as an error, so the suite runs with its data absent.
const fs::path kDataDir = fs::path(ZARN_TESTDATA_DIR) / "cookies" / "http-state";

// The suite was published in August 2017: its dates in 2019 and 2027 lie ahead, 2007 and 1980 behind.
const Clock::time_point kSuiteNow = sys_days{2017y / August / 9};

// Cases the original suite had turned off and this jar does not follow, with the reason.
const std::map<std::string, std::string> kKnownDeviations = {
    {"DISABLED_PATH0029", "the request path is compared as sent, percent-encoded (%6F is not 'o'), as browsers do"},
};

// Reads the whole file in binary mode, so its bytes are not changed. It returns nullopt only when
// the file cannot be opened, and every caller takes that to mean the conformance data is absent.
std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One entry of parser.json: the Set-Cookie values received at the origin, where the next request
// goes, and the Cookie header that request must carry.
struct ParserCase {
    std::string name;
    std::vector<std::string> received;
    std::string sentTo;          // absolute URL or path; empty: /cookie-parser-result?NAME
    std::string expectedHeader;  // "" when no Cookie header may be sent
};
void PrintTo(const ParserCase& c, std::ostream* out) { *out << c.name; }

// Returns an empty list when parser.json is missing, which leaves the parameterised suite with no
// cases. Each "sent" cookie becomes name=value, joined with "; " in file order: [{a,1},{b,2}]
// gives "a=1; b=2", and an empty list gives "". A missing "test", "received" or "sent" key makes
// at() throw; only "sent-to" has a default.
std::vector<ParserCase> loadParserCases() {
    auto text = readText(kDataDir / "parser.json");
    if (!text) return {};
    std::vector<ParserCase> cases;
    for (const auto& entry : nlohmann::json::parse(*text)) {
        ParserCase c;
        c.name = entry.at("test").get<std::string>();
        c.received = entry.at("received").get<std::vector<std::string>>();
        c.sentTo = entry.value("sent-to", "");
        for (const auto& cookie : entry.at("sent")) {
            if (!c.expectedHeader.empty()) c.expectedHeader += "; ";
            c.expectedHeader += cookie.at("name").get<std::string>() + "=" + cookie.at("value").get<std::string>();
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Enough URL handling for the suite's URLs: http only, host lower-cased, port and query dropped.
CookieUrl cookieUrl(std::string_view url, std::string_view currentHost) {
    CookieUrl result;
    if (url.starts_with("http://")) {
        url.remove_prefix(7);
        const std::size_t slash = url.find('/');
        std::string_view authority = url.substr(0, slash);
        result.host = authority.substr(0, authority.find(':'));
        for (char& ch : result.host) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
    } else {
        result.host = currentHost;
    }
    // For a bare path, everything before any '?' is kept. An empty result, as from "?q", becomes
    // "/".
    result.path = url.substr(0, url.find('?'));
    if (result.path.empty()) result.path = "/";
    return result;
}

class HttpStateParser : public testing::TestWithParam<ParserCase> {};

// Each case stores the received cookies as if they came from the origin, then asks the jar for the
// header of a second request at the same fixed time.
TEST_P(HttpStateParser, SendsTheExpectedCookieHeader) {
    const ParserCase& c = GetParam();
    // The lookup uses the case's own name, which still begins with DISABLED_; only the gtest
    // display name is renamed below.
    if (auto deviation = kKnownDeviations.find(c.name); deviation != kKnownDeviations.end())
        GTEST_SKIP() << deviation->second;

    CookieJar jar;
    // Gives host "home.example.org" and path "/cookie-parser". A relative sent-to resolves against
    // this host.
    const CookieUrl origin = cookieUrl("http://home.example.org:8888/cookie-parser?x", "");
    jar.storeResponseCookies(origin, c.received, kSuiteNow);
    const CookieUrl next =
        c.sentTo.empty() ? cookieUrl("/cookie-parser-result?x", origin.host) : cookieUrl(c.sentTo, origin.host);
    // An empty expected header means the jar must produce an empty string, that is, send no
    // cookies.
    EXPECT_EQ(jar.cookieHeader(next, kSuiteNow), c.expectedHeader);
}

INSTANTIATE_TEST_SUITE_P(HttpState, HttpStateParser, testing::ValuesIn(loadParserCases()),
                         [](const testing::TestParamInfo<ParserCase>& info) {
    // Run the cases the original suite turned off too, under a name gtest does not skip.
    std::string name = info.param.name;
    // Replaces the nine characters of "DISABLED_", so DISABLED_PATH0029 is shown as
    // OriginallyDisabled_PATH0029 and gtest runs it.
    if (name.starts_with("DISABLED_")) name.replace(0, 9, "OriginallyDisabled_");
    return name;
});
// Needed because loadParserCases returns no cases when the data is absent, and gtest would
// otherwise report the suite as uninstantiated.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HttpStateParser);

TEST(HttpStateData, IsAvailable) {
    // Skips when the data is absent. When parser.json is present it must yield at least one case,
    // so an empty array fails.
    if (!fs::exists(kDataDir / "parser.json")) GTEST_SKIP() << "conformance data not found at " << kDataDir;
    EXPECT_FALSE(loadParserCases().empty());
}

// ---- cookie dates ----

void checkDateFile(const fs::path& file) {
    // GTEST_SKIP returns from this helper only. It has nothing to do afterwards, so the calling
    // test ends as skipped.
    auto text = readText(file);
    if (!text) GTEST_SKIP() << "conformance data not found at " << file;
    // bsd-examples.json opens with a licence in "//" comment lines.
    std::istringstream lines(*text);
    std::string json, line;
    // Only lines whose first two characters are "//" are dropped. A comment indented by spaces
    // would stay and break the JSON parse.
    while (std::getline(lines, line))
        if (!line.starts_with("//")) json += line + "\n";

    int passed = 0, total = 0;
    for (const auto& entry : nlohmann::json::parse(json)) {
        const std::string input = entry.at("test").get<std::string>();
        const auto parsed = parseCookieDate(input);
        // A refused date and a null "expected" both become "(no date)", so one string comparison
        // covers both outcomes.
        const std::string got = parsed ? formatCookieDate(*parsed) : "(no date)";
        const std::string want = entry.at("expected").is_null() ? "(no date)" : entry.at("expected").get<std::string>();
        EXPECT_EQ(got, want) << "input: " << input;
        ++total;
        // The bool adds 1 on a match and 0 otherwise.
        passed += got == want;
    }
    // The tally is printed whether or not any comparison failed, so partial conformance shows in
    // the log.
    std::cout << file.filename().string() << ": " << passed << " of " << total << " dates as expected\n";
}

TEST(CookieDate, MatchesExamples) { checkDateFile(kDataDir / "dates" / "examples.json"); }
TEST(CookieDate, MatchesBsdExamples) { checkDateFile(kDataDir / "dates" / "bsd-examples.json"); }

// 31 February never exists. 2100 is not a leap year (divisible by 100 but not 400), while 2000 is.
// The test also shows that a date in 1600 and an hour of 24 are refused.
TEST(CookieDate, RefusesImpossibleCalendarDates) {
    EXPECT_FALSE(parseCookieDate("Thu, 31 Feb 2022 10:00:00 GMT"));
    EXPECT_FALSE(parseCookieDate("Sat, 29 Feb 2100 10:00:00 GMT"));
    EXPECT_TRUE(parseCookieDate("Tue, 29 Feb 2000 10:00:00 GMT"));
    EXPECT_FALSE(parseCookieDate("Mon, 01 Jan 1600 00:00:00 GMT"));
    EXPECT_FALSE(parseCookieDate("Mon, 01 Jan 2024 24:00:00 GMT"));
}

}  // namespace
}  // namespace zarn::http
