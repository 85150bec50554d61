// Redirects, followed hop by hop, and the cookie jar seen across hops.
#include <gtest/gtest.h>

#include "host/http/cookie_jar.h"
#include "host/http/exchange.h"
#include "tests/unit/http/exchange_helpers.h"
#include "tests/unit/http/loopback_server.h"

namespace zarn::http {
namespace {

using namespace test;

// The prefix is skipped by length, not checked: numberAfter("/chain/10", "/chain/") is 10.
int numberAfter(const std::string& target, const std::string& prefix) {
    return std::stoi(target.substr(prefix.size()));
}

// /redirect/<status> -> /final; /chain/<n> -> /chain/<n-1> ... /chain/0; /login sets a cookie and
// redirects to /after; anything else answers 200 with the method and body it got.
Reply redirectingServer(const ReceivedRequest& request) {
    // /chain/0 falls through to the final 200, which echoes the method and body it got.
    const std::string& target = request.target;
    if (target.starts_with("/redirect/"))
        return respond(numberAfter(target, "/redirect/"), {{"Location", "/final"}}, "moved");
    if (target.starts_with("/chain/")) {
        int left = numberAfter(target, "/chain/");
        // A count of 0 falls through instead of redirecting.
        if (left > 0) return respond(302, {{"Location", "/chain/" + std::to_string(left - 1)}}, "");
    }
    if (target == "/login")
        return respond(
            302,
            {{"Set-Cookie", "session=abc; Path=/"}, {"Set-Cookie", "theme=dark; Path=/after"}, {"Location", "/after"}},
            "");
    if (target == "/later") return respond(200, {{"Set-Cookie", "late=1"}}, "later");
    return respond(200, {}, request.method + " " + request.body);
}

class RedirectTest : public ::testing::Test {
protected:
    PrivateMainContext context;
    LoopbackServer server{redirectingServer};
    std::shared_ptr<CookieJar> jar = std::make_shared<CookieJar>();
    int cookieNotices = 0;
    // The third option is a callback that counts cookie notices, so a test can check that the jar
    // change was reported.
    Transport transport{TransportOptions{TransportConfig{}, jar, [this] { ++cookieNotices; }}};
};

TEST_F(RedirectTest, MethodBodyAndHeadersPerStatus) {
    struct Case {
        int status;
        const char* method;
        bool withBody;
        const char* nextMethod;
        bool bodyRepeated;
    };
    const Case cases[] = {
        {301, "POST", true, "GET", false},       {302, "POST", true, "GET", false},   {303, "PUT", true, "GET", false},
        {303, "DELETE", false, "GET", false},    {303, "HEAD", false, "HEAD", false}, {301, "PUT", true, "PUT", true},
        {302, "GET", false, "GET", false},       {307, "POST", true, "POST", true},   {308, "PUT", true, "PUT", true},
        {307, "DELETE", false, "DELETE", false},
    };
    const std::string body = R"({"symbol":"BTC-USDT"})";
    for (const auto& c : cases) {
        std::string what = std::to_string(c.status) + " " + c.method;
        RequestSpec spec = simpleRequest(server.url("/redirect/" + std::to_string(c.status)), c.method);
        spec.headers = {{"X-Zarn-Ts", "1700000000"},
                        {"X-Zarn-Auth", "5ig"},
                        {"X-Zarn-Key-Id", "zak_1"},
                        {"Content-Type", "application/json"},
                        {"Content-Encoding", "identity"}};
        if (c.withBody) spec.body = body;
        // The server is shared across cases, so each case is checked to add exactly two requests:
        // the redirect and the /final hop.
        std::size_t before = server.requests().size();
        auto outcome = fetch(transport, std::move(spec));
        ASSERT_TRUE(outcome.head) << what << ": " << outcome.head.error().text;
        EXPECT_EQ(outcome.head->status, 200) << what;
        EXPECT_EQ(outcome.head->url, server.url("/final")) << what;

        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2) << what;
        const ReceivedRequest& repeat = requests.back();
        EXPECT_EQ(repeat.target, "/final") << what;
        EXPECT_EQ(repeat.method, c.nextMethod) << what;
        EXPECT_EQ(repeat.body, c.bodyRepeated ? body : "") << what;
        // Content-Type and Content-Encoding stay when the body is repeated or the status is 307 or
        // 308. That covers 307 DELETE, which has no body.
        bool contentKept = c.bodyRepeated || c.status == 307 || c.status == 308;
        EXPECT_EQ(repeat.header("content-type") != nullptr, contentKept) << what;
        EXPECT_EQ(repeat.header("content-encoding") != nullptr, contentKept) << what;
        if (c.bodyRepeated) {
            EXPECT_EQ(*repeat.header("content-length"), std::to_string(body.size())) << what;
        } else if (std::string(c.nextMethod) == "GET") {
            EXPECT_EQ(repeat.header("content-length"), nullptr) << what;
        }
        ASSERT_NE(repeat.header("x-zarn-auth"), nullptr) << what;
        EXPECT_EQ(*repeat.header("x-zarn-auth"), "5ig");
        EXPECT_EQ(*repeat.header("x-zarn-ts"), "1700000000");
        EXPECT_EQ(*repeat.header("x-zarn-key-id"), "zak_1");
        // Origin was never set in spec.headers, so the transport adds it on the repeated hop too.
        EXPECT_EQ(*repeat.header("origin"), "zarn://localhost");
    }
}

// /chain/10 takes ten redirects and eleven requests, ending at /chain/0. /chain/11 requests
// /chain/11 down to /chain/1, eleven more for 22 in all. The redirect to /chain/0 is refused, and
// the error names /chain/1.
TEST_F(RedirectTest, TenRedirectsAreFollowedAndTheEleventhFails) {
    auto ten = fetch(transport, simpleRequest(server.url("/chain/10")));
    ASSERT_TRUE(ten.head) << ten.head.error().text;
    EXPECT_EQ(ten.head->url, server.url("/chain/0"));
    EXPECT_EQ(server.requests().size(), 11u);

    auto eleven = fetch(transport, simpleRequest(server.url("/chain/11")));
    ASSERT_FALSE(eleven.head);
    EXPECT_EQ(eleven.head.error().text, "error following redirect for url (" + server.url("/chain/1") + ")");
    EXPECT_EQ(server.requests().size(), 22u);
}

// With 0, the 302 itself comes back, and its status text is "Found" rather than the server's own
// phrase. With a limit of 2, /chain/2 ends at /chain/0. /chain/3 requests 3, 2 and 1, then fails
// naming /chain/1.
TEST_F(RedirectTest, MaxRedirectionsLimitsOrDisables) {
    RequestSpec none = simpleRequest(server.url("/chain/3"));
    none.maxRedirections = 0;
    auto unfollowed = fetch(transport, std::move(none));
    ASSERT_TRUE(unfollowed.head);
    EXPECT_EQ(unfollowed.head->status, 302);
    EXPECT_EQ(unfollowed.head->statusText, "Found");
    EXPECT_EQ(unfollowed.head->url, server.url("/chain/3"));

    RequestSpec two = simpleRequest(server.url("/chain/2"));
    two.maxRedirections = 2;
    EXPECT_TRUE(fetch(transport, std::move(two)).head);

    RequestSpec three = simpleRequest(server.url("/chain/3"));
    three.maxRedirections = 2;
    auto failed = fetch(transport, std::move(three));
    ASSERT_FALSE(failed.head);
    EXPECT_EQ(failed.head.error().text, "error following redirect for url (" + server.url("/chain/1") + ")");
}

// The 307 crosses to another port: the method and body survive, Host names the new server, and
// X-Zarn-Auth is still sent.
TEST_F(RedirectTest, RedirectToAnotherServerCarriesSignatureAndNewHost) {
    LoopbackServer other(redirectingServer);
    LoopbackServer first([&](const ReceivedRequest&) { return respond(307, {{"Location", other.url("/final")}}, ""); });
    RequestSpec spec = simpleRequest(first.url("/start"), "POST");
    spec.headers = {{"X-Zarn-Auth", "5ig"}};
    spec.body = "payload";
    auto outcome = fetch(transport, std::move(spec));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    EXPECT_EQ(outcome.body, "POST payload");
    auto arrived = other.requests().at(0);
    EXPECT_EQ(*arrived.header("host"), "127.0.0.1:" + std::to_string(other.port()));
    EXPECT_EQ(*arrived.header("x-zarn-auth"), "5ig");
}

// /out takes 1 request, /in/0 takes 2 (/in/0, /out) and /in/3 takes 5 (/in/3 down to /in/0, then
// /out), so 8 in all. Each start is refused at the hop to /landing, so the outside server is never
// even connected to.
TEST_F(RedirectTest, EveryHopPassesTheScopeOfTheFirstUrl) {
    LoopbackServer outside(redirectingServer);
    // /out leaves the scope at once; /in/<n> takes n hops inside it first.
    LoopbackServer inside([&](const ReceivedRequest& request) {
        if (request.target == "/out") return respond(307, {{"Location", outside.url("/landing")}}, "");
        if (request.target.starts_with("/in/")) {
            int left = numberAfter(request.target, "/in/");
            return respond(302, {{"Location", left > 0 ? "/in/" + std::to_string(left - 1) : "/out"}}, "");
        }
        return respond(200, {}, "inside");
    });
    const std::string scopeBase = inside.url("/");
    for (const std::string start : {"/out", "/in/0", "/in/3"}) {
        RequestSpec spec = simpleRequest(inside.url(start), "POST");
        // The scope accepts only URLs that begin with the inside server's base, including its
        // port.
        spec.allowedByScope = [&](const std::string& url) { return url.starts_with(scopeBase); };
        spec.headers = {{"X-Zarn-Auth", "5ig"}};
        spec.body = "secret";
        auto outcome = fetch(transport, std::move(spec));
        ASSERT_FALSE(outcome.head) << start;
        EXPECT_EQ(outcome.head.error().text, "error following redirect for url (" + outside.url("/landing") + ")")
            << start;
    }
    EXPECT_EQ(outside.connectionCount(), 0u);
    EXPECT_EQ(inside.requests().size(), 1u + 2u + 5u);
}

// A Location is read once, by the parser the scope uses, and that reading is what the transport is
// handed. The loopback server stands in as the proxy of every hop, so the request line names the
// place the transport aims for and no name needs resolving.
TEST_F(RedirectTest, EachHopGoesWhereTheScopeLooked) {
    struct Case {
        const char* what;
        std::string location;
        std::string judged;  // the URL the scope saw
        std::string host;
    };
    // Each Location is written in a form parsers can read in different ways. `judged` is the
    // reading the scope saw, and `host` the Host header expected on the hop.
    const std::vector<Case> cases = {
        {"backslash before an at sign", R"(http://evil.example\@good.example/x)", "http://evil.example/@good.example/x",
         "evil.example"},
        {"percent-encoded host", "http://%67ood.example/x", "http://good.example/x", "good.example"},
        {"non-ASCII host", "http://bücher.example/x", "http://xn--bcher-kva.example/x", "xn--bcher-kva.example"},
        {"hexadecimal IPv4 host", "http://0x7f.1:8080/x", "http://127.0.0.1:8080/x", "127.0.0.1:8080"},
    };
    // http://start.example/<n> answers 307 with the Location of case n; every other URL arrives.
    LoopbackServer proxy([&](const ReceivedRequest& request) {
        // Requests through a proxy carry the absolute URL as their target, so the prefix match
        // covers scheme and host.
        const std::string start = "http://start.example/";
        if (request.target.starts_with(start))
            return respond(307, {{"Location", cases.at(numberAfter(request.target, start)).location}}, "");
        return respond(200, {}, "arrived");
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<std::string> judged;
        RequestSpec spec = simpleRequest("http://start.example/" + std::to_string(i), "POST");
        // proxy.url("") is the bare origin of the loopback server, used as the proxy for every
        // hop.
        spec.proxy = ProxySettings{ProxyEntry{proxy.url(""), std::nullopt, ""}, std::nullopt, std::nullopt};
        // The scope is asked twice, once for the start URL and once for the Location, hence the
        // size check of 2.
        spec.allowedByScope = [&judged](const std::string& url) {
            judged.push_back(url);
            return true;
        };
        spec.headers = {{"X-Zarn-Auth", "5ig"}};
        spec.body = "secret";
        auto outcome = fetch(transport, std::move(spec));
        ASSERT_TRUE(outcome.head) << c.what << ": " << outcome.head.error().text;
        EXPECT_EQ(outcome.body, "arrived") << c.what;
        EXPECT_EQ(outcome.head->url, c.judged) << c.what;
        ASSERT_EQ(judged.size(), 2u) << c.what;
        EXPECT_EQ(judged.back(), c.judged) << c.what;

        const ReceivedRequest hop = proxy.requests().back();
        // The hop's request target and Host must match the scope's reading, not the raw Location.
        // The 307 keeps the body, and no Authorization header appears.
        EXPECT_EQ(hop.target, c.judged) << c.what;
        ASSERT_NE(hop.header("host"), nullptr) << c.what;
        EXPECT_EQ(*hop.header("host"), c.host) << c.what;
        EXPECT_EQ(hop.header("authorization"), nullptr) << c.what;
        EXPECT_EQ(hop.body, "secret") << c.what;
    }
}

// Keys go over plain http only to this machine (an SSH tunnel, say); a server there must not be able
// to send the upload on to plain http elsewhere. The loopback server stands in as the proxy of every
// hop, so no name needs resolving and the request line names where each hop was aimed.
TEST_F(RedirectTest, PlainHttpToThisMachineMovesOnInClearTextOnlyWithinIt) {
    struct Case {
        std::string from, location;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8090/", "http://vps.example/keys", false},
        {"http://localhost:8090/", "http://10.0.0.7:8090/keys", false},
        {"http://[::1]:8090/", "http://localhost.example/keys", false},
        {"http://127.0.0.1:8090/", "http://127.example/keys", false},
        {"http://127.0.0.1:8090/", "http://localhost:8091/keys", true},
        {"http://localhost:8090/", "http://127.0.0.2/keys", true},
        {"http://127.0.0.1:8090/", "http://[::1]/keys", true},
        {"http://start.example/", "http://vps.example/keys", true},  // never was on this machine alone
    };
    // <from>upload/<n> answers 307 with the Location of case n; every other URL arrives.
    LoopbackServer proxy([&](const ReceivedRequest& request) {
        // The target is an absolute URL, so "/upload/" is searched for anywhere in it and the
        // index is parsed from there.
        if (auto at = request.target.find("/upload/"); at != std::string::npos)
            return respond(307, {{"Location", cases.at(numberAfter(request.target.substr(at), "/upload/")).location}},
                           "");
        return respond(200, {}, "arrived");
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        RequestSpec spec = simpleRequest(c.from + "upload/" + std::to_string(i), "PUT");
        spec.proxy = ProxySettings{ProxyEntry{proxy.url(""), std::nullopt, ""}, std::nullopt, std::nullopt};
        spec.headers = {{"X-Zarn-Auth", "5ig"}};
        spec.body = R"({"api_secret":"s3cr3t"})";
        // The proxy server is shared across cases, so each case counts its own requests from here.
        const std::size_t before = proxy.requests().size();
        auto outcome = fetch(transport, std::move(spec));
        const std::string what = c.from + " -> " + c.location;
        if (c.followed) {
            ASSERT_TRUE(outcome.head) << what << ": " << outcome.head.error().text;
            EXPECT_EQ(outcome.body, "arrived") << what;
            EXPECT_EQ(proxy.requests().size(), before + 2) << what;
        } else {
            ASSERT_FALSE(outcome.head) << what;
            EXPECT_EQ(outcome.head.error().text, "error following redirect for url (" + c.location + ")") << what;
            // A refused hop leaves only the first request. The error names the Location that was
            // not followed.
            EXPECT_EQ(proxy.requests().size(), before + 1) << what << ": the hop must not be sent";
        }
    }
}

// The caller's Cookie header "forged=1" is not sent: the first request carries no cookie. The
// /after hop gets both cookies set on the /login hop, with the Path=/after one first.
TEST_F(RedirectTest, CookiesSetOnAHopGoToTheNextHopAndLaterRequests) {
    RequestSpec spec = simpleRequest(server.url("/login"), "POST");
    spec.headers = {{"Cookie", "forged=1"}};
    auto outcome = fetch(transport, std::move(spec));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("cookie"), nullptr);
    ASSERT_NE(requests[1].header("cookie"), nullptr);
    EXPECT_EQ(*requests[1].header("cookie"), "theme=dark; session=abc");
    EXPECT_GE(cookieNotices, 1);

    ASSERT_TRUE(fetch(transport, simpleRequest(server.url("/later"))).head);
    // /later does not match Path=/after, so only the session cookie goes.
    EXPECT_EQ(*server.requests().back().header("cookie"), "session=abc");
    ASSERT_TRUE(fetch(transport, simpleRequest(server.url("/again"))).head);
    // late=1 came with no Path from /later, and it is now sent to /again after the session cookie.
    EXPECT_EQ(*server.requests().back().header("cookie"), "session=abc; late=1");
}

}  // namespace
}  // namespace zarn::http
