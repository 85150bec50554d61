// The secret-storage service on the bridge.
#pragma once

#include "host/bridge/bridge.h"

namespace zarn {

void registerSecretService(Bridge& bridge);

}  // namespace zarn
