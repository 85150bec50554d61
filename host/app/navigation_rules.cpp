#include "host/app/navigation_rules.h"

#include <array>

#include "host/assets/app_scheme.h"
#include "host/bridge/permissions.h"

namespace zarn {

namespace {

// The schemes a link click hands to the desktop's default handler; the opener's scope decides
// the rest.
constexpr std::array<std::string_view, 4> kOpenerSchemes = {"http:", "https:", "mailto:", "tel:"};

bool hasOpenerScheme(std::string_view uri) {
    for (auto scheme : kOpenerSchemes)
        if (uri.starts_with(scheme)) return true;
    return false;
}

// The host's scripts, the bridge among them, go only into documents under the root path. The
// interface loaded at "zarn://localhost" with no path (or only a query or fragment after it)
// would run without them: its record in web storage, its secret in memory only, its requests
// made by the page itself, and nothing to say so.
bool isBridgedAppDocument(std::string_view uri) {
    return isLocalDocument(uri) && uri.substr(std::string_view(kAppOrigin).size()).starts_with('/');
}

}  // namespace

NavigationVerdict decideNavigation(std::string_view uri, NavigationKind kind, bool beforeFirstDocument) {
    // Until the start document is there, no host script is either: whatever else asks to load
    // then (a link or file dropped on the window as it opens) is dropped, not loaded or opened.
    if (beforeFirstDocument)
        return kind == NavigationKind::Document && (uri == kStartDocumentUri || uri == "about:blank")
                   ? NavigationVerdict::Allow
                   : NavigationVerdict::Ignore;
    if (kind == NavigationKind::Document && isBridgedAppDocument(uri)) return NavigationVerdict::Allow;
    // No other view or window is ever made, not even for the app's own documents.
    return hasOpenerScheme(uri) ? NavigationVerdict::Opener : NavigationVerdict::Ignore;
}

bool responseMayBecomeDocument(std::string_view uri) { return isLocalDocument(uri); }

}  // namespace zarn
