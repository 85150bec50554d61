// The cookie file: its exact form, the byte-exact round trip across a restart, and refusal of
// anything that is not such a file.
#include <gtest/gtest.h>

#include "host/http/cookie_file.h"
#include "host/http/cookie_jar.h"

namespace zarn::http {
namespace {

using namespace std::chrono;

// A fixed current time, so every expiry is measured against the same instant whatever the real
// clock says.
const Clock::time_point kNow = sys_days{2026y / March / 1} + 12h;

// CookieUrl is {secure, host, path}; http() sets secure to false, https() to true, and the path
// defaults to "/".
CookieUrl http(std::string host, std::string path = "/") { return {false, std::move(host), std::move(path)}; }
CookieUrl https(std::string host, std::string path = "/") { return {true, std::move(host), std::move(path)}; }

// A jar holding one cookie of every kind the file distinguishes.
void fill(CookieJar& jar) {
    // The first call stores a Secure domain cookie with Expires, a host-only session cookie, an
    // HttpOnly cookie with Max-Age and a space, an empty value, a quote left open before a
    // semicolon, and non-ASCII text. The second call adds a cookie for another site.
    jar.storeResponseCookies(
        https("www.example.com", "/dir/page"),
        {"sid=abc; Path=/; Domain=example.com; Secure; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "h=1",
         "tok=x y; HttpOnly; Max-Age=3600; Path=/api", "empty=", "name=\"quoted; still\"", "春节=回家路"},
        kNow);
    jar.storeResponseCookies(http("other.org"), {"o=2; Domain=other.org; Path=/x/"}, kNow);
}

// The path flag is true when a Path attribute was given ("/") and false for the default ("/dir").
// raw_cookie is rewritten, so "httponly" comes back as "HttpOnly", and Expires becomes an RFC 3339
// UTC time.
TEST(CookieFile, WritesTheDocumentedForm) {
    CookieJar jar;
    jar.storeResponseCookies(
        https("www.example.com", "/dir/page"),
        {"sid=abc; Path=/; Domain=example.com; Secure; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "h=1; httponly"}, kNow);
    EXPECT_EQ(jar.toFileText(kNow),
              R"([{"raw_cookie":"sid=abc; Path=/; Domain=example.com; Secure; Expires=Wed, 21 Oct 2026 07:28:00 GMT",)"
              R"("path":["/",true],"domain":{"Suffix":"example.com"},"expires":{"AtUtc":"2026-10-21T07:28:00Z"}},)"
              R"({"raw_cookie":"h=1; HttpOnly","path":["/dir",false],"domain":{"HostOnly":"www.example.com"},)"
              R"("expires":"SessionEnd"}])");
    // An empty jar writes an empty JSON array.
    EXPECT_EQ(CookieJar().toFileText(kNow), "[]");
}

TEST(CookieFile, RoundTripsByteForByteAcrossARestart) {
    CookieJar before;
    fill(before);
    // The written text is the only thing passed to the second jar, as a restarted program would
    // read it.
    const std::string text = before.toFileText(kNow);

    CookieJar after;  // a new program reading the file
    after.loadFileText(text);
    EXPECT_EQ(after.toFileText(kNow), text);
    EXPECT_EQ(after.snapshot(), before.snapshot());
    for (const CookieUrl& url : {https("www.example.com", "/dir/x"), https("www.example.com", "/api/v1"),
                                 http("www.example.com", "/"), http("a.other.org", "/x/y")})
        EXPECT_EQ(after.cookieHeader(url, kNow), before.cookieHeader(url, kNow)) << url.host << url.path;
    // Cookies with path /dir come first, in storing order, and sid with path "/" comes last. tok
    // is left out because its path is /api, and the quoted value stops at the semicolon.
    EXPECT_EQ(after.cookieHeader(https("www.example.com", "/dir/x"), kNow),
              "h=1; empty=; name=\"quoted; 春节=回家路; sid=abc");
}

TEST(CookieFile, LeavesOutExpiredCookies) {
    CookieJar jar;
    fill(jar);
    // Two hours later tok's 3600-second lifetime is over, but sid's Expires has not been reached.
    const std::string later = jar.toFileText(kNow + 2h);
    EXPECT_EQ(later.find("tok="), std::string::npos);  // Max-Age=3600 is over
    EXPECT_NE(later.find("sid="), std::string::npos);

    CookieJar reloaded;
    // The AtUtc time is already past, so the cookie is neither sent nor written back.
    reloaded.loadFileText(R"([{"raw_cookie":"old=1","path":["/",false],"domain":{"HostOnly":"example.com"},)"
                          R"("expires":{"AtUtc":"2020-01-01T00:00:00Z"}}])");
    EXPECT_EQ(reloaded.cookieHeader(http("example.com"), kNow), "");
    EXPECT_EQ(reloaded.toFileText(kNow), "[]");
}

// Path, domain and expiry come from the structured members, so Path=/elsewhere and
// Domain=other.com in raw_cookie are ignored.
TEST(CookieFile, TakesTheStructuredMembersOverTheRawCookie) {
    CookieJar jar;
    jar.loadFileText(R"([{"raw_cookie":"a=1; Path=/elsewhere; Domain=other.com; Secure",)"
                     R"("path":["/here",true],"domain":{"Suffix":"example.com"},"expires":"SessionEnd"}])");
    EXPECT_EQ(jar.cookieHeader(https("www.example.com", "/here/x"), kNow), "a=1");
    EXPECT_EQ(jar.cookieHeader(http("www.example.com", "/here/x"), kNow), "");  // Secure comes from raw_cookie
}

// The "NotPresent" and "Empty" elements are skipped without rejecting the file, unlike the broken
// files below, where one bad element empties the jar.
TEST(CookieFile, SkipsCookiesWithoutADomainButKeepsTheRest) {
    CookieJar jar;
    jar.loadFileText(R"([{"raw_cookie":"a=1","path":["/",false],"domain":"NotPresent","expires":"SessionEnd"},)"
                     R"({"raw_cookie":"b=2","path":["/",false],"domain":"Empty","expires":"SessionEnd"},)"
                     R"({"raw_cookie":"c=3","path":["/",false],"domain":{"HostOnly":"example.com"},)"
                     R"("expires":"SessionEnd"}])");
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow), "c=3");
}

// Suffix cookies whose domain is a public suffix (co.uk., com) are dropped, while a host-only
// cookie on co.uk. is kept and sent only to that exact host.
TEST(CookieFile, LeavesOutDomainCookiesOfAPublicSuffix) {
    CookieJar jar;
    jar.loadFileText(
        R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"Suffix":"co.uk."},"expires":"SessionEnd"},)"
        R"({"raw_cookie":"b=2","path":["/",false],"domain":{"Suffix":"com"},"expires":"SessionEnd"},)"
        R"({"raw_cookie":"c=3","path":["/",false],"domain":{"Suffix":"example.co.uk."},)"
        R"("expires":"SessionEnd"},)"
        R"({"raw_cookie":"d=4","path":["/",false],"domain":{"HostOnly":"co.uk."},"expires":"SessionEnd"}])");
    EXPECT_EQ(jar.cookieHeader(http("other.co.uk."), kNow), "");
    EXPECT_EQ(jar.cookieHeader(http("other.com"), kNow), "");
    EXPECT_EQ(jar.cookieHeader(http("shop.example.co.uk."), kNow), "c=3");
    EXPECT_EQ(jar.cookieHeader(http("co.uk."), kNow), "d=4");
}

struct BrokenFile {
    const char* label;
    std::string text;
};
// Lets gtest print the label instead of the raw file bytes.
void PrintTo(const BrokenFile& c, std::ostream* out) { *out << c.label; }

// Each argument is a JSON fragment inserted verbatim, so string values must carry their own
// quotes.
std::string element(std::string raw, std::string path, std::string domain, std::string expires) {
    return R"({"raw_cookie":)" + raw + R"(,"path":)" + path + R"(,"domain":)" + domain + R"(,"expires":)" + expires +
           "}";
}
// The smallest element the loader accepts, reused inside the broken and good files.
const std::string kGood = element(R"("a=1")", R"(["/",false])", R"({"HostOnly":"example.com"})", R"("SessionEnd")");

class BrokenFiles : public testing::TestWithParam<BrokenFile> {};

// The jar is filled first, so an empty result shows that a rejected file clears old cookies rather
// than keeping them.
TEST_P(BrokenFiles, LeaveTheJarEmpty) {
    CookieJar jar;
    fill(jar);
    jar.loadFileText(GetParam().text);
    EXPECT_TRUE(jar.snapshot().empty());
    EXPECT_EQ(jar.toFileText(kNow), "[]");
}

// GoodThenBad shows a single bad element rejects the whole file. The name generator uses each
// label as the test name, so labels must stay letters and digits.
INSTANTIATE_TEST_SUITE_P(
    CookieFile, BrokenFiles,
    testing::Values(
        BrokenFile{"Empty", ""}, BrokenFile{"Blank", " \n"}, BrokenFile{"NotJson", "cookies: a=1"},
        BrokenFile{"Truncated", "[" + kGood}, BrokenFile{"Object", "{}"}, BrokenFile{"Null", "null"},
        BrokenFile{"NumberElement", "[1]"},
        BrokenFile{"InvalidUtf8InString",
                   "[" +
                       element("\"a=\xc3\x28\"", R"(["/",false])", R"({"HostOnly":"example.com"})", R"("SessionEnd")") +
                       "]"},
        BrokenFile{"InvalidUtf8OutsideString", "[" + kGood + "]\xff"},
        BrokenFile{"MissingExpires", R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"HostOnly":"x.com"}}])"},
        BrokenFile{"RawCookieWithoutEquals",
                   "[" + element(R"("a")", R"(["/",false])", R"({"HostOnly":"x.com"})", R"("SessionEnd")") + "]"},
        BrokenFile{"RawCookieNotText",
                   "[" + element("7", R"(["/",false])", R"({"HostOnly":"x.com"})", R"("SessionEnd")") + "]"},
        BrokenFile{"PathNotPair",
                   "[" + element(R"("a=1")", R"(["/"])", R"({"HostOnly":"x.com"})", R"("SessionEnd")") + "]"},
        BrokenFile{"PathFlagNotBoolean",
                   "[" + element(R"("a=1")", R"(["/",1])", R"({"HostOnly":"x.com"})", R"("SessionEnd")") + "]"},
        BrokenFile{"RelativePath",
                   "[" + element(R"("a=1")", R"(["x",false])", R"({"HostOnly":"x.com"})", R"("SessionEnd")") + "]"},
        BrokenFile{"UnknownDomainForm",
                   "[" + element(R"("a=1")", R"(["/",false])", R"({"Host":"x.com"})", R"("SessionEnd")") + "]"},
        BrokenFile{
            "TwoDomainMembers",
            "[" + element(R"("a=1")", R"(["/",false])", R"({"HostOnly":"x.com","Suffix":"x.com"})", R"("SessionEnd")") +
                "]"},
        BrokenFile{"EmptyHost",
                   "[" + element(R"("a=1")", R"(["/",false])", R"({"HostOnly":""})", R"("SessionEnd")") + "]"},
        BrokenFile{"BadDate", "[" +
                                  element(R"("a=1")", R"(["/",false])", R"({"HostOnly":"x.com"})",
                                          R"({"AtUtc":"2026-02-30T00:00:00Z"})") +
                                  "]"},
        BrokenFile{"UnknownExpiresText",
                   "[" + element(R"("a=1")", R"(["/",false])", R"({"HostOnly":"x.com"})", R"("Never")") + "]"},
        BrokenFile{"GoodThenBad", "[" + kGood + ",{}]"}),
    [](const testing::TestParamInfo<BrokenFile>& info) { return info.param.label; });

// A good file replaces everything fill() stored and writes back byte for byte.
TEST(CookieFile, LoadsAGoodFileIntoAFilledJarReplacingEverything) {
    CookieJar jar;
    fill(jar);
    jar.loadFileText("[" + kGood + "]");
    ASSERT_EQ(jar.snapshot().size(), 1u);
    EXPECT_EQ(jar.toFileText(kNow), "[" + kGood + "]");
}

// Offsets are taken off: 09:28+02:00 and 02:58-04:30 are both 07:28Z. The .75 fraction is dropped,
// and formatting always gives the Z form without a fraction. Refused are a missing time or
// seconds, a missing offset, month 13, hour 24, a space separator, an empty fraction and a
// trailing space.
TEST(Rfc3339, ReadsOffsetsFractionsAndLowerCase) {
    const UtcSeconds expected = sys_days{2026y / October / 21} + 7h + 28min;
    EXPECT_EQ(parseRfc3339("2026-10-21T07:28:00Z"), expected);
    EXPECT_EQ(parseRfc3339("2026-10-21t09:28:00.75+02:00"), expected);
    EXPECT_EQ(parseRfc3339("2026-10-21T02:58:00-04:30"), expected);
    EXPECT_EQ(formatRfc3339(expected), "2026-10-21T07:28:00Z");
    for (const char* bad :
         {"", "2026-10-21", "2026-10-21T07:28Z", "2026-10-21T07:28:00", "2026-13-01T00:00:00Z", "2026-10-21T24:00:00Z",
          "2026-10-21 07:28:00Z", "2026-10-21T07:28:00.Z", "2026-10-21T07:28:00Z "})
        EXPECT_FALSE(parseRfc3339(bad)) << bad;
}

}  // namespace
}  // namespace zarn::http
