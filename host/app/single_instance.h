// One running window per user session: a second start of the program raises the first one's
// window and ends, instead of opening another.
#pragma once

#include <gtk/gtk.h>

#include "host/util/gobject_ptr.h"

namespace zarn {

struct Instance {
    GObjectPtr<GtkApplication> application;  // null where no session bus could be reached
    bool anotherIsRunning = false;           // this start has asked it to show its window
};

// Claims the application's name on the session bus. Where another process of the program holds
// it, that one is asked to show its window and `anotherIsRunning` is set; this process should
// then end without touching any file. Without a session bus every start runs on its own.
// `unique` is false for a window under automation, which must always be a process of its own.
Instance claimInstance(const char* applicationId, bool unique);

// Once this process's window exists: a later start brings it to the front.
void raiseOnLaterStarts(Instance& instance, GtkWindow* window);

}  // namespace zarn
