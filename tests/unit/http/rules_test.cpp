// The transport's fixed rules, checked as pure functions: request checks and the header filter,
// status phrases, redirect rules, proxy selection, data: URLs, response-head assembly, and the
// headers each hop adds.
#include <gtest/gtest.h>

#include <glib.h>

#include <map>

#include "host/http/data_url.h"
#include "host/http/header_filter.h"
#include "host/http/outgoing_headers.h"
#include "host/http/proxy_settings.h"
#include "host/http/redirect_rules.h"
#include "host/http/request.h"
#include "host/http/response_head.h"
#include "host/http/root_certificates.h"
#include "host/http/status_text.h"
#include "host/http/url_parts.h"
#include "tests/unit/http/exchange_helpers.h"

namespace zarn::http {
namespace {

using test::simpleRequest;

RequestSpec withHeader(std::string name, std::string value) {
    RequestSpec spec = simpleRequest("https://api.example.com/x");
    spec.headers.push_back({std::move(name), std::move(value)});
    return spec;
}

std::string refusal(RequestSpec spec) {
    auto prepared = prepareRequest(std::move(spec));
    return prepared ? std::string("(accepted)") : prepared.error().text;
}

TEST(PrepareRequest, RefusesWithFixedTexts) {
    struct Case {
        const char* what;
        RequestSpec spec;
        std::string text;
    };
    RequestSpec danger = simpleRequest("https://api.example.com/");
    danger.danger = DangerSettings{};
    RequestSpec outOfScope = simpleRequest("https://api.example.com:8090/api/me");
    outOfScope.allowedByScope = [](const std::string& url) { return url.find(":8090") == std::string::npos; };
    RequestSpec noScope = simpleRequest("http://api.example.com/");
    noScope.allowedByScope = nullptr;
    RequestSpec dangerAndBadScheme = simpleRequest("ftp://x/");
    dangerAndBadScheme.danger = DangerSettings{true, true};

    std::vector<Case> cases = {
        {"danger, even all false", danger, "dangerous settings used but are not enabled"},
        {"danger checked before the scheme", dangerAndBadScheme, "dangerous settings used but are not enabled"},
        {"ftp", simpleRequest("ftp://files.example.com/a"), "scheme ftp not supported"},
        {"file", simpleRequest("file:///etc/passwd"), "scheme file not supported"},
        {"upper-case scheme is compared lower case", simpleRequest("FTP://x/"), "scheme ftp not supported"},
        {"a bare host and port reads as a scheme", simpleRequest("localhost:8080/api/me"),
         "scheme localhost not supported"},
        {"scope", outOfScope, "url not allowed on the configured scope: https://api.example.com:8090/api/me"},
        {"no scope admits nothing", noScope, "url not allowed on the configured scope: http://api.example.com/"},
        {"empty method", simpleRequest("https://a.example/", ""), "invalid HTTP method"},
        {"method with a space", simpleRequest("https://a.example/", "GE T"), "invalid HTTP method"},
        {"method with a line break", simpleRequest("https://a.example/", "GET\r\n"), "invalid HTTP method"},
        {"header name with a space", withHeader("x bad", "1"), "invalid HTTP header name"},
        {"header name with a colon", withHeader("x:y", "1"), "invalid HTTP header name"},
        {"empty header name", withHeader("", "1"), "invalid HTTP header name"},
        {"non-ASCII header name", withHeader("x-na\xc3\xafve", "1"), "invalid HTTP header name"},
        {"value with CR LF", withHeader("x-a", "1\r\ninjected: yes"), "failed to parse header value"},
        {"value with NUL", withHeader("x-a", std::string("a\0b", 3)), "failed to parse header value"},
        {"value with DEL", withHeader("x-a", "a\x7f"), "failed to parse header value"},
    };
    for (auto& c : cases) EXPECT_EQ(refusal(std::move(c.spec)), c.text) << c.what;
}

TEST(PrepareRequest, AcceptsValidRequests) {
    for (const char* method : {"GET", "POST", "PATCH", "M-SEARCH", "get"})
        EXPECT_EQ(refusal(simpleRequest("https://a.example/", method)), "(accepted)") << method;
    EXPECT_EQ(refusal(withHeader("x-a", "tab\there and UTF-8 \xe2\x9c\x93")), "(accepted)");
    EXPECT_EQ(refusal(withHeader("x-empty", "")), "(accepted)");
    RequestSpec data = simpleRequest("data:,hi");
    data.allowedByScope = nullptr;  // data: URLs never meet the scope
    EXPECT_EQ(refusal(std::move(data)), "(accepted)");
}

TEST(PrepareRequest, FiltersHeadersAndLowerCasesNames) {
    const std::vector<std::string> dropped = {"Accept-Charset",
                                              "ACCEPT-ENCODING",
                                              "access-control-request-headers",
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
                                              "proxy-anything",
                                              "Sec-Fetch-Mode",
                                              "sec-ch-ua"};
    RequestSpec spec = simpleRequest("https://api.example.com/api/me");
    for (const auto& name : dropped) spec.headers.push_back({name, "v"});
    spec.headers.push_back({"X-Zarn-Ts", "1700000000"});
    spec.headers.push_back({"X-Zarn-Auth", "abc"});
    spec.headers.push_back({"X-Zarn-Key-Id", "zak_1"});
    spec.headers.push_back({"Content-Type", "application/json"});
    spec.headers.push_back({"Accept", "application/json"});
    spec.headers.push_back({"Proxyish", "kept: only the prefix proxy- is dropped"});
    auto prepared = prepareRequest(std::move(spec));
    ASSERT_TRUE(prepared);
    HeaderList expected = {{"x-zarn-ts", "1700000000"},    {"x-zarn-auth", "abc"},
                           {"x-zarn-key-id", "zak_1"},     {"content-type", "application/json"},
                           {"accept", "application/json"}, {"proxyish", "kept: only the prefix proxy- is dropped"}};
    EXPECT_EQ(prepared->headers, expected);
}

TEST(PrepareRequest, EmptyBodyIsNoBodyAndSettingsCarryOver) {
    RequestSpec spec = simpleRequest("http://a.example/", "POST");
    spec.body = "";
    spec.maxRedirections = 3;
    spec.connectTimeoutMs = 1500;
    auto prepared = prepareRequest(std::move(spec));
    ASSERT_TRUE(prepared);
    EXPECT_FALSE(prepared->body);
    EXPECT_EQ(prepared->maxRedirections, 3u);
    EXPECT_EQ(prepared->connectTimeout, std::chrono::milliseconds(1500));
    EXPECT_EQ(prepared->scheme, "http");
    auto defaults = prepareRequest(simpleRequest("http://a.example/"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->maxRedirections, 10u);
    EXPECT_FALSE(defaults->connectTimeout);
}

TEST(StatusText, StandardPhrasesOnly) {
    std::map<long, std::string> table = {{200, "OK"},
                                         {201, "Created"},
                                         {204, "No Content"},
                                         {301, "Moved Permanently"},
                                         {404, "Not Found"},
                                         {418, "I'm a teapot"},
                                         {429, "Too Many Requests"},
                                         {503, "Service Unavailable"},
                                         {299, ""},
                                         {599, ""},
                                         {0, ""},
                                         {1000, ""}};
    for (const auto& [code, text] : table) EXPECT_EQ(standardStatusText(code), text) << code;
}

TEST(RedirectRules, MethodBodyAndContentHeaders) {
    struct Case {
        long status;
        const char* method;
        bool hasBody;
        const char* nextMethod;
        bool keepBody;
        bool dropContent;
    };
    const Case cases[] = {
        {301, "POST", true, "GET", false, true},   {302, "POST", true, "GET", false, true},
        {301, "PUT", true, "PUT", true, false},    {302, "DELETE", false, "DELETE", false, true},
        {301, "GET", false, "GET", false, true},   {303, "POST", true, "GET", false, true},
        {303, "PUT", true, "GET", false, true},    {303, "DELETE", false, "GET", false, true},
        {303, "HEAD", false, "HEAD", false, true}, {303, "GET", false, "GET", false, true},
        {307, "POST", true, "POST", true, false},  {308, "PUT", true, "PUT", true, false},
        {307, "GET", false, "GET", false, false},
    };
    for (const auto& c : cases) {
        auto next = redirectedRequest(c.status, c.method, c.hasBody);
        EXPECT_EQ(next.method, c.nextMethod) << c.status << " " << c.method;
        EXPECT_EQ(next.keepBody, c.keepBody) << c.status << " " << c.method;
        EXPECT_EQ(next.dropContentHeaders, c.dropContent) << c.status << " " << c.method;
    }
    for (long status : {300L, 304L, 305L, 306L, 200L}) EXPECT_FALSE(isRedirectStatus(status)) << status;
}

TEST(ProxySettings, EnvironmentSelection) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string forHttp, forHttps, noProxy;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, "", "", ""},
        {"all proxy covers both", {{"ALL_PROXY", "http://all:1"}}, "http://all:1", "http://all:1", ""},
        {"scheme-specific wins over all",
         {{"ALL_PROXY", "http://all:1"}, {"HTTP_PROXY", "http://h:2"}, {"HTTPS_PROXY", "http://s:3"}},
         "http://h:2",
         "http://s:3",
         ""},
        {"upper case before lower case",
         {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
         "http://upper:1",
         "",
         ""},
        {"lower case alone",
         {{"https_proxy", "http://lower:3"}, {"all_proxy", "socks5://s:4"}},
         "socks5://s:4",
         "http://lower:3",
         ""},
        {"empty upper case falls through", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://l:5"}}, "", "http://l:5", ""},
        {"REQUEST_METHOD hides HTTP_PROXY",
         {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://h:2"}, {"http_proxy", "http://h:3"}},
         "",
         "",
         ""},
        {"REQUEST_METHOD leaves the others",
         {{"REQUEST_METHOD", ""},
          {"HTTP_PROXY", "http://h:2"},
          {"ALL_PROXY", "http://a:1"},
          {"HTTPS_PROXY", "http://s:3"}},
         "http://a:1",
         "http://s:3",
         ""},
        {"no proxy list travels with the choice",
         {{"HTTP_PROXY", "http://h:2"}, {"no_proxy", "localhost,.internal"}},
         "http://h:2",
         "",
         "localhost,.internal"},
    };
    for (const auto& c : cases) {
        auto settings = proxiesFromEnvironment([&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        auto http = chooseProxy(settings, "http");
        auto https = chooseProxy(settings, "https");
        EXPECT_EQ(http.url, c.forHttp) << c.what;
        EXPECT_EQ(https.url, c.forHttps) << c.what;
        if (!c.noProxy.empty()) {
            EXPECT_EQ(http.noProxy, c.noProxy) << c.what;
        }
    }
}

TEST(ProxySettings, ExplicitEntriesCarryCredentialsAndExceptions) {
    ProxySettings settings;
    settings.all = ProxyEntry{"http://proxy:8080", BasicAuth{"u", "p"}, "example.com"};
    auto choice = chooseProxy(settings, "https");
    EXPECT_EQ(choice.url, "http://proxy:8080");
    ASSERT_TRUE(choice.basicAuth);
    EXPECT_EQ(choice.basicAuth->username, "u");
    EXPECT_EQ(choice.noProxy, "example.com");
    EXPECT_EQ(chooseProxy(ProxySettings{}, "http").url, "");
}

TEST(DataUrl, DecodesAsFetchDoes) {
    struct Case {
        const char* url;
        const char* mediaType;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"data:,Hello%2C%20World%21", "text/plain;charset=US-ASCII", "Hello, World!"},
        {"data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==", "text/plain", "Hello, World!"},
        {"data:application/json,{\"ok\":true}", "application/json", "{\"ok\":true}"},
        {"data:Text/HTML;Charset=\"utf-8\",<b>x</b>", "text/html;charset=utf-8", "<b>x</b>"},
        {"data:;base64,AAEC/w==", "text/plain;charset=US-ASCII", std::string("\x00\x01\x02\xff", 4)},
        {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x"},
        {"data:image/png ; base64 ,iVBO", "image/png", "\x89PN"},
        {"data:application/octet-stream;bAsE64,YQ", "application/octet-stream", "a"},
        {"data:text/plain;a=\"b\\\"c\",x", "text/plain;a=\"b\\\"c\"", "x"},
        {"data:not a type,x", "text/plain;charset=US-ASCII", "x"},
        {"data:,a#fragment", "text/plain;charset=US-ASCII", "a"},
        {"data:text/plain;base64,Y W J j", "text/plain", "abc"},
    };
    for (const auto& c : cases) {
        auto content = decodeDataUrl(c.url);
        ASSERT_TRUE(content) << c.url;
        EXPECT_EQ(content->mediaType, c.mediaType) << c.url;
        EXPECT_EQ(content->bytes, c.bytes) << c.url;
    }
    for (const char* bad : {"data:text/plain", "data:;base64,a", "data:;base64,ab*c", "data:;base64,abc=d"})
        EXPECT_FALSE(decodeDataUrl(bad)) << bad;
}

TEST(ResponseHead, AssemblesTheFinalHead) {
    HeadAccumulator head;
    for (const char* line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 Fine Thanks\r\n",
                             "Content-Type: text/plain\r\n", "X-Folded: first\r\n", "\t second\r\n",
                             "Set-Cookie: a=1\r\n", "set-cookie:b=2  \r\n", "\r\n", "X-Trailer: late\r\n"})
        feedHeaderLine(head, line);
    ASSERT_TRUE(head.complete);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.protocol, "HTTP/1.1");
    HeaderList expected = {
        {"content-type", "text/plain"}, {"x-folded", "first second"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(head.headers, expected);
    EXPECT_FALSE(head.valueNotUtf8);
    EXPECT_EQ(headerValues(head.headers, "set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));

    HeadAccumulator http2;
    for (const char* line : {"HTTP/2 204 \r\n", "x-latin1: caf\xe9\r\n", "\r\n"}) feedHeaderLine(http2, line);
    EXPECT_TRUE(http2.complete);
    EXPECT_EQ(http2.status, 204);
    EXPECT_EQ(http2.protocol, "HTTP/2");
    EXPECT_TRUE(http2.valueNotUtf8);
}

TEST(OutgoingHeaders, WhatEachHopAdds) {
    auto url = parseHttpUrl("http://user:p%40ss@127.0.0.1:8080/api/me?x=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->hostHeader, "127.0.0.1:8080");
    EXPECT_EQ(url->path, "/api/me");
    EXPECT_EQ(url->urlWithoutCredentials, "http://127.0.0.1:8080/api/me?x=1");

    HopRequest post{"POST", "http://x/", {{"x-zarn-ts", "1"}}, std::nullopt};
    HeaderList expected = {{"host", "127.0.0.1:8080"},
                           {"x-zarn-ts", "1"},
                           {"origin", "zarn://localhost"},
                           {"user-agent", "zarn-client/0.1.0"},
                           {"accept", "*/*"},
                           {"authorization", "Basic dXNlcjpwQHNz"},
                           {"cookie", "a=1; b=2"},
                           {"content-length", "0"}};
    EXPECT_EQ(outgoingHeaders(post, *url, "zarn://localhost", "a=1; b=2"), expected);

    auto plain = parseHttpUrl("https://Api.Example.com:443/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->hostHeader, "api.example.com");
    HopRequest ranged{"GET",
                      "https://api.example.com/",
                      {{"user-agent", "mine"}, {"accept", "a/b"}, {"range", "bytes=0-1"}},
                      std::nullopt};
    expected = {{"host", "api.example.com"}, {"user-agent", "mine"},         {"accept", "a/b"},
                {"range", "bytes=0-1"},      {"origin", "http://o.example"}, {"accept-encoding", "identity"}};
    EXPECT_EQ(outgoingHeaders(ranged, *plain, "http://o.example", ""), expected);

    HopRequest put{"PUT", "https://api.example.com/", {}, std::string("{}")};
    auto putHeaders = outgoingHeaders(put, *plain, "zarn://localhost", "");
    EXPECT_EQ(putHeaders.back(), (Header{"content-length", "2"}));
    HopRequest get{"GET", "https://api.example.com/", {}, std::nullopt};
    for (const auto& h : outgoingHeaders(get, *plain, "zarn://localhost", "")) EXPECT_NE(h.name, "content-length");
}

TEST(UrlParts, ResolvesLocations) {
    struct Case {
        const char* base;
        const char* location;
        std::optional<std::string> resolved;
    };
    const std::vector<Case> cases = {
        {"http://a.example/x/y", "/z", "http://a.example/z"},
        {"http://a.example/x/y", "z?q=1", "http://a.example/x/z?q=1"},
        {"http://a.example:8080/x", "../up", "http://a.example:8080/up"},
        {"http://a.example/x", "https://b.example:443/p", "https://b.example/p"},
        {"https://a.example/x", "//c.example/p", "https://c.example/p"},
        {"http://a.example/x", "/with space", "http://a.example/with%20space"},
        {"http://a.example/x", "ftp://files.example/", std::nullopt},
        {"http://a.example/x", "mailto:someone@example.com", std::nullopt},
        {"http://[::1]:8080/x", "/y", "http://[::1]:8080/y"},
        {"http://a.example/x", "http://bad host/", std::nullopt},
        {"http://a.example/x", "http://[::1/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveLocation(c.base, c.location), c.resolved) << c.location;
    EXPECT_EQ(urlScheme("HTTPS://x"), "https");
    EXPECT_EQ(urlScheme("/relative"), std::nullopt);
    EXPECT_FALSE(parseHttpUrl("data:,x"));
    EXPECT_TRUE(parseHttpUrl("http://[::1]:8080/y"));
    // curl would connect to good.example, the scope's parser reads evil.example.
    EXPECT_FALSE(parseHttpUrl(R"(http://evil.example\@good.example/x)"));
}

TEST(RootCertificates, HoldEveryMozillaRoot) {
    std::size_t files = 0;
    if (GDir* dir = g_dir_open(ZARN_MOZILLA_ROOTS_DIR, 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) files += g_str_has_suffix(name, ".crt") ? 1 : 0;
        g_dir_close(dir);
    }
    ASSERT_GT(files, 100u);
    std::string_view pem = builtInRootCertificates();
    std::size_t begins = 0;
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++begins;
    // A test build may carry one test authority on top.
    EXPECT_EQ(begins, builtInRootCertificateCount());
    EXPECT_GE(begins, files);
    EXPECT_LE(begins, files + 1);
}

}  // namespace
}  // namespace zarn::http
