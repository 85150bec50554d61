#include "host/app/main_window.h"

#include <libsoup/soup.h>

#include <string>

#include "host/app/brand_icon.h"
#include "host/app/color_scheme.h"
#include "host/app/context_menu.h"
#include "host/app/document_scripts.h"
#include "host/app/navigation_policy.h"
#include "host/app/navigation_rules.h"
#include "host/app/window_shortcuts.h"
#include "host/util/app_dirs.h"

namespace zarn {

namespace {

// ---- app scheme ------------------------------------------------------------------------------

void onAppSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    const auto* context = static_cast<const AppSchemeContext*>(data);
    AppResponse response = serveAppRequest(*context, webkit_uri_scheme_request_get_uri(request));

    const gsize size = response.body.size();
    g_autoptr(GBytes) bytes = g_bytes_new(response.body.data(), size);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply);
}

// ---- window ----------------------------------------------------------------------------------

GdkPixbuf* brandIcon() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    drawBrandMark(cr, 32);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// The colour the window and the view show until the document paints.
void paintBackground(GtkWindow* window, WebKitWebView* view, Rgb rgb) {
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    g_autofree gchar* css =
        g_strdup_printf("window { background-color: rgb(%d,%d,%d); }", rgb.red, rgb.green, rgb.blue);
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GdkRGBA background{rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
}

// ---- web view --------------------------------------------------------------------------------

// If the web process dies, reload the start document once instead of leaving a dead window;
// a process that dies again before the reload has finished loading is left alone.
struct CrashRecovery {
    bool reloading = false;
};

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* recovery = static_cast<CrashRecovery*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || recovery->reloading) return;
    recovery->reloading = true;
    webkit_web_view_load_uri(view, kStartDocumentUri);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<CrashRecovery*>(data)->reloading = false;
}

WebKitWebContext* createWebContext(const WebViewOptions& options) {
    auto dataDir = appDataDirectory();
    auto cacheDir = appCacheDirectory();
    // Web storage must persist across runs; it lives beside the application's own files.
    std::string data = dataDir ? *dataDir + "/webkit" : std::string();
    std::string cache = cacheDir ? *cacheDir + "/webkit" : std::string();
    g_autoptr(WebKitWebsiteDataManager) manager =
        webkit_website_data_manager_new("base-data-directory", data.empty() ? nullptr : data.c_str(),
                                        "base-cache-directory", cache.empty() ? nullptr : cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // One document, served from memory: no resource cache or back-forward cache is worth its memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context, kAppScheme, onAppSchemeRequest,
                                           const_cast<AppSchemeContext*>(options.appScheme), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure: the document needs crypto.subtle. CORS-enabled: module scripts load in cors mode.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zarn-ipc");
    return context;
}

// Into the app's own documents only: a page of any other origin gets none of the host's scripts.
void addDocumentScript(WebKitUserContentManager* manager, const char* source) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppDocumentPatterns, nullptr);
    webkit_user_content_manager_add_script(manager, script);
}

void configureSettings(WebKitWebView* view, const WindowSettings& settings) {
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(s, settings.javascript);
    webkit_settings_set_enable_developer_extras(s, settings.developerTools);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    // Off: no document reads or writes the clipboard on its own. Copying from a click still works,
    // because the engine lets a user gesture write to it.
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    // Engine features no document of this program uses; off, they cost neither memory nor start-up.
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    webkit_settings_set_enable_mediasource(s, FALSE);
    webkit_settings_set_enable_media_capabilities(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
}

#ifdef ZARN_AUTOMATION
struct AutomationLink {
    WebKitWebView* view;
    const HostConfig* config;
};

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
    return static_cast<AutomationLink*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* link = static_cast<AutomationLink*>(data);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, link->config->identity.productName.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), link);
}

void onViewClose(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// Benchmarks compare bridge calls with a bare script-message round trip: this handler answers
// every message with the message itself, checking nothing and doing nothing.
gboolean onEchoMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}
#endif

}  // namespace

Result<MainWindow> createMainWindow(const HostConfig& config, const WebViewOptions& options) {
    const WindowSettings& settings = config.window;
    MainWindow main;

    main.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!main.window) return fail("the window could not be created");
    gtk_window_set_title(main.window, settings.title.c_str());
    gtk_window_set_default_size(main.window, settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.minWidth;
    hints.min_height = settings.minHeight;
    gtk_window_set_geometry_hints(main.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(main.window, TRUE);
    if (g_autoptr(GdkPixbuf) icon = brandIcon()) gtk_window_set_icon(main.window, icon);

    g_autoptr(WebKitWebContext) context = createWebContext(options);
    g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
    main.webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                manager, "is-controlled-by-automation", options.automation, nullptr));
    if (!main.webView) {
        gtk_widget_destroy(GTK_WIDGET(main.window));
        return fail("the web view could not be created");
    }
    configureSettings(main.webView, settings);
    // Drawn without GPU compositing: no layer of this interface overlaps scrolled content, so the
    // picture is the same, while compositing compiles GPU shaders at every start (on the CPU
    // where there is no GPU) and keeps GL contexts in two processes. A window driven by
    // automation keeps it: the engine's page snapshots (WebDriver screenshots) never complete
    // without it.
    if (!options.automation)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(main.webView),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

#ifdef ZARN_AUTOMATION
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        auto* link = new AutomationLink{main.webView, &config};
        g_object_set_data_full(G_OBJECT(main.webView), "zarn-automation", link,
                               [](gpointer p) { delete static_cast<AutomationLink*>(p); });
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), link);
        g_signal_connect(main.webView, "close", G_CALLBACK(onViewClose), main.window);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "zarnEcho", nullptr);
        g_signal_connect(manager, "script-message-with-reply-received::zarnEcho", G_CALLBACK(onEchoMessage), nullptr);
    }
#endif

    installBridge(*options.bridge, main.webView, settings.label, settings.label);
    installNavigationPolicy(main.webView);
    installContextMenuFilter(main.webView);
    addDocumentScript(manager, kWindowDragScript);
    addDocumentScript(manager, kLinkOpenerScript);
    addDocumentScript(manager, kDropGuardScript);

    auto* recovery = new CrashRecovery{};
    g_object_set_data_full(G_OBJECT(main.webView), "zarn-crash-recovery", recovery,
                           [](gpointer p) { delete static_cast<CrashRecovery*>(p); });
    g_signal_connect(main.webView, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), recovery);
    g_signal_connect(main.webView, "load-changed", G_CALLBACK(onLoadChanged), recovery);

    gtk_container_add(GTK_CONTAINER(main.window), GTK_WIDGET(main.webView));
    // The load starts the web process; the rest of the start-up runs while it comes up.
    webkit_web_view_load_uri(main.webView, kStartDocumentUri);
    // The window and the view take the desktop's scheme before they are first shown: no flash.
    // Asking the settings portal is a D-Bus round trip (tens of milliseconds at a cold start), so
    // it comes after the load has set the web process going, not before.
    paintBackground(main.window, main.webView,
                    followDesktopColorScheme() ? settings.darkBackground : settings.background);
    addCloseShortcuts(main.window);
    gtk_widget_show_all(GTK_WIDGET(main.window));
    gtk_widget_grab_focus(GTK_WIDGET(main.webView));
    return main;
}

}  // namespace zarn
