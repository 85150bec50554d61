// The program's one cookie jar: the storage model and Cookie header of RFC 6265 sections 5.3 and 5.4,
// shared by every exchange under one lock, and loadable from / writable to the cookie file.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/cookie_parse.h"

namespace zarn::http {

// The request a cookie comes from or goes to. `host` is lower-case ASCII (IDNA already applied);
// `path` is the URL path without the query, "/" when empty.
struct CookieUrl {
    bool secure = false;
    std::string host;
    std::string path;
};

using Clock = std::chrono::system_clock;

// One cookie as the jar keeps it.
struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;  // the host for a host-only cookie, else the Domain attribute
    bool hostOnly = true;
    std::string path;
    bool pathSpecified = false;        // the cookie named its own Path
    std::optional<UtcSeconds> expiry;  // none: ends with the session
    bool secure = false;
    bool httpOnly = false;
    std::uint64_t creationOrder = 0;  // stands for the creation time: only the order matters

    bool expiredAt(UtcSeconds now) const { return expiry && *expiry <= now; }
    bool operator==(const StoredCookie&) const = default;
};

// Bounds that keep a misbehaving server from growing the jar without end; the oldest go first.
inline constexpr std::size_t kMaxCookiesPerDomain = 180;
inline constexpr std::size_t kMaxCookies = 3000;

// RFC 6265 5.1.3: `host` equals `domain` or is a host name ending in "." + `domain`.
bool domainMatches(std::string_view host, std::string_view domain);
// RFC 6265 5.1.4.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath);
std::string defaultCookiePath(std::string_view requestPath);
// Public Suffix List lookup (ICANN and private sections, with the "*" default rule); trailing dots
// are ignored, as they name the same domain.
bool isPublicSuffix(std::string_view domain);

// RFC 6265 5.3 steps 2-10: the cookie that `parsed` sets for `url`, or nullopt when it is refused.
std::optional<StoredCookie> cookieFromSetCookie(const SetCookie& parsed, const CookieUrl& url, UtcSeconds now);

// RFC 6265 5.3 steps 11-12 plus removal of expired cookies and the size bounds. `cookies` stays in
// creation order; `cookie.creationOrder` must be newer than every stored one. True when the set of
// unexpired cookies (what the file holds) changed.
bool storeCookie(std::vector<StoredCookie>& cookies, StoredCookie cookie, UtcSeconds now);

// RFC 6265 5.4: the Cookie header value for `url`, "" when nothing matches.
std::string cookieHeaderFor(const std::vector<StoredCookie>& cookies, const CookieUrl& url, UtcSeconds now);

class CookieJar {
public:
    // Stores the cookies of the Set-Cookie header values of one response for `url` at `now`;
    // true when the jar changed.
    bool storeResponseCookies(const CookieUrl& url, const std::vector<std::string>& setCookieValues,
                              Clock::time_point now);
    // The Cookie header value for a request to `url` ("a=1; b=2"), or "" when no cookie matches.
    std::string cookieHeader(const CookieUrl& url, Clock::time_point now) const;
    // The whole file text: a JSON array of every cookie not expired at `now`.
    std::string toFileText(Clock::time_point now) const;
    // Replaces the contents from a file's text; text that is not UTF-8 or not a well-formed cookie
    // array (any malformed element included) leaves the jar empty. Domain cookies of a public
    // suffix are left out.
    void loadFileText(std::string_view text);
    // The stored cookies in creation order, for inspection.
    std::vector<StoredCookie> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<StoredCookie> cookies_;
    std::uint64_t nextCreationOrder_ = 1;
};

}  // namespace zarn::http
