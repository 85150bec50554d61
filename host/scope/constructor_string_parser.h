// Splits a URL pattern written as one string ("https://*.example.com/:path*") into its
// components, without canonicalising them.
#pragma once

#include "host/scope/url_pattern_init.h"

#include <string_view>

namespace zarn::scope {

Result<PatternInit> parseConstructorString(std::u32string_view input);

}  // namespace zarn::scope
