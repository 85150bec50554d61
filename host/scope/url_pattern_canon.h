// Canonicalisation of URL pattern components: each runs the URL parser over one piece of
// a component so that patterns and URLs are compared in the same normal form.
#pragma once

#include "host/util/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarn::scope {

Result<std::u32string> canonicalizeProtocol(std::u32string_view value);
Result<std::u32string> canonicalizeUsername(std::u32string_view value);
Result<std::u32string> canonicalizePassword(std::u32string_view value);
Result<std::u32string> canonicalizeHostname(std::u32string_view value);
Result<std::u32string> canonicalizeIpv6Hostname(std::u32string_view value);
Result<std::u32string> canonicalizePort(std::u32string_view value,
                                        std::optional<std::u32string_view> protocol = std::nullopt);
Result<std::u32string> canonicalizePathname(std::u32string_view value);
Result<std::u32string> canonicalizeOpaquePathname(std::u32string_view value);
Result<std::u32string> canonicalizeSearch(std::u32string_view value);
Result<std::u32string> canonicalizeHash(std::u32string_view value);

}  // namespace zarn::scope
