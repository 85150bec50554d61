// The web view's context menu, cut down to what an application window offers.
#pragma once

#include <webkit2/webkit2.h>

namespace zarn {

// True for the actions that act on text the user is editing or has selected (copy, paste,
// spelling, input methods). The engine's other items are a browser's: back, reload, open in a
// new window, download, inspect. Here they would reload the interface over a half-filled form,
// write files nobody asked for, or open windows the navigation policy then refuses.
bool isEditingMenuAction(WebKitContextMenuAction action);

// Removes every item that is not an editing action, and the separators left leading, trailing
// or doubled by that.
void keepEditingItems(WebKitContextMenu* menu);

// The view shows the cut-down menu, and none at all where nothing is left.
void installContextMenuFilter(WebKitWebView* view);

}  // namespace zarn
