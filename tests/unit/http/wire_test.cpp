// What goes over the wire and what comes back, against a raw loopback server that records every
// request byte for byte.
#include <gtest/gtest.h>

#include "host/http/exchange.h"
#include "tests/unit/http/exchange_helpers.h"
#include "tests/unit/http/loopback_server.h"
#include "tests/unit/http/test_servers.h"

namespace zarn::http {
namespace {

using namespace test;

// Members are built in declaration order, so the context exists before the server and transport
// and is destroyed after them. Each test gets a fresh server, so its request list starts empty.
class WireTest : public ::testing::Test {
protected:
    PrivateMainContext context;
    LoopbackServer server{[](const ReceivedRequest&) { return respond(200, {}, "ok"); }};
    Transport transport{TransportOptions{}};

    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // curl writes the name of the HTTP/1.1 Host line itself (its value is ours, from the URL);
    // every other name goes out lower case. Over HTTP/2 the host is the :authority.
    std::string hostLine() const { return "Host: " + host() + "\r\n"; }

    // Uses EXPECT, because ASSERT cannot return a value. When nothing arrived, it returns an empty
    // request instead of reading front() of an empty vector.
    ReceivedRequest onlyRequest() const {
        auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? ReceivedRequest{} : requests.front();
    }
};

// The caller's headers go out first, in their given order and lower-cased, followed by the
// transport's origin, user-agent and accept defaults.
TEST_F(WireTest, SignedGetGoesOutExactly) {
    RequestSpec spec = simpleRequest(server.url("/api/me?x=1"));
    spec.headers = {{"X-Zarn-Ts", "1700000000"}, {"X-Zarn-Auth", "5ig"}, {"X-Zarn-Key-Id", "zak_1"}};
    auto outcome = fetch(transport, std::move(spec));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    EXPECT_EQ(onlyRequest().raw, std::string("GET /api/me?x=1 HTTP/1.1\r\n") + hostLine() +
                                     "x-zarn-ts: 1700000000\r\n"
                                     "x-zarn-auth: 5ig\r\n"
                                     "x-zarn-key-id: zak_1\r\n"
                                     "origin: zarn://localhost\r\n"
                                     "user-agent: zarn-client/0.1.0\r\n"
                                     "accept: */*\r\n"
                                     "\r\n");
}

// content-length 11 is the byte count of {"bid":1.5}, and it is placed after the default headers.
TEST_F(WireTest, PostWithBodyStatesItsLength) {
    RequestSpec spec = simpleRequest(server.url("/api/evaluate"), "POST");
    spec.headers = {{"Content-Type", "application/json"}};
    spec.body = R"({"bid":1.5})";
    ASSERT_TRUE(fetch(transport, std::move(spec)).head);
    EXPECT_EQ(onlyRequest().raw, std::string("POST /api/evaluate HTTP/1.1\r\n") + hostLine() +
                                     "content-type: application/json\r\n"
                                     "origin: zarn://localhost\r\n"
                                     "user-agent: zarn-client/0.1.0\r\n"
                                     "accept: */*\r\n"
                                     "content-length: 11\r\n"
                                     "\r\n"
                                     R"({"bid":1.5})");
}

// POST and PUT without a body state a length of 0; DELETE, GET and PATCH send no content-length.
// The server keeps every request across iterations, so each check reads back().
TEST_F(WireTest, BodilessMethodsAndContentLength) {
    struct Case {
        const char* method;
        const char* contentLength;  // nullptr: no such header
    };
    for (const Case& c :
         {Case{"POST", "0"}, Case{"PUT", "0"}, Case{"DELETE", nullptr}, Case{"GET", nullptr}, Case{"PATCH", nullptr}}) {
        ASSERT_TRUE(fetch(transport, simpleRequest(server.url("/m"), c.method)).head) << c.method;
        auto request = server.requests().back();
        EXPECT_EQ(request.method, c.method);
        const std::string* length = request.header("content-length");
        if (c.contentLength) {
            ASSERT_TRUE(length) << c.method;
            EXPECT_EQ(*length, c.contentLength);
        } else {
            EXPECT_EQ(length, nullptr) << c.method;
        }
        EXPECT_EQ(request.header("content-type"), nullptr) << c.method;
        EXPECT_TRUE(request.body.empty());
    }
}

// The single 'A' at offset 12345 makes a shifted or dropped segment show in the comparison, which
// a uniform body would hide. The body must go with a plain content-length, neither chunked nor
// awaiting 100-continue.
TEST_F(WireTest, LargeBodyGoesWithoutExpectContinue) {
    std::string body(3 * 1024 * 1024, 'z');
    body[12345] = 'A';
    RequestSpec spec = simpleRequest(server.url("/upload"), "PUT");
    spec.body = body;
    ASSERT_TRUE(fetch(transport, std::move(spec)).head);
    auto request = onlyRequest();
    EXPECT_EQ(request.header("expect"), nullptr);
    EXPECT_EQ(request.header("transfer-encoding"), nullptr);
    EXPECT_EQ(*request.header("content-length"), std::to_string(body.size()));
    EXPECT_TRUE(request.body == body);
}

// Every name carries the value "forged", so one absent substring in the raw request proves that
// all 21 were dropped. host and origin still carry the transport's own values, and accept-encoding
// and cookie are absent altogether.
TEST_F(WireTest, ForbiddenDocumentHeadersNeverReachTheServer) {
    RequestSpec spec = simpleRequest(server.url("/"));
    for (const char* name : {"Accept-Charset",
                             "Accept-Encoding",
                             "Access-Control-Request-Headers",
                             "Access-Control-Request-Method",
                             "Connection",
                             "Content-Length",
                             "Cookie",
                             "Date",
                             "DNT",
                             "Expect",
                             "Host",
                             "Origin",
                             "Referer",
                             "Set-Cookie",
                             "TE",
                             "Trailer",
                             "Transfer-Encoding",
                             "Upgrade",
                             "Via",
                             "Proxy-Authorization",
                             "Sec-Fetch-Site"})
        spec.headers.push_back({name, "forged"});
    auto outcome = fetch(transport, std::move(spec));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    auto request = onlyRequest();
    EXPECT_EQ(request.raw.find("forged"), std::string::npos) << request.raw;
    EXPECT_EQ(*request.header("host"), host());
    EXPECT_EQ(*request.header("origin"), "zarn://localhost");
    EXPECT_EQ(request.header("accept-encoding"), nullptr);
    EXPECT_EQ(request.header("cookie"), nullptr);
}

TEST_F(WireTest, RangeAsksForIdentityEncoding) {
    RequestSpec spec = simpleRequest(server.url("/r"));
    spec.headers = {{"Range", "bytes=0-9"}, {"Accept", "text/plain"}, {"User-Agent", "custom/1"}};
    spec.origin = "https://app.example";
    ASSERT_TRUE(fetch(transport, std::move(spec)).head);
    auto request = onlyRequest();
    EXPECT_EQ(*request.header("accept-encoding"), "identity");
    EXPECT_EQ(*request.header("range"), "bytes=0-9");
    EXPECT_EQ(*request.header("accept"), "text/plain");
    EXPECT_EQ(*request.header("user-agent"), "custom/1");
    EXPECT_EQ(*request.header("origin"), "https://app.example");
    EXPECT_EQ(request.raw.find("*/*"), std::string::npos);
}

// The content-encoding says gzip, yet the body must come back byte for byte, undecoded. Headers
// are lower-cased and kept in the server's order, followed by content-length and connection, which
// the test did not pass to respond.
TEST(WireResponse, HeadAndBodyArriveAsSent) {
    PrivateMainContext context;
    const std::string gzipLooking("\x1f\x8b\x08\x00 not really compressed", 30);
    LoopbackServer server([&](const ReceivedRequest&) {
        return respond(404,
                       {{"Content-Type", "application/json"},
                        {"X-Custom", "A"},
                        {"Content-Encoding", "gzip"},
                        {"Set-Cookie", "s=1"}},
                       gzipLooking);
    });
    Transport transport{TransportOptions{}};
    auto outcome = fetch(transport, simpleRequest(server.url("/missing")));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    EXPECT_EQ(outcome.head->status, 404);
    EXPECT_EQ(outcome.head->statusText, "Not Found");
    EXPECT_EQ(outcome.head->url, server.url("/missing"));
    EXPECT_EQ(outcome.head->protocol, "HTTP/1.1");
    HeaderList expected = {{"content-type", "application/json"},
                           {"x-custom", "A"},
                           {"content-encoding", "gzip"},
                           {"set-cookie", "s=1"},
                           {"content-length", "30"},
                           {"connection", "close"}};
    EXPECT_EQ(outcome.head->headers, expected);
    EXPECT_EQ(outcome.body, gzipLooking);
}

// 299 has no standard reason phrase, so statusText is empty rather than made up.
TEST(WireResponse, StatusWithoutStandardPhraseHasEmptyText) {
    PrivateMainContext context;
    LoopbackServer server([](const ReceivedRequest&) { return respond(299, {}, ""); });
    Transport transport{TransportOptions{}};
    auto outcome = fetch(transport, simpleRequest(server.url("/")));
    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(outcome.head->status, 299);
    EXPECT_EQ(outcome.head->statusText, "");
    EXPECT_EQ(outcome.body, "");
}

// Three failures before any head: a connection closed at once, a header value with the non-ASCII
// byte 0xE9, and a port nothing listens on. Each yields the same text, naming its URL.
TEST(WireResponse, FailuresBeforeTheHeadNameTheUrl) {
    PrivateMainContext context;
    Transport transport{TransportOptions{}};
    LoopbackServer closing([](const ReceivedRequest&) { return closeAtOnce(); });
    LoopbackServer latin1([](const ReceivedRequest&) {
        return Reply{Reply::Kind::Send, "HTTP/1.1 200 OK\r\nX-Name: caf\xe9\r\nContent-Length: 0\r\n\r\n"};
    });
    const std::string unused = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/api/health";
    for (const std::string& url : {closing.url("/closed"), latin1.url("/latin1"), unused}) {
        auto outcome = fetch(transport, simpleRequest(url));
        ASSERT_FALSE(outcome.head) << url;
        EXPECT_EQ(outcome.head.error().text, "error sending request for url (" + url + ")");
    }
}

// The data URL never reaches the network. The test expects its base64 payload as the body, with
// the media type as the only header. A data URL without a comma fails like a send error.
TEST(WireResponse, DataUrlsAreAnsweredLocally) {
    PrivateMainContext context;
    Transport transport{TransportOptions{}};
    RequestSpec spec = simpleRequest("data:application/json;base64,eyJvayI6dHJ1ZX0=");
    spec.allowedByScope = nullptr;
    auto outcome = fetch(transport, std::move(spec));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    EXPECT_EQ(outcome.head->status, 200);
    EXPECT_EQ(outcome.head->statusText, "OK");
    EXPECT_EQ(outcome.head->headers, (HeaderList{{"content-type", "application/json"}}));
    EXPECT_EQ(outcome.body, R"({"ok":true})");

    auto broken = fetch(transport, simpleRequest("data:no-comma"));
    ASSERT_FALSE(broken.head);
    EXPECT_EQ(broken.head.error().text, "error sending request for url (data:no-comma)");
}

}  // namespace
}  // namespace zarn::http
