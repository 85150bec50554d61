// Proxies from the environment, through a real tinyproxy on loopback.
#include <gtest/gtest.h>

#include "host/http/exchange.h"
#include "tests/unit/http/exchange_helpers.h"
#include "tests/unit/http/loopback_server.h"
#include "tests/unit/http/test_servers.h"

namespace zarn::http {
namespace {

using namespace test;

// Like simpleRequest, but leaves the proxy to the environment, as the program does.
RequestSpec environmentRequest(const std::string& url) {
    // Clearing the proxy leaves the route to the environment variables that each case sets.
    RequestSpec spec = simpleRequest(url);
    spec.proxy.reset();
    return spec;
}

class ProxyTest : public ::testing::Test {
protected:
    // Every test here needs the proxy, so a failed start skips the test instead of failing it.
    void SetUp() override {
        if (!proxy.ok()) GTEST_SKIP() << "tinyproxy is not installed or did not start";
    }
    // True only when the latest recorded request carries a Via header containing
    // "zarn-test-proxy". Before any request it is false.
    bool viaProxy() const {
        auto requests = server.requests();
        const std::string* via = requests.empty() ? nullptr : requests.back().header("via");
        return via && via->find("zarn-test-proxy") != std::string::npos;
    }

    PrivateMainContext context;
    TinyProxy proxy;
    // The answer is the same either way, so only viaProxy() tells a direct route from a proxied
    // one.
    LoopbackServer server{[](const ReceivedRequest&) { return respond(200, {}, "direct or not"); }};
    Transport transport{TransportOptions{}};
};

// HTTPS_PROXY alone leaves an http URL direct, and NO_PROXY naming the server's host bypasses the
// proxy. With REQUEST_METHOD set, HTTP_PROXY is ignored but ALL_PROXY still applies.
TEST_F(ProxyTest, EnvironmentDecidesTheRoute) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        bool proxied;
    };
    const std::vector<Case> cases = {
        {"no variables", {}, false},
        {"HTTP_PROXY", {{"HTTP_PROXY", proxy.url()}}, true},
        {"http_proxy", {{"http_proxy", proxy.url()}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", proxy.url()}}, true},
        {"HTTPS_PROXY does not cover http", {{"HTTPS_PROXY", proxy.url()}}, false},
        {"NO_PROXY names the host", {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, false},
        {"no_proxy lists others", {{"HTTP_PROXY", proxy.url()}, {"no_proxy", "example.com,10.0.0.1"}}, true},
        {"REQUEST_METHOD hides HTTP_PROXY", {{"HTTP_PROXY", proxy.url()}, {"REQUEST_METHOD", "GET"}}, false},
        {"REQUEST_METHOD leaves ALL_PROXY", {{"ALL_PROXY", proxy.url()}, {"REQUEST_METHOD", "GET"}}, true},
    };
    for (const auto& c : cases) {
        // The variables last for this iteration only, so no case leaks into the next.
        ProxyEnvironment env(c.env);
        auto outcome = fetch(transport, environmentRequest(server.url("/")));
        ASSERT_TRUE(outcome.head) << c.what << ": " << outcome.head.error().text;
        EXPECT_EQ(outcome.body, "direct or not") << c.what;
        EXPECT_EQ(viaProxy(), c.proxied) << c.what;
    }
}

// The environment points at a port where nothing listens, so success through tinyproxy shows the
// request's own setting won.
TEST_F(ProxyTest, ExplicitSettingReplacesTheEnvironment) {
    ProxyEnvironment env(std::map<std::string, std::string>{
        {"HTTP_PROXY", "http://127.0.0.1:9"}});  // nothing listens on the discard port
    RequestSpec spec = simpleRequest(server.url("/"));
    spec.proxy = ProxySettings{ProxyEntry{proxy.url(), std::nullopt, ""}, std::nullopt, std::nullopt};
    auto outcome = fetch(transport, std::move(spec));
    ASSERT_TRUE(outcome.head) << outcome.head.error().text;
    EXPECT_TRUE(viaProxy());
}

TEST_F(ProxyTest, DeadProxyFailsTheSend) {
    // freeLoopbackPort() gives a port for a proxy that answers nothing.
    const std::string dead = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    ProxyEnvironment env(std::map<std::string, std::string>{{"HTTP_PROXY", dead}});
    auto outcome = fetch(transport, environmentRequest(server.url("/x")));
    ASSERT_FALSE(outcome.head);
    // The error names the target URL, not the proxy, and the server must not have received the
    // request.
    EXPECT_EQ(outcome.head.error().text, "error sending request for url (" + server.url("/x") + ")");
    EXPECT_TRUE(server.requests().empty());
}

// HTTP_PROXY points at a dead port, so the fetch succeeds only if HTTPS_PROXY is used. The proxy
// log must show a CONNECT to the nginx port, and HTTP/2 is still negotiated with nginx through the
// tunnel.
TEST_F(ProxyTest, HttpsGoesThroughATunnel) {
    TestPki pki;
    makeTestPki(pki);
    NginxTls nginx(pki);
    if (!nginx.ok()) GTEST_SKIP() << "nginx is not installed or did not start";
    TransportConfig config;
    config.testOnlyExtraRootPem = pki.caPem();
    // This transport trusts the test CA, so the nginx certificate for localhost verifies.
    Transport trusting{TransportOptions{config, nullptr, nullptr}};
    const std::string target = "https://localhost:" + std::to_string(nginx.port) + "/hello";
    {
        ProxyEnvironment env(
            std::map<std::string, std::string>{{"HTTPS_PROXY", proxy.url()}, {"HTTP_PROXY", "http://127.0.0.1:9"}});
        auto outcome = fetch(trusting, environmentRequest(target));
        ASSERT_TRUE(outcome.head) << outcome.head.error().text;
        EXPECT_EQ(outcome.head->protocol, "HTTP/2");
    }
    EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(nginx.port)), std::string::npos) << proxy.log();
    {
        ProxyEnvironment env(
            std::map<std::string, std::string>{{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "localhost"}});
        // NO_PROXY names localhost, so the second fetch must leave the proxy log exactly as it
        // was.
        std::string before = proxy.log();
        ASSERT_TRUE(fetch(trusting, environmentRequest(target)).head);
        EXPECT_EQ(proxy.log(), before);
    }
}

}  // namespace
}  // namespace zarn::http
