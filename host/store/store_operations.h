// The store service on the bridge: stores opened by relative file name, named by handles.
#pragma once

#include "host/bridge/bridge.h"

namespace zarn {

void registerStoreService(Bridge& bridge);

}  // namespace zarn
