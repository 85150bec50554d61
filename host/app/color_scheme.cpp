/*
 * Decides whether the desktop prefers dark. The Settings portal is asked over the session bus, its
 * answer is combined with GTK's prefer-dark setting and theme names, and GTK is switched to dark
 * when only the portal says so. Needs GTK initialised.
 */
#include "host/app/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace zarn {

namespace {

constexpr int kPortalTimeoutMs = 300;  // a portal that does not answer must not hold up the window
constexpr unsigned kPortalDark = 1;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Read (version 1) wraps the value in one more variant than ReadOne (version 2); unwrap both.
std::optional<unsigned> unsignedInside(GVariant* value) {
    // Takes its own reference, so the loop can drop each layer it unwraps without touching the
    // caller's value. A value that is not a uint32 underneath yields nullopt.
    g_autoptr(GVariant) inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(inner);
    return std::nullopt;
}

}  // namespace

std::optional<unsigned> portalColorScheme() {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    // ReadOne first, then Read for portals without it. Each attempt waits at most 300 ms, so a
    // silent portal costs up to 600 ms. The first reply wins, even if its value is not a uint32.
    for (const char* method : {"ReadOne", "Read"}) {
        // No auto-start: a desktop that offers the portal has it running already.
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
            method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
        if (!reply) continue;
        g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
        return unsignedInside(value);
    }
    return std::nullopt;
}

bool prefersDark(std::optional<unsigned> portalScheme, bool gtkPrefersDark, std::string_view gtkThemeEnv,
                 std::string_view gtkThemeName) {
    // A missing portal answer never equals 1, so it falls through to the GTK sources. For example,
    // the theme name "Adwaita-dark" counts as dark.
    return portalScheme == kPortalDark || gtkPrefersDark || endsWith(gtkThemeEnv, ":dark") ||
           endsWith(gtkThemeName, "-dark") || endsWith(gtkThemeName, ":dark");
}

bool followDesktopColorScheme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean gtkDark = FALSE;
    g_autofree gchar* themeName = nullptr;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &gtkDark, "gtk-theme-name", &themeName, nullptr);
    const char* themeEnv = g_getenv("GTK_THEME");
    const std::optional<unsigned> portal = portalColorScheme();
    const bool dark = prefersDark(portal, gtkDark, themeEnv ? themeEnv : "", themeName ? themeName : "");
    // Written only when GTK is not already dark.
    if (dark && settings && !gtkDark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    return dark;
}

}  // namespace zarn
