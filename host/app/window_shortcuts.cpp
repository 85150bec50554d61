#include "host/app/window_shortcuts.h"

#include <initializer_list>

namespace zarn {

namespace {

gboolean closeWindow(GtkAccelGroup*, GObject* window, guint, GdkModifierType) {
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

}  // namespace

void addCloseShortcuts(GtkWindow* window) {
    // The window's accelerators are tried before the key reaches the web view, so a page that
    // takes every key still cannot keep the window open.
    g_autoptr(GtkAccelGroup) group = gtk_accel_group_new();
    for (guint key : {GDK_KEY_q, GDK_KEY_w})
        gtk_accel_group_connect(group, key, GDK_CONTROL_MASK, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(closeWindow), nullptr, nullptr));
    gtk_window_add_accel_group(window, group);
}

}  // namespace zarn
