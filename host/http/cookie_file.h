// The cookie file: a JSON array with one object per cookie,
//   {"raw_cookie": "sid=abc; Path=/; Domain=example.com; Secure; Expires=Wed, 21 Oct 2026 07:28:00 GMT",
//    "path": ["/", true], "domain": {"Suffix": "example.com"}, "expires": {"AtUtc": "2026-10-21T07:28:00Z"}}
// `path`, `domain` and `expires` say where and how long the cookie applies; `raw_cookie` supplies its
// name, value and the Secure and HttpOnly flags. Cookies are written in creation order, so reading
// a file back restores the order of the Cookie header, and writing what was read gives the same bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/cookie_jar.h"
#include "host/util/result.h"

namespace zarn::http {

// The file text for every cookie of `cookies` not expired at `now` (compact JSON, UTF-8).
std::string writeCookieFile(const std::vector<StoredCookie>& cookies, UtcSeconds now);

// The cookies of a file, in file order, with creation orders 1, 2, ... . Fails as a whole on text
// that is not JSON (which includes text that is not UTF-8), not an array, or holds any element that
// is not a well-formed cookie. Elements whose domain is "NotPresent" or "Empty" are well-formed
// but can match no request, so they are skipped.
Result<std::vector<StoredCookie>> readCookieFile(std::string_view text);

// The cookie in Set-Cookie form: name=value, then Path (when named), Domain (unless host-only),
// Secure, HttpOnly and Expires (unless a session cookie), in that order.
std::string rawCookieText(const StoredCookie& cookie);

// "2026-10-21T07:28:00Z".
std::string formatRfc3339(UtcSeconds time);
// Any RFC 3339 date-time (fraction dropped, offset applied), clamped to the cookie date range.
std::optional<UtcSeconds> parseRfc3339(std::string_view text);

}  // namespace zarn::http
