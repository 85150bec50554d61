// Where the window may go: the app's documents load, addresses go to the opener, the rest is dropped.
#include "host/app/navigation_rules.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using enum NavigationVerdict;
using enum NavigationKind;

struct NavigationCase {
    const char* uri;
    NavigationKind kind;
    bool beforeFirstDocument;
    NavigationVerdict verdict;
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, Verdict) {
    const auto& c = GetParam();
    EXPECT_EQ(decideNavigation(c.uri, c.kind, c.beforeFirstDocument), c.verdict) << c.uri;
}

INSTANTIATE_TEST_SUITE_P(Cases, Navigation,
                         ::testing::Values(
                             // The app's own documents.
                             NavigationCase{"zarn://localhost/", Document, true, Allow},
                             NavigationCase{"zarn://localhost/", Document, false, Allow},
                             NavigationCase{"zarn://localhost/index.html?x#y", Document, false, Allow},
                             // Without a path the host's scripts, and so the bridge, would be missing.
                             NavigationCase{"zarn://localhost", Document, true, Ignore},
                             NavigationCase{"zarn://localhost", Document, false, Ignore},
                             NavigationCase{"zarn://localhost?x=1", Document, false, Ignore},
                             NavigationCase{"zarn://localhost#y", Document, false, Ignore},
                             // Look-alikes of the app's origin.
                             NavigationCase{"zarn://localhost.evil/", Document, false, Ignore},
                             NavigationCase{"zarn://localhost@x/", Document, false, Ignore},
                             NavigationCase{"zarn://localhost:8080/", Document, false, Ignore},
                             NavigationCase{"zarn://evil/", Document, false, Ignore},
                             NavigationCase{"zarn-ipc://localhost/", Document, false, Ignore},
                             // Addresses the desktop's browser or mail and phone programs take.
                             NavigationCase{"http://127.0.0.1:8080/", Document, false, Opener},
                             NavigationCase{"https://risk.example.com/signup", Document, false, Opener},
                             NavigationCase{"mailto:a@example.com", Document, false, Opener},
                             NavigationCase{"tel:+123", Document, false, Opener},
                             // Everything else is dropped.
                             NavigationCase{"file:///etc/passwd", Document, false, Ignore},
                             NavigationCase{"data:text/html,<p>x", Document, false, Ignore},
                             NavigationCase{"javascript:alert(1)", Document, false, Ignore},
                             NavigationCase{"blob:zarn://localhost/0c1e", Document, false, Ignore},
                             NavigationCase{"ftp://example.com/", Document, false, Ignore},
                             NavigationCase{"about:srcdoc", Document, false, Ignore},
                             NavigationCase{"", Document, false, Ignore},
                             // The engine's initial blank page, and only that.
                             NavigationCase{"about:blank", Document, true, Allow},
                             NavigationCase{"about:blank", Document, false, Ignore},
                             // Before the start document, with no host script yet to refuse a
                             // drop, nothing else loads or goes to the opener.
                             NavigationCase{"zarn://localhost/index.html", Document, true, Ignore},
                             NavigationCase{"https://risk.example.com/", Document, true, Ignore},
                             NavigationCase{"https://risk.example.com/", NewWindow, true, Ignore},
                             // No other window or view is ever made, not even for the app's documents.
                             NavigationCase{"zarn://localhost/", NewWindow, false, Ignore},
                             NavigationCase{"about:blank", NewWindow, true, Ignore},
                             NavigationCase{"https://example.com/", NewWindow, false, Opener},
                             NavigationCase{"mailto:a@example.com", NewWindow, false, Opener},
                             NavigationCase{"file:///etc/passwd", NewWindow, false, Ignore},
                             NavigationCase{"data:text/html,x", NewWindow, false, Ignore}));

TEST(NavigationResponse, OnlyTheAppSchemeBecomesADocument) {
    EXPECT_TRUE(responseMayBecomeDocument("zarn://localhost/"));
    EXPECT_TRUE(responseMayBecomeDocument("zarn://localhost"));
    for (const char* uri : {"http://127.0.0.1/", "https://example.com/", "zarn://localhost.evil/", "file:///tmp/x",
                            "data:text/html,x", "about:blank", ""})
        EXPECT_FALSE(responseMayBecomeDocument(uri)) << uri;
}

}  // namespace
}  // namespace zarn
