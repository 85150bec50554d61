// Where the window's web view may go. Only the app's own documents are ever shown; addresses the
// subscriber may mean to visit go to the desktop's browser through the opener, and nothing else
// loads. This is what keeps a hostile page from posing as the app inside the app's own window.
#pragma once

#include <string_view>

namespace zarn {

enum class NavigationVerdict {
    Allow,   // load it in the window
    Opener,  // hand it to the opener service (its scope still applies); the window stays
    Ignore,  // drop it
};

enum class NavigationKind {
    Document,   // the window's document would be replaced (or one of its frames)
    NewWindow,  // the page asked for another window or view
};

// The address the window loads at start, and again after its web process has died: the root with
// its slash, since the engine keeps "zarn://localhost" without a path, and the host's scripts
// are installed by a pattern that names the path.
inline constexpr char kStartDocumentUri[] = "zarn://localhost/";

// `beforeFirstDocument`: nothing has been committed yet. Only the start document (and the
// engine's initial blank page before it) may load then; any later about:blank would only blank
// out the app.
NavigationVerdict decideNavigation(std::string_view uri, NavigationKind kind, bool beforeFirstDocument);

// A response that would become a document: only the app scheme's answers may.
bool responseMayBecomeDocument(std::string_view uri);

}  // namespace zarn
