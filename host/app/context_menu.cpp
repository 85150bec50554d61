/*
 * Trims WebKit's context menu to editing actions. The context-menu handler runs keepEditingItems,
 * which uses isEditingMenuAction to pick the items to keep and drops separators made pointless by
 * the removals. When nothing is left, the handler returns TRUE, which suppresses the menu.
 */
#include "host/app/context_menu.h"

#include <vector>

namespace zarn {

bool isEditingMenuAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        default:
            return false;
    }
}

void keepEditingItems(WebKitContextMenu* menu) {
    // Copied first: removing an item while walking the engine's own list would skip the next.
    std::vector<WebKitContextMenuItem*> items;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(node->data));

    bool lastKeptIsSeparator = true;  // nothing kept yet counts as a separator: no leading one
    for (WebKitContextMenuItem* item : items) {
        const bool separator = webkit_context_menu_item_is_separator(item);
        // A separator is kept only right after a kept item that is not one. For example, Copy,
        // separator, Back, separator, Paste becomes Copy, separator, Paste: the second separator
        // follows a kept separator.
        const bool keep =
            separator ? !lastKeptIsSeparator : isEditingMenuAction(webkit_context_menu_item_get_stock_action(item));
        if (keep)
            lastKeptIsSeparator = separator;
        else
            webkit_context_menu_remove(menu, item);
    }
    // The loop never keeps two separators in a row or a leading one, but it can leave a separator
    // last when everything after it was removed. That one is dropped here.
    if (GList* last = g_list_last(webkit_context_menu_get_items(menu));
        last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)))
        webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
}

namespace {

// Returning FALSE lets the engine show the trimmed menu.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    keepEditingItems(menu);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

}  // namespace

void installContextMenuFilter(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
}

}  // namespace zarn
