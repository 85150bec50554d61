// The single window "main" and its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app/host_config.h"
#include "host/assets/app_scheme.h"
#include "host/bridge/bridge.h"
#include "host/util/result.h"

namespace zarn {

struct MainWindow {
    GtkWindow* window = nullptr;  // owned by GTK once shown; destroyed when closed
    WebKitWebView* webView = nullptr;
};

struct WebViewOptions {
    const AppSchemeContext* appScheme = nullptr;
    Bridge* bridge = nullptr;
    bool automation = false;  // test builds only: driven by WebKitWebDriver
};

Result<MainWindow> createMainWindow(const HostConfig& config, const WebViewOptions& options);

}  // namespace zarn
