// Keys the window answers itself, whatever holds the focus in the document.
#pragma once

#include <gtk/gtk.h>

namespace zarn {

// Ctrl+Q and Ctrl+W close the window as its close button does, so the stores and the cookie
// file are written on the way out.
void addCloseShortcuts(GtkWindow* window);

}  // namespace zarn
