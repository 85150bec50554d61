// The desktop's light or dark preference, read once before the window is built.
#pragma once

#include <optional>
#include <string_view>

namespace zarn {

// The Settings portal's org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
std::optional<unsigned> portalColorScheme();

// Dark when the portal asks for it (1), or when GTK is already dark: its prefer-dark setting, or a
// theme named "…:dark" (GTK_THEME) or "…-dark" (the settings' theme name).
bool prefersDark(std::optional<unsigned> portalScheme, bool gtkPrefersDark, std::string_view gtkThemeEnv,
                 std::string_view gtkThemeName);

// Reads the preference and, when only the portal knows it, tells GTK, so the web view's
// prefers-color-scheme and the window agree. Call after GTK is initialised. True for dark.
bool followDesktopColorScheme();

}  // namespace zarn
