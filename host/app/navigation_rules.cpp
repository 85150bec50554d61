#include "host/app/navigation_rules.h"

#include <array>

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

}  // namespace

NavigationVerdict decideNavigation(std::string_view uri, NavigationKind kind, bool beforeFirstDocument) {
    if (kind == NavigationKind::Document) {
        if (isLocalDocument(uri)) return NavigationVerdict::Allow;
        if (uri == "about:blank" && beforeFirstDocument) return NavigationVerdict::Allow;
    }
    // No other view or window is ever made, not even for the app's own documents.
    return hasOpenerScheme(uri) ? NavigationVerdict::Opener : NavigationVerdict::Ignore;
}

bool responseMayBecomeDocument(std::string_view uri) { return isLocalDocument(uri); }

}  // namespace zarn
