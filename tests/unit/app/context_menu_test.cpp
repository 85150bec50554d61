/*
 * Tests keepEditingItems and isEditingMenuAction on menus built from WebKit stock actions. menuOf
 * builds a real WebKitContextMenu from a list of actions, and actionsOf reads the filtered menu
 * back into the same list form, so each case compares plain vectors. The cases show which actions
 * survive and how separators are tidied: leading, trailing and doubled separators go, while a
 * separator between two surviving groups stays.
 */
#include "host/app/context_menu.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

using Actions = std::vector<WebKitContextMenuAction>;
// The no-action value marks a separator in these lists. Both helpers map it to and from real
// separator items.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// A menu as the engine builds it, from stock actions; kSeparator stands for a separator.
WebKitContextMenu* menuOf(const Actions& actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : actions)
        webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                              : webkit_context_menu_item_new_from_stock_action(action));
    return menu;
}

Actions actionsOf(WebKitContextMenu* menu) {
    Actions out;
    // Walks the items in display order and maps each separator back to kSeparator, so the result
    // compares directly with a case's shown list.
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        out.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                                  : webkit_context_menu_item_get_stock_action(item));
    }
    return out;
}

// Each case lists what the engine offers in one place and what must be left. In the link case,
// every link action goes; COPY stays, and the separators around it are then leading, doubled or
// trailing, so only COPY remains. In the misspelt-word case, removing the image download leaves
// two separators in a row, which collapse into one before PASTE.
TEST(ContextMenu, KeepsOnlyEditingItemsWithTidySeparators) {
    struct Case {
        const char* where;
        Actions engine;
        Actions shown;
    } cases[] = {
        {"the page's background",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {}},
        {"a text field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}},
        {"selected text on a link",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
          kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
        {"a misspelt word",
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
         {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
    };
    for (const auto& c : cases) {
        // g_autoptr releases the menu at the end of each iteration, after the check has read it.
        g_autoptr(WebKitContextMenu) menu = menuOf(c.engine);
        keepEditingItems(menu);
        EXPECT_EQ(actionsOf(menu), c.shown) << c.where;
    }
}

// Checks each browser action on its own, so a failure names the action by its numeric value.
TEST(ContextMenu, NoBrowserActionCountsAsEditing) {
    for (auto action :
         {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
          WEBKIT_CONTEXT_MENU_ACTION_CUSTOM})
        EXPECT_FALSE(isEditingMenuAction(action)) << action;
}

}  // namespace
}  // namespace zarn
