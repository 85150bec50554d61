// Host parsing of the URL standard: IPv6 literals, IPv4 in all its historic forms,
// opaque hosts of non-special URLs, and domains mapped to ASCII with UTS #46 (ICU).
#pragma once

#include "host/util/result.h"

#include <string>
#include <string_view>

namespace zarn::scope {

// Returns the serialised host; failure text "invalid host".
Result<std::string> parseHost(std::u32string_view input, bool isOpaque);

}  // namespace zarn::scope
