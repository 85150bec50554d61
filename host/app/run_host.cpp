#include "host/app/run_host.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "host/app/host_config.h"
#include "host/app/main_window.h"
#include "host/app/services.h"
#include "host/app/single_instance.h"
#include "host/assets/app_scheme.h"
#include "host/assets/document_table.h"
#include "host/bridge/bridge.h"
#include "host/bridge/bridge_channel.h"
#include "host/bridge/permissions.h"
#include "host/util/own_environment.h"

namespace zarn {

namespace {

constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "zarn: %s\n", message.c_str());
    std::exit(kFatalStatus);
}

// Everything assembled before the toolkit starts; read-only afterwards.
struct Assembly {
    HostConfig config;
    DocumentTable documents;
    PermissionTable permissions;
    std::optional<std::string> error;
};

void* assemble(void* data) {
    auto* assembly = static_cast<Assembly*>(data);
    assembly->config = buildHostConfig();
    assembly->documents = buildDocumentTable(embeddedDocuments());
    auto permissions = buildPermissionTable();
    if (!permissions) {
        assembly->error = permissions.error().text;
        return nullptr;
    }
    assembly->permissions = std::move(permissions.value());
    return nullptr;
}

// The tables are assembled on a thread of their own with an 8 MiB stack, started and joined at
// once, so nothing else runs meanwhile and deep recursion in pattern compilation has room.
void assembleOnStartupThread(Assembly& assembly) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u << 20);
    pthread_t thread;
    int err = pthread_create(&thread, &attributes, assemble, &assembly);
    pthread_attr_destroy(&attributes);
    if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
    pthread_join(thread, nullptr);
    if (assembly.error) fatal("failed to assemble the application configuration: " + *assembly.error);
}

// The window never composites on the GPU (main_window.cpp), yet by default GDK probes OpenGL
// when it opens the display (it loads the GL driver to rank visuals) and WebKit sets up EGL for
// its GPU renderer before it launches the web process: together about 250 ms on the way to the
// first frame where the driver is LLVMpipe, for nothing this window uses; its pictures are the
// same without them. A window under automation composites, so keeps both.
void skipUnusedGraphicsSetUp(const HostOptions& options) {
    if (options.automation) return;
    setForThisProcessOnly("GDK_GL", "disable");
    setForThisProcessOnly("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

// The TLS libraries in this process and the engine's (curl's OpenSSL, GnuTLS) write every
// session's keys to the file SSLKEYLOGFILE names: whoever can read it and has captured the
// traffic reads the uploads, exchange keys among them. Programs the opener starts still get it.
void keepTlsKeysUnlogged() { withholdFromThisProcess("SSLKEYLOGFILE"); }

void onWindowDestroyed(GtkWidget*, gpointer) { gtk_main_quit(); }

// A termination request (log-out, kill) ends the loop the same way closing the window does, so
// the cookie file and the stores are still written.
gboolean onTerminationSignal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

void runHost(const HostOptions& options) {
    keepTlsKeysUnlogged();  // first: no other thread runs yet
    skipUnusedGraphicsSetUp(options);

    static Assembly assembly;  // lives until the process exits
    assembleOnStartupThread(assembly);

    static Bridge bridge;
    bridge.key = makeBridgeKey();
    bridge.permissions = &assembly.permissions;

    if (!gtk_init_check(nullptr, nullptr))
        fatal("cannot open a display: no desktop session is available (DISPLAY / WAYLAND_DISPLAY)");

    // Before any service reads its files: a second start only raises the running window. Never
    // destroyed: the bus name goes with the process, and GLib warns about a registered
    // application finalized without its own run loop's unregistration.
    static Instance& instance =
        *new Instance(claimInstance(assembly.config.identity.identifier.c_str(), !options.automation));
    if (instance.anotherIsRunning) std::exit(0);

    auto services = setUpServices(bridge, assembly.config);
    if (!services) fatal("error while running application: " + services.error().text);

    static AppSchemeContext appScheme{&assembly.documents, assembly.config.security.contentPolicy};
    auto window = createMainWindow(assembly.config, {&appScheme, &bridge, options.automation});
    if (!window) fatal("error while running application: " + window.error().text);
    attachWindow(**services, window->window);
    raiseOnLaterStarts(instance, window->window);
    g_signal_connect(window->window, "destroy", G_CALLBACK(onWindowDestroyed), nullptr);
    g_unix_signal_add(SIGTERM, onTerminationSignal, nullptr);
    g_unix_signal_add(SIGINT, onTerminationSignal, nullptr);

    gtk_main();

    closeAllResources(bridge.resources);
    shutDownServices(**services);
    std::fflush(nullptr);
    std::exit(0);
}

}  // namespace zarn
