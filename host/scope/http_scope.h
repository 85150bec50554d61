// URL scopes of the native HTTP service: URL patterns in constructor-string form, widened
// so that a pattern naming only scheme and host covers every path, query and fragment.
#pragma once

#include "host/scope/url.h"
#include "host/scope/url_pattern.h"
#include "host/util/result.h"

#include <string_view>
#include <vector>

namespace zarn::scope {

// Parses `constructorString` as a URL pattern, then widens it: an absent or empty search
// and hash become "*", an absent, empty or "/" pathname becomes "*". User name and password
// not named match anything; a host named without a port gets the empty port, which only
// a URL on the scheme's default port has.
Result<UrlPattern> compileScopePattern(std::string_view constructorString);

// Deny entries first (a match refuses), then any allow entry admits; an empty allow list
// admits nothing. The URL is matched in its parsed, serialised form. A pattern too costly
// to match (see execUrlPattern) fails closed.
bool scopeAllows(const std::vector<UrlPattern>& allow, const std::vector<UrlPattern>& deny, const Url& url);
// As above for URL text; text that is not a valid URL is refused.
bool scopeAllows(const std::vector<UrlPattern>& allow, const std::vector<UrlPattern>& deny, std::string_view url);

}  // namespace zarn::scope
