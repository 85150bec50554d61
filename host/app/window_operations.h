// The two window operations the host's own dragging script uses.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "host/bridge/bridge.h"

namespace zarn {

void registerWindowOperations(Bridge& bridge, std::function<GtkWindow*()> window);

}  // namespace zarn
