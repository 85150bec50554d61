// The documents actually compiled into the program.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "host/assets/app_scheme.h"
#include "host/assets/document_table.h"

namespace zarn {
namespace {

// Builds the table once from the embedded documents and keeps it in a function-local static, so
// every test and every serveAppRequest call here share one table.
const DocumentTable& realTable() {
    static const DocumentTable table = buildDocumentTable(embeddedDocuments());
    return table;
}

// Returns the value of the first header whose name matches `name` exactly, with case counting, or
// an empty string when there is none, so a missing header fails any comparison with a real type.
std::string header(const AppResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return {};
}

TEST(EmbeddedDocuments, StartDocumentReferencesScriptAndStyleThatExist) {
    AppResponse r = serveAppRequest({&realTable(), "default-src 'self'"}, "zarn://localhost/");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<html lang=\"zh\">"), std::string::npos);
    EXPECT_NE(r.body.find("<div id=\"app\" aria-live=\"polite\"></div>"), std::string::npos);
    EXPECT_NE(r.body.find("<div id=\"toast-host\"></div>"), std::string::npos);
    std::smatch m;
    // Capture group 1 is the src value up to the next quote; it is copied out before `m` is reused
    // for the stylesheet search.
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex("<script type=\"module\" crossorigin src=\"([^\"]+)\"")));
    const std::string script = m[1];
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex("<link rel=\"stylesheet\" crossorigin href=\"([^\"]+)\"")));
    const std::string style = m[1];
    EXPECT_EQ(header(serveAppRequest({&realTable(), ""}, "zarn://localhost" + script), "Content-Type"),
              "text/javascript");
    EXPECT_EQ(header(serveAppRequest({&realTable(), ""}, "zarn://localhost" + style), "Content-Type"), "text/css");
    // No inline script or style block, no policy in the markup.
    EXPECT_EQ(std::regex_search(r.body, std::regex("<script(?![^>]*src=)")), false);
    EXPECT_EQ(r.body.find("<style"), std::string::npos);
    EXPECT_EQ(r.body.find("Content-Security-Policy"), std::string::npos);
}

TEST(EmbeddedDocuments, PolicyCarriesTheHashOfEveryServedScript) {
    const std::string policy =
        header(serveAppRequest({&realTable(), "default-src 'self'"}, "zarn://localhost/index.html"),
               "Content-Security-Policy");
    int scripts = 0;
    for (const auto& [key, doc] : realTable().byKey) {
        // Only keys ending in ".js" count, and each key is used directly as the request path.
        if (!key.ends_with(".js")) continue;
        ++scripts;
        AppResponse served = serveAppRequest({&realTable(), ""}, "zarn://localhost" + std::string(key));
        EXPECT_NE(policy.find(sha256Source(served.body)), std::string::npos) << key;
    }
    // Keeps the test from passing with no script checked at all.
    EXPECT_GT(scripts, 0);
}

}  // namespace
}  // namespace zarn
