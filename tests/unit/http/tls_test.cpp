// TLS against a real nginx speaking HTTP/2, with certificates made for the test run. The test
// authority is trusted only through the transport's test-only extra root.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "host/http/cookie_jar.h"
#include "host/http/exchange.h"
#include "tests/unit/http/exchange_helpers.h"
#include "tests/unit/http/loopback_server.h"
#include "tests/unit/http/test_servers.h"

namespace zarn::http {
namespace {

using namespace test;

// Byte i is (i * 31 + i / 4096) & 0xff. The i * 31 part repeats every 256 bytes, so without the i
// / 4096 term every 4 KiB block would be identical. With it, block k is shifted by k, so a block
// delivered at the wrong offset or twice no longer matches: byte 0 is 0, but byte 4096 is (126976
// + 1) & 0xff = 1.
std::string patternedBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 4096) & 0xff);
    return body;
}

class TlsTest : public ::testing::Test {
protected:
    // The certificates and nginx are made once for the whole suite. big.bin is written before
    // nginx is constructed. Its size, 3 MiB + 5 = 3145733 bytes, is not a multiple of the 16 KiB
    // buffer used later. nginx is constructed even when the PKI failed; SetUp then skips each
    // test.
    static void SetUpTestSuite() {
        pki_ = new TestPki;
        makeTestPki(*pki_);
        if (pki_->ok) {
            g_mkdir_with_parents(pki_->dir.file("www").c_str(), 0700);
            writeFile(pki_->dir.file("www/big.bin"), patternedBody(3 * 1024 * 1024 + 5));
        }
        nginx_ = new NginxTls(*pki_);
    }
    // nginx goes first because NginxTls keeps a reference to the TestPki.
    static void TearDownTestSuite() {
        delete nginx_;
        delete pki_;
    }
    // Missing tools skip the tests rather than fail them, so machines without openssl or a
    // suitable nginx still pass.
    void SetUp() override {
        if (!pki_->ok) GTEST_SKIP() << "openssl could not make the test certificates";
        if (!nginx_->ok()) GTEST_SKIP() << "nginx (with http_v2 and ssl) is not installed or did not start";
    }

    // The test CA is trusted only through testOnlyExtraRootPem. The PEM is read from disk on each
    // call.
    static TransportConfig trustingTestAuthority() {
        TransportConfig config;
        config.testOnlyExtraRootPem = pki_->caPem();
        return config;
    }
    static std::string url(int port, const std::string& path, const std::string& host = "localhost") {
        return "https://" + host + ":" + std::to_string(port) + path;
    }

    PrivateMainContext context;
    static TestPki* pki_;
    static NginxTls* nginx_;
};

TestPki* TlsTest::pki_ = nullptr;
NginxTls* TlsTest::nginx_ = nullptr;

TEST_F(TlsTest, HttpsNegotiatesHttp2) {
    // Both names are fetched through one transport, and the final URL must equal the requested
    // one, so no redirect took place.
    Transport transport{TransportOptions{trustingTestAuthority(), nullptr, nullptr}};
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        auto outcome = fetch(transport, simpleRequest(url(nginx_->port, "/hello", host)));
        ASSERT_TRUE(outcome.head) << host << ": " << outcome.head.error().text;
        EXPECT_EQ(outcome.head->status, 200);
        EXPECT_EQ(outcome.head->protocol, "HTTP/2");
        EXPECT_EQ(outcome.body, "hello over HTTP/2.0");
        EXPECT_EQ(outcome.head->url, url(nginx_->port, "/hello", host));
    }
    // The server's own log agrees on the protocol.
    EXPECT_NE(nginx_->accessLog().find("\"GET /hello HTTP/2.0\" 200"), std::string::npos) << nginx_->accessLog();
}

// A 16 KiB limit against a body of about 3 MiB forces roughly 192 refills. The comparison uses
// EXPECT_TRUE so that a mismatch prints only the received size, not megabytes of data.
TEST_F(TlsTest, LargeBodyOverHttp2ThroughASmallBuffer) {
    TransportConfig config = trustingTestAuthority();
    config.bodyBufferLimit = 16 * 1024;
    Transport transport{TransportOptions{config, nullptr, nullptr}};
    auto outcome = fetch(transport, simpleRequest(url(nginx_->port, "/big.bin")));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    EXPECT_EQ(outcome.head->protocol, "HTTP/2");
    EXPECT_TRUE(outcome.body == patternedBody(3 * 1024 * 1024 + 5)) << outcome.body.size();
}

TEST_F(TlsTest, UntrustedAuthorityAndWrongNameFail) {
    // A certificate from the rogue authority and a certificate for another host name both fail
    // with the same generic text, which names only the URL.
    Transport transport{TransportOptions{trustingTestAuthority(), nullptr, nullptr}};
    for (const std::string& target : {url(nginx_->roguePort, "/"), url(nginx_->elsewherePort, "/")}) {
        auto outcome = fetch(transport, simpleRequest(target));
        ASSERT_FALSE(outcome.head) << target;
        EXPECT_EQ(outcome.head.error().text, "error sending request for url (" + target + ")");
    }
}

// The roots are parsed once per transport, by whichever handshake comes first: handshakes that
// start together on a fresh transport must each see the whole store, and an untrusted server
// among them must not get in through it.
TEST_F(TlsTest, HandshakesStartingTogetherShareOneVerdictPerServer) {
    // Twelve exchanges, four for each of the three servers, are all created before any is sent, so
    // their handshakes begin together on a transport that has not yet parsed its roots.
    Transport transport{TransportOptions{trustingTestAuthority(), nullptr, nullptr}};
    struct Case {
        std::string target;
        bool trusted;
        std::unique_ptr<Exchange> exchange;
        std::optional<Result<ResponseHead>> head;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 4; ++i) {
        cases.push_back({url(nginx_->port, "/hello"), true, nullptr, std::nullopt});
        cases.push_back({url(nginx_->roguePort, "/"), false, nullptr, std::nullopt});
        cases.push_back({url(nginx_->elsewherePort, "/"), false, nullptr, std::nullopt});
    }
    for (auto& c : cases) {
        auto prepared = prepareRequest(simpleRequest(c.target));
        ASSERT_TRUE(prepared) << prepared.error().text;
        c.exchange = transport.createExchange(std::move(*prepared));
    }
    // Each callback captures its Case by reference. This holds only because the vector is not
    // resized after this point.
    for (auto& c : cases) c.exchange->send([&c](Result<ResponseHead> r) { c.head.emplace(std::move(r)); });
    // Runs the context until every callback has stored a result.
    spinUntil(
        [&] { return std::all_of(cases.begin(), cases.end(), [](const Case& c) { return c.head.has_value(); }); });
    for (auto& c : cases) {
        EXPECT_EQ(bool(*c.head), c.trusted) << c.target;
        if (c.trusted && *c.head) {
            EXPECT_EQ(readWholeBody(*c.exchange).value(), "hello over HTTP/2.0");
        }
    }
}

// With default TransportOptions there is no extra root. The variables are unset before the
// assertions, so a failing ASSERT cannot leave them set for later tests.
TEST_F(TlsTest, NothingButTheBuiltInRootsIsTrusted) {
    // OpenSSL's default store would honour these; the transport must not consult it.
    const std::string caFile = pki_->dir.file("ca.pem");
    g_setenv("SSL_CERT_FILE", caFile.c_str(), TRUE);
    g_setenv("SSL_CERT_DIR", pki_->dir.path().c_str(), TRUE);
    g_setenv("CURL_CA_BUNDLE", caFile.c_str(), TRUE);
    Transport transport{TransportOptions{}};
    const std::string target = url(nginx_->port, "/hello");
    auto outcome = fetch(transport, simpleRequest(target));
    g_unsetenv("SSL_CERT_FILE");
    g_unsetenv("SSL_CERT_DIR");
    g_unsetenv("CURL_CA_BUNDLE");
    ASSERT_FALSE(outcome.head);
    EXPECT_EQ(outcome.head.error().text, "error sending request for url (" + target + ")");
}

TEST_F(TlsTest, SecureCookieComesBackOverTls) {
    auto jar = std::make_shared<CookieJar>();
    // The shared jar takes the cookie from /cookie; the second request must carry it back, and the
    // server echoes it as "cookie=[tls=1]".
    Transport transport{TransportOptions{trustingTestAuthority(), jar, nullptr}};
    ASSERT_TRUE(fetch(transport, simpleRequest(url(nginx_->port, "/cookie"))).head);
    auto echoed = fetch(transport, simpleRequest(url(nginx_->port, "/echo-cookie")));
    ASSERT_TRUE(echoed.head);
    EXPECT_EQ(echoed.body, "cookie=[tls=1]");
}

struct RedirectCase {
    const char* label;
    const char* method;
    const char* redirectPath;  // on nginx: /found answers 302, /temporary 307
    bool withBody;
};

const RedirectCase kRedirectCases[] = {
    {"302 GET", "GET", "/found", false},
    {"302 POST", "POST", "/found", true},
    {"307 PUT", "PUT", "/temporary", true},  // would repeat the body
};

// Every case carries the three signature headers and a content type. Only cases with withBody add
// a JSON body.
RequestSpec signedRequest(const std::string& url, const RedirectCase& c) {
    RequestSpec spec = simpleRequest(url, c.method);
    spec.headers = {{"X-Zarn-Ts", "1700000000"},
                    {"X-Zarn-Auth", "5ig"},
                    {"X-Zarn-Key-Id", "zak_1"},
                    {"Content-Type", "application/json"}};
    if (c.withBody) spec.body = R"({"api_secret":"s3cr3t"})";
    return spec;
}

// The ?to= query names the redirect's target, here a plain-HTTP server. A connection count of zero
// shows the downgrade was refused before any connection, so neither headers nor the secret body
// reached it.
TEST_F(TlsTest, RedirectFromHttpsToHttpIsRefusedBeforeAnythingIsSent) {
    LoopbackServer plain([](const ReceivedRequest&) { return respond(200, {}, "plain"); });
    Transport transport{TransportOptions{trustingTestAuthority(), nullptr, nullptr}};
    const std::string landing = plain.url("/landing");
    for (const RedirectCase& c : kRedirectCases) {
        auto outcome = fetch(transport, signedRequest(url(nginx_->port, c.redirectPath) + "?to=" + landing, c));
        ASSERT_FALSE(outcome.head) << c.label;
        EXPECT_EQ(outcome.head.error().text, "error following redirect for url (" + landing + ")") << c.label;
    }
    EXPECT_EQ(plain.connectionCount(), 0u);
}

// Each case starts twice: from the HTTPS redirect on nginx, and from a plain-HTTP server whose 307
// points up to the HTTPS echo.
TEST_F(TlsTest, RedirectWithinHttpsOrUpToItKeepsTheSignatureHeaders) {
    const std::string echo = url(nginx_->port, "/echo-signature");
    LoopbackServer plain([&](const ReceivedRequest&) { return respond(307, {{"Location", echo}}, ""); });
    Transport transport{TransportOptions{trustingTestAuthority(), nullptr, nullptr}};
    for (const RedirectCase& c : kRedirectCases) {
        const std::string start = url(nginx_->port, c.redirectPath) + "?to=" + echo;
        for (const std::string& from : {start, plain.url("/upgrade")}) {
            auto outcome = fetch(transport, signedRequest(from, c));
            ASSERT_TRUE(outcome.head) << c.label << " from " << from << ": " << outcome.head.error().text;
            EXPECT_EQ(outcome.head->url, echo);
            // 301 and 302 turn a POST into a GET; the signature goes along either way.
            const std::string method = from == start && std::string(c.method) == "POST" ? "GET" : c.method;
            EXPECT_EQ(outcome.body, method + " ts=[1700000000] auth=[5ig] key=[zak_1]") << c.label << " from " << from;
        }
    }
}

}  // namespace
}  // namespace zarn::http
