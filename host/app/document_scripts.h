// Document scripts the host installs in every document before the page's own scripts.
#pragma once

namespace zarn {

// A press on an element carrying data-zarn-drag-region moves the window; a double click on it
// toggles maximized. The client's own documents carry no such element.
extern const char* const kWindowDragScript;

// Ctrl/Shift-clicks and target=_blank clicks on http(s), mailto and tel links go to the desktop's
// default handler through the opener instead of navigating the window.
extern const char* const kLinkOpenerScript;

// Something dragged onto the window can be dropped only into a text field, where the engine
// inserts it as text. Anywhere else the engine would load a dropped link or file as the window's
// next document (another of the app's own addresses included), or hand it to the browser.
extern const char* const kDropGuardScript;

}  // namespace zarn
