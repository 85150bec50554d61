// The per-user directories of the application, named after its identifier.
#pragma once

#include <string>

#include "host/util/result.h"

namespace zarn {

inline constexpr const char* kAppIdentifier = "com.zarn.client";

// HOME when set and non-empty, else the password database's entry for this user.
Result<std::string> homeDirectory();
// XDG_DATA_HOME when absolute, else <home>/.local/share; joined with the identifier.
Result<std::string> appDataDirectory();
// XDG_CACHE_HOME when absolute, else <home>/.cache; joined with the identifier.
Result<std::string> appCacheDirectory();

}  // namespace zarn
