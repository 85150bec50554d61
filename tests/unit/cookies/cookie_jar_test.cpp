// Storage rules of the jar beyond what the http-state cases reach: public suffixes, host-only and
// domain cookies, Secure, lifetimes, replacement and order.
#include <gtest/gtest.h>

#include "host/http/cookie_jar.h"

namespace zarn::http {
namespace {

using namespace std::chrono;

// The same fixed current time as the cookie file tests, so lifetimes are measured from one
// instant.
const Clock::time_point kNow = sys_days{2026y / March / 1} + 12h;

// CookieUrl is {secure, host, path}; only https() sets secure, which decides whether Secure
// cookies are sent.
CookieUrl http(std::string host, std::string path = "/") { return {false, std::move(host), std::move(path)}; }
CookieUrl https(std::string host, std::string path = "/") { return {true, std::move(host), std::move(path)}; }

// Each case sets one cookie from `fromHost` over http and expects `expected` as the Cookie header
// sent to `sentTo`.
struct DomainCase {
    const char* label;
    const char* fromHost;
    const char* setCookie;
    const char* sentTo;
    const char* expected;  // Cookie header at `sentTo`
};
void PrintTo(const DomainCase& c, std::ostream* out) { *out << c.label; }

class DomainRules : public testing::TestWithParam<DomainCase> {};

TEST_P(DomainRules, DecideWhereACookieGoes) {
    const DomainCase& c = GetParam();
    CookieJar jar;
    jar.storeResponseCookies(http(c.fromHost), {c.setCookie}, kNow);
    EXPECT_EQ(jar.cookieHeader(http(c.sentTo), kNow), c.expected);
}

// Public suffixes, including private ones like github.io, are refused as Domain, and a trailing
// dot does not get round this. A Domain equal to a suffix host's own name turns the cookie
// host-only. An IP address only matches itself.
INSTANTIATE_TEST_SUITE_P(
    Cookies, DomainRules,
    testing::Values(
        DomainCase{"TopLevelSuffixRefused", "www.example.com", "a=1; Domain=com", "www.example.com", ""},
        DomainCase{"SecondLevelSuffixRefused", "www.example.co.uk", "a=1; Domain=co.uk", "www.example.co.uk", ""},
        DomainCase{"PrivateSuffixRefused", "user.github.io", "a=1; Domain=github.io", "user.github.io", ""},
        DomainCase{"RegistrableDomainAccepted", "www.example.co.uk", "a=1; Domain=example.co.uk", "shop.example.co.uk",
                   "a=1"},
        DomainCase{"SuffixAsOwnHostIsHostOnly", "co.uk", "a=1; Domain=co.uk", "co.uk", "a=1"},
        DomainCase{"SuffixAsOwnHostNotSentBelow", "co.uk", "a=1; Domain=co.uk", "example.co.uk", ""},
        DomainCase{"SingleLabelHostKeepsItsCookie", "localhost", "a=1; Domain=localhost", "localhost", "a=1"},
        DomainCase{"HostOnlyNotSentToSubdomain", "example.com", "a=1", "www.example.com", ""},
        DomainCase{"HostOnlySentToSameHost", "example.com", "a=1", "example.com", "a=1"},
        DomainCase{"DomainCookieSentToSubdomain", "example.com", "a=1; Domain=example.com", "www.example.com", "a=1"},
        DomainCase{"DomainCookieNotSentToLookalike", "example.com", "a=1; Domain=example.com", "badexample.com", ""},
        DomainCase{"ForeignDomainRefused", "example.com", "a=1; Domain=other.com", "other.com", ""},
        DomainCase{"ParentCanNotSetForChild", "example.com", "a=1; Domain=www.example.com", "www.example.com", ""},
        DomainCase{"IpAddressNeverSuffixMatched", "10.0.0.1", "a=1; Domain=0.0.1", "10.0.0.1", ""},
        DomainCase{"IpAddressItselfAccepted", "10.0.0.1", "a=1; Domain=10.0.0.1", "10.0.0.1", "a=1"},
        // A host written with a trailing dot ("example.co.uk.") is the same host; its Domain
        // attribute must not reach a whole public suffix that way.
        DomainCase{"TrailingDotTopLevelSuffixRefused", "www.example.com.", "a=1; Domain=com.", "other.com.", ""},
        DomainCase{"TrailingDotSecondLevelSuffixRefused", "www.example.co.uk.", "a=1; Domain=co.uk.", "other.co.uk.",
                   ""},
        DomainCase{"TrailingDotPrivateSuffixRefused", "user.github.io.", "a=1; Domain=.github.io.", "evil.github.io.",
                   ""},
        DomainCase{"TrailingDotsSuffixRefused", "www.example.co.uk..", "a=1; Domain=co.uk..", "other.co.uk..", ""},
        DomainCase{"BareDotsRefused", "www.example.com.", "a=1; Domain=..", "other.com.", ""},
        DomainCase{"TrailingDotRegistrableDomainAccepted", "www.example.co.uk.", "a=1; Domain=example.co.uk.",
                   "shop.example.co.uk.", "a=1"},
        DomainCase{"TrailingDotSuffixAsOwnHostIsHostOnly", "co.uk.", "a=1; Domain=co.uk.", "co.uk.", "a=1"},
        DomainCase{"TrailingDotSuffixAsOwnHostNotSentBelow", "co.uk.", "a=1; Domain=co.uk.", "example.co.uk.", ""}),
    [](const testing::TestParamInfo<DomainCase>& info) { return info.param.label; });

// Snapshot order follows storing order. Both cookies record the bare domain "example.com", and
// only hostOnly tells them apart, which keeps h=1 from reaching the subdomain.
TEST(CookieJar, StoresHostOnlyAndDomainCookiesApart) {
    CookieJar jar;
    jar.storeResponseCookies(http("example.com"), {"h=1", "d=2; Domain=example.com"}, kNow);
    const auto cookies = jar.snapshot();
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_TRUE(cookies[0].hostOnly);
    EXPECT_EQ(cookies[0].domain, "example.com");
    EXPECT_FALSE(cookies[1].hostOnly);
    EXPECT_EQ(cookies[1].domain, "example.com");
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow), "h=1; d=2");
    EXPECT_EQ(jar.cookieHeader(http("a.example.com"), kNow), "d=2");
}

// Secure cookies go only to https; the plain cookie goes to both.
TEST(CookieJar, SendsSecureCookiesOnlyOverHttps) {
    CookieJar jar;
    jar.storeResponseCookies(https("example.com"), {"s=1; Secure", "p=2"}, kNow);
    EXPECT_EQ(jar.cookieHeader(https("example.com"), kNow), "s=1; p=2");
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow), "p=2");
}

// a is deleted by Max-Age=0 despite a future Expires. b lives 60 s despite a past Expires, so it
// is gone at 61 s whatever the attribute order.
TEST(CookieJar, MaxAgeWinsOverExpiresInEitherOrder) {
    CookieJar jar;
    jar.storeResponseCookies(http("example.com"),
                             {"a=1; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
                              "b=2; Expires=Thu, 01 Jan 2015 00:00:00 GMT; Max-Age=60"},
                             kNow);
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow), "b=2");
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow + 61s), "");
}

// storeResponseCookies returns true only when the jar changed. Deleting a missing cookie, storing
// an identical one again, and a line without '=' all return false.
TEST(CookieJar, ExpiryInThePastDeletesTheStoredCookie) {
    CookieJar jar;
    EXPECT_TRUE(jar.storeResponseCookies(http("example.com"), {"a=1; Path=/", "b=2"}, kNow));
    EXPECT_TRUE(
        jar.storeResponseCookies(http("example.com"), {"a=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, kNow));
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow), "b=2");
    // Deleting what is not there, or setting what is there already, changes nothing.
    EXPECT_FALSE(jar.storeResponseCookies(http("example.com"), {"a=gone; Max-Age=-1"}, kNow));
    EXPECT_FALSE(jar.storeResponseCookies(http("example.com"), {"b=2"}, kNow + 5s));
    EXPECT_FALSE(jar.storeResponseCookies(http("example.com"), {"no-equals-sign"}, kNow));
}

// Neither call deletes anything: the first has the wrong path, and the second uses "A", because
// names match with case. The third gets the default path /app and the same domain, so it deletes
// a.
TEST(CookieJar, DeletionMustNameTheSameNameDomainAndPath) {
    CookieJar jar;
    const CookieUrl page = http("example.com", "/app/page");
    jar.storeResponseCookies(page, {"a=1; Path=/app"}, kNow);
    EXPECT_FALSE(jar.storeResponseCookies(page, {"a=1; Path=/; Max-Age=0", "A=1; Path=/app; Max-Age=0"}, kNow));
    EXPECT_EQ(jar.cookieHeader(page, kNow), "a=1");
    // Default path /app and the same domain: the host-only flag plays no part in the match.
    EXPECT_TRUE(jar.storeResponseCookies(page, {"a=1; Domain=example.com; Max-Age=0"}, kNow));
    EXPECT_EQ(jar.cookieHeader(page, kNow), "");
}

// With Max-Age=10 the cookie is still sent at 9 s but not at exactly 10 s, so it counts as expired
// at that instant.
TEST(CookieJar, SessionAndPersistentCookiesLiveAsLongAsTheyShould) {
    CookieJar jar;
    jar.storeResponseCookies(http("example.com"), {"session=1", "short=2; Max-Age=10"}, kNow);
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow + 9s), "session=1; short=2");
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow + 10s), "session=1");
}

// deep has the longest path, so it comes first. first and second share "/" and follow creation
// order; replacing first later keeps its original place ahead of second.
TEST(CookieJar, OrdersByPathLengthThenCreationAndReplacementKeepsItsPlace) {
    CookieJar jar;
    const CookieUrl url = http("example.com", "/a/b/c");
    jar.storeResponseCookies(url, {"first=1; Path=/", "deep=2; Path=/a/b", "second=3; Path=/"}, kNow);
    jar.storeResponseCookies(url, {"first=new; Path=/"}, kNow + 1s);
    EXPECT_EQ(jar.cookieHeader(url, kNow + 2s), "deep=2; first=new; second=3");
}

// The default path from /docs/guide/page is /docs/guide, and Path=nonsense falls back to it
// because it lacks a leading '/'. /docs/guidebook fails the path match, and /docs is shorter than
// the cookie path.
TEST(CookieJar, DefaultPathIsTheDirectoryOfTheRequest) {
    CookieJar jar;
    jar.storeResponseCookies(http("example.com", "/docs/guide/page"), {"a=1", "b=2; Path=nonsense"}, kNow);
    EXPECT_EQ(jar.cookieHeader(http("example.com", "/docs/guide/other"), kNow), "a=1; b=2");
    EXPECT_EQ(jar.cookieHeader(http("example.com", "/docs/guidebook"), kNow), "");
    EXPECT_EQ(jar.cookieHeader(http("example.com", "/docs"), kNow), "");
}

TEST(CookieJar, RefusesTextsItCouldNotSendOrWriteBack) {
    CookieJar jar;
    // Invalid UTF-8, a control byte and an empty name are each refused, so nothing is stored and
    // the call returns false.
    EXPECT_FALSE(jar.storeResponseCookies(http("example.com"), {"bad=\xff\xfe", "ctl=a\x01z", "=nameless"}, kNow));
    // A line ends at CR, LF or NUL: nothing behind it can become part of the cookie.
    jar.storeResponseCookies(http("example.com"),
                             {std::string("cut=ok\r\nSet-Cookie: x=1", 23), std::string("nul=ok\0; Domain=com", 19)},
                             kNow);
    // The explicit lengths 23 and 19 keep the bytes after the CR and the NUL in the strings. The
    // cookies stop at those bytes, so Domain=com is never seen and nul=ok stays host-only.
    EXPECT_EQ(jar.cookieHeader(http("example.com"), kNow), "cut=ok; nul=ok");
}

// Storing kMaxCookiesPerDomain + 5 cookies drops the five oldest, c0 to c4, so c5 is first and
// c(kMax+4) last.
TEST(CookieJar, BoundsCookiesPerDomainDroppingTheOldest) {
    CookieJar jar;
    std::vector<std::string> many;
    for (std::size_t i = 0; i < kMaxCookiesPerDomain + 5; ++i) many.push_back("c" + std::to_string(i) + "=1");
    jar.storeResponseCookies(http("example.com"), many, kNow);
    const auto cookies = jar.snapshot();
    ASSERT_EQ(cookies.size(), kMaxCookiesPerDomain);
    EXPECT_EQ(cookies.front().name, "c5");
    EXPECT_EQ(cookies.back().name, "c" + std::to_string(kMaxCookiesPerDomain + 4));
}

// The first argument is the request path and the second the cookie path. A match needs an exact
// equal, or a prefix that ends at '/' in either path; case counts.
TEST(CookieRules, PathMatch) {
    EXPECT_TRUE(pathMatches("/a/b", "/a/b"));
    EXPECT_TRUE(pathMatches("/a/b", "/a"));
    EXPECT_TRUE(pathMatches("/a/b", "/a/"));
    EXPECT_TRUE(pathMatches("/a/b", "/"));
    EXPECT_FALSE(pathMatches("/ab", "/a"));
    EXPECT_FALSE(pathMatches("/a", "/a/"));
    EXPECT_FALSE(pathMatches("/A", "/a"));
}

// Empty paths, paths without a leading '/', and paths with one segment give "/". Otherwise the
// result is everything before the last '/', so "/dir/sub/" gives "/dir/sub".
TEST(CookieRules, DefaultPath) {
    EXPECT_EQ(defaultCookiePath(""), "/");
    EXPECT_EQ(defaultCookiePath("relative/x"), "/");
    EXPECT_EQ(defaultCookiePath("/"), "/");
    EXPECT_EQ(defaultCookiePath("/page"), "/");
    EXPECT_EQ(defaultCookiePath("/dir/page"), "/dir");
    EXPECT_EQ(defaultCookiePath("/dir/sub/"), "/dir/sub");
}

}  // namespace
}  // namespace zarn::http
