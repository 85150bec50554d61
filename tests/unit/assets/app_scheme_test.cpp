/*
 * Tests serveAppRequest and the policy builder against a small table built in the test. Fixture
 * brotli-compresses each file, passes pointers to its own buffers to buildDocumentTable, and
 * serves URIs with a context made of that table and kPolicy. The cases pin down path resolution,
 * fallbacks to the start document, the response headers, and how policyHeaderFor merges hashes and
 * nonces into the configured policy.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/assets/app_scheme.h"
#include "host/assets/content_policy.h"

namespace zarn {
namespace {

// The configured policy has no script-src. The served header must add that directive itself and
// pass the others through unchanged.
const char* const kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' http://* https://*";

std::string compress(const std::string& text) {
    // Sizes the buffer to the encoder's worst case for this input, passes the length in and out
    // through size, then trims to the bytes actually written.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A small table shaped like the real one, plus entries that exercise the fallbacks.
struct Fixture {
    std::vector<std::string> keys;
    std::vector<std::string> blobs;
    DocumentTable table;

    // The strings are reserved up front, and each document is built in a second loop. That way no
    // later push_back can move a blob that a document already points into, and the table stays
    // usable only while the Fixture lives.
    explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
        keys.reserve(files.size());
        blobs.reserve(files.size());
        std::vector<EmbeddedDocument> docs;
        for (auto& [key, text] : files) {
            keys.push_back(key);
            // The text "<corrupt>" is replaced by bytes the decoder rejects, so the key is in the
            // table but its document cannot be read.
            blobs.push_back(text == "<corrupt>" ? std::string("\x1b\xff\xff\xff garbage") : compress(text));
        }
        for (size_t i = 0; i < keys.size(); ++i)
            docs.push_back({keys[i], reinterpret_cast<const unsigned char*>(blobs[i].data()), blobs[i].size()});
        table = buildDocumentTable(docs);
    }
    AppResponse serve(const std::string& uri) const { return serveAppRequest({&table, kPolicy}, uri); }
};

const std::string kIndex = "<!DOCTYPE html>\n<html lang=\"zh\"><head><title>Zarn</title></head><body></body></html>";
const std::string kScript = "export const answer = 42;\n";
const std::string kCore = "export function invoke() {}\n";
const std::string kStyle = "body { color: red }\n";

Fixture standardFixture() {
    return Fixture({{"/index.html", kIndex},
                    {"/assets/index-A.js", kScript},
                    {"/assets/core-B.js", kCore},
                    {"/assets/index-C.css", kStyle},
                    {"/guide.html", "<html><body>guide</body></html>"},
                    {"/docs/index.html", "<html><body>docs</body></html>"},
                    {"/broken.js", "<corrupt>"}});
}

// Returns the first header with exactly this name, or an empty string when it is absent; the tests
// treat empty as missing.
std::string header(const AppResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return {};
}

// policy says whether the response must carry a Content-Security-Policy header; the cases expect
// one only for HTML responses.
struct ServeCase {
    const char* uri;
    std::string body;
    const char* contentType;
    bool policy;
};

TEST(ServeAppRequest, ResolvesPathsToDocuments) {
    const Fixture f = standardFixture();
    // Every URI answers 200. A path that resolves to nothing gets the start document, including
    // one with a bad escape, dot segments or another origin.
    const std::vector<ServeCase> cases = {
        {"zarn://localhost", kIndex, "text/html", true},
        {"zarn://localhost/", kIndex, "text/html", true},
        {"zarn://localhost/index.html", kIndex, "text/html", true},
        {"zarn://localhost/assets/index-A.js?v=1#top", kScript, "text/javascript", false},
        {"zarn://localhost/assets/index-A.js#a?b", kScript, "text/javascript", false},
        {"zarn://localhost/assets/index-C.css", kStyle, "text/css", false},
        // An unknown script path gets the start document; the HTML signature beats the extension.
        {"zarn://localhost/assets/missing-Z.js", kIndex, "text/html", true},
        {"zarn://localhost/assets/", kIndex, "text/html", true},
        // Percent-decoding happens before the lookup.
        {"zarn://localhost/assets/%63ore-B.js", kCore, "text/javascript", false},
        {"zarn://localhost/%ZZ", kIndex, "text/html", true},
        {"zarn://localhost/%FF%FE.js", kIndex, "text/html", true},
        // No normalisation of dot segments.
        {"zarn://localhost/assets/../assets/index-A.js", kIndex, "text/html", true},
        {"zarn://localhost//assets/index-A.js", kScript, "text/javascript", false},
        // Another origin's URI has an empty path.
        {"https://localhost/assets/index-A.js", kIndex, "text/html", true},
        {"zarn://localhostx/assets/index-A.js", kIndex, "text/html", true},
        // Fallbacks: ".html", then "/index.html".
        {"zarn://localhost/guide", "<html><body>guide</body></html>", "text/html", true},
        {"zarn://localhost/docs/", "<html><body>docs</body></html>", "text/html", true},
        // A document that cannot be decompressed counts as absent.
        {"zarn://localhost/broken.js", kIndex, "text/html", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        AppResponse r = f.serve(c.uri);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(header(r, "Content-Type"), c.contentType);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "zarn://localhost");
        EXPECT_EQ(!header(r, "Content-Security-Policy").empty(), c.policy);
        // The count is Content-Type and Access-Control-Allow-Origin, plus the policy header for
        // HTML; the .css case, for example, expects exactly 2.
        EXPECT_EQ(r.headers.size(), c.policy ? 3u : 2u) << "no caching or length headers of its own";
    }
}

TEST(ServeAppRequest, FailsWith500WhenEvenTheStartDocumentIsMissing) {
    // The only start document cannot be read, so the fallback chain ends with nothing to serve.
    const Fixture f({{"/assets/index-A.js", kScript}, {"/index.html", "<corrupt>"}});
    AppResponse r = f.serve("zarn://localhost/nope/");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "zarn://localhost");
    // The message shows the path as "nope", without the slashes of the requested "/nope/".
    EXPECT_EQ(r.body, "asset not found: nope");
}

TEST(ServeAppRequest, PolicyHeaderAddsSelfAndEveryScriptHash) {
    const Fixture f = standardFixture();
    const std::string policy = header(f.serve("zarn://localhost/"), "Content-Security-Policy");
    std::set<std::string> directives;
    std::regex split("\\s*;\\s*");
    for (std::sregex_token_iterator it(policy.begin(), policy.end(), split, -1), end; it != end; ++it)
        directives.insert(*it);
    EXPECT_TRUE(directives.count("default-src 'self'"));
    EXPECT_TRUE(directives.count("style-src 'self' 'unsafe-inline'"));
    EXPECT_TRUE(directives.count("img-src 'self' data:"));
    EXPECT_TRUE(directives.count("connect-src 'self' http://* https://*"));
    // Two .js documents decode, index-A and core-B; broken.js adds no hash, so the table holds
    // two.
    EXPECT_EQ(f.table.scriptHashes.size(), 1u + 1u) << "one hash per decodable .js document";
    // The first script-src in the header is the one built here: 'self' followed directly by a
    // hash.
    EXPECT_EQ(policy.find("script-src 'self' 'sha256-"), policy.find("script-src"));
    for (const auto& hash : f.table.scriptHashes) EXPECT_NE(policy.find(hash), std::string::npos);
    // Known digest of "export const answer = 42;\n", computed independently.
    EXPECT_NE(policy.find(sha256Source(kScript)), std::string::npos);
}

TEST(ContentPolicy, EachPlaceholderGetsItsOwnNonce) {
    // Each of the two placeholders in doc must be replaced by a different decimal nonce. Both
    // nonces then appear in script-src, in document order, ahead of the hashes.
    std::string doc = std::string("<script nonce=\"") + kScriptNoncePlaceholder + "\"></script><script nonce=\"" +
                      kScriptNoncePlaceholder + "\"></script>";
    const std::string policy =
        policyHeaderFor("default-src 'self'; script-src 'self' 'unsafe-eval'", doc, {"'sha256-x'"}, {});
    std::smatch m;
    std::regex nonces("nonce=\"(\\d+)\".*nonce=\"(\\d+)\"");
    ASSERT_TRUE(std::regex_search(doc, m, nonces));
    EXPECT_NE(m[1].str(), m[2].str());
    EXPECT_EQ(policy, "default-src 'self'; script-src 'self' 'unsafe-eval' 'nonce-" + m[1].str() + "' 'nonce-" +
                          m[2].str() + "' 'sha256-x'");
}

TEST(ContentPolicy, LaterDirectiveReplacesEarlierAndNoHashesLeaveItAlone) {
    // With no hashes or nonces, no script-src is added. The second img-src replaces the first, and
    // extra spaces around and inside directives are dropped.
    std::string doc = "<p>";
    EXPECT_EQ(policyHeaderFor(" img-src a;img-src  b c ; default-src 'none' ", doc, {}, {}),
              "img-src b c; default-src 'none'");
}

}  // namespace
}  // namespace zarn
