#include "host/app/single_instance.h"

#include <gio/gio.h>

namespace zarn {

namespace {

void onActivate(GApplication*, gpointer window) { gtk_window_present(GTK_WINDOW(window)); }

}  // namespace

// Two windows of one user would each keep the session store and the cookie jar in memory and
// write them at exit, each over the other's changes: signing in in one and then closing the
// other would put the old record back and leave the new key's secret unfindable in the keyring.
Instance claimInstance(const char* applicationId, bool unique) {
    Instance instance;
    const auto flags = unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    instance.application.reset(gtk_application_new(applicationId, flags));
    g_autoptr(GError) error = nullptr;
    // Fails only when the bus answers with an error; without any bus GLib runs the program as a
    // non-unique application, and either way it starts as it would have alone.
    if (!g_application_register(G_APPLICATION(instance.application.get()), nullptr, &error)) {
        instance.application.reset();
        return instance;
    }
    if (g_application_get_is_remote(G_APPLICATION(instance.application.get()))) {
        // The call goes out asynchronously; it must have left before this process ends.
        g_application_activate(G_APPLICATION(instance.application.get()));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(instance.application.get())))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        instance.anotherIsRunning = true;
    }
    return instance;
}

void raiseOnLaterStarts(Instance& instance, GtkWindow* window) {
    if (!instance.application) return;
    g_signal_connect_object(instance.application.get(), "activate", G_CALLBACK(onActivate), window, G_CONNECT_DEFAULT);
}

}  // namespace zarn
