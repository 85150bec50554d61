// The opener service: hands an address to the desktop's default handler, within the opener's
// URL scope (glob patterns matched against the text exactly as the page passed it).
#pragma once

#include <optional>
#include <string>

#include "host/bridge/bridge.h"
#include "host/bridge/permissions.h"
#include "host/util/result.h"

namespace zarn {

// "Not allowed to open url <url>[ with <program>]" unless the scope admits it.
Result<void> checkOpenerScope(const ScopeLists& scope, const std::string& url, const std::optional<std::string>& with);

void registerOpenerService(Bridge& bridge);

}  // namespace zarn
