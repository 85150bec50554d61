// The native services the document may call, registered on the bridge at start-up.
#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "host/app/host_config.h"
#include "host/bridge/bridge.h"
#include "host/util/result.h"

namespace zarn {

struct Services;

struct ServicesDeleter {
    void operator()(Services* services) const;
};
using ServicesPtr = std::unique_ptr<Services, ServicesDeleter>;

// Runs each service's set-up (the HTTP service creates and reads its cookie file here) and
// registers the operations. A failure stops the program from starting.
Result<ServicesPtr> setUpServices(Bridge& bridge, const HostConfig& config);

// Operations that act on the window need it once it exists.
void attachWindow(Services& services, GtkWindow* window);

// The exit notice: every service writes what it must keep; returns when the writes are done.
void shutDownServices(Services& services);

}  // namespace zarn
