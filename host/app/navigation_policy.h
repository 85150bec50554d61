// Holds the window's web view to the app's own documents: every navigation, new-window request and
// document response is judged by the navigation rules before the web engine acts on it.
#pragma once

#include <webkit2/webkit2.h>

namespace zarn {

void installNavigationPolicy(WebKitWebView* webView);

}  // namespace zarn
