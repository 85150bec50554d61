#include "host/http/cookie_jar.h"

#include <algorithm>
#include <memory>

#include <libpsl.h>

#include "host/http/cookie_file.h"

namespace zarn::http {
namespace {

using namespace std::chrono;

// An IP literal never domain-matches anything but itself. Host names that end in a number are
// IPv4 addresses after URL parsing; anything with ':' is IPv6.
bool isIpAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct PslDeleter {
    void operator()(psl_ctx_t* ctx) const { psl_free(ctx); }
};

// The newest list on the machine (built-in or the distribution's file), loaded once.
const psl_ctx_t* publicSuffixList() {
    static const std::unique_ptr<psl_ctx_t, PslDeleter> latest{psl_latest(nullptr)};
    return latest ? latest.get() : psl_builtin();
}

UtcSeconds expiryFromMaxAge(std::int64_t maxAge, UtcSeconds now) {
    if (maxAge <= 0) return kEarliestCookieTime;
    if (now >= kLatestCookieTime || maxAge >= (kLatestCookieTime - now).count()) return kLatestCookieTime;
    return now + seconds{maxAge};
}

bool sameSlot(const StoredCookie& a, const StoredCookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

void enforceBounds(std::vector<StoredCookie>& cookies, const std::string& domain) {
    auto sameDomain = [&](const StoredCookie& c) { return c.domain == domain; };
    while (std::count_if(cookies.begin(), cookies.end(), sameDomain) > std::ptrdiff_t(kMaxCookiesPerDomain))
        cookies.erase(std::find_if(cookies.begin(), cookies.end(), sameDomain));
    if (cookies.size() > kMaxCookies) cookies.erase(cookies.begin(), cookies.end() - kMaxCookies);
}

UtcSeconds toSeconds(Clock::time_point now) { return floor<seconds>(now); }

}  // namespace

bool domainMatches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    if (domain.empty() || host.size() <= domain.size() || !host.ends_with(domain)) return false;
    return host[host.size() - domain.size() - 1] == '.' && !isIpAddress(host);
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (cookiePath.empty() || !requestPath.starts_with(cookiePath)) return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::string defaultCookiePath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return "/";
    const std::size_t last = requestPath.rfind('/');
    return last == 0 ? "/" : std::string(requestPath.substr(0, last));
}

bool isPublicSuffix(std::string_view domain) {
    // "co.uk." names the same domain as "co.uk", but the list lookup only knows the latter; a host
    // written with a trailing dot must not be able to set a cookie for a whole public suffix.
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    const std::string name(domain);
    if (const psl_ctx_t* list = publicSuffixList()) return psl_is_public_suffix2(list, name.c_str(), PSL_TYPE_ANY) != 0;
    // Without any list only the default rule is left: every top-level label is a public suffix.
    return name.find('.') == std::string::npos;
}

std::optional<StoredCookie> cookieFromSetCookie(const SetCookie& parsed, const CookieUrl& url, UtcSeconds now) {
    if (url.host.empty()) return std::nullopt;
    StoredCookie cookie;
    cookie.name = parsed.name;
    cookie.value = parsed.value;

    // Max-Age wins over Expires whatever their order.
    if (parsed.maxAgeSeconds)
        cookie.expiry = expiryFromMaxAge(*parsed.maxAgeSeconds, now);
    else if (parsed.expires)
        cookie.expiry = std::clamp(*parsed.expires, kEarliestCookieTime, kLatestCookieTime);

    std::string domain = parsed.domain.value_or(std::string());
    if (!domain.empty() && isPublicSuffix(domain)) {
        // A public suffix may only set a cookie for itself, and then only host-only.
        if (domain != url.host) return std::nullopt;
        domain.clear();
    }
    if (!domain.empty()) {
        if (!domainMatches(url.host, domain)) return std::nullopt;
        cookie.hostOnly = false;
        cookie.domain = std::move(domain);
    } else {
        cookie.hostOnly = true;
        cookie.domain = url.host;
    }

    if (parsed.path && !parsed.path->empty()) {
        cookie.path = *parsed.path;
        cookie.pathSpecified = true;
    } else {
        cookie.path = defaultCookiePath(url.path);
    }
    cookie.secure = parsed.secure;
    cookie.httpOnly = parsed.httpOnly;
    return cookie;
}

bool storeCookie(std::vector<StoredCookie>& cookies, StoredCookie cookie, UtcSeconds now) {
    std::erase_if(cookies, [&](const StoredCookie& c) { return c.expiredAt(now); });
    auto old = std::find_if(cookies.begin(), cookies.end(), [&](const StoredCookie& c) { return sameSlot(c, cookie); });
    if (old != cookies.end()) {
        // A replacement keeps the creation time, and so its place in the Cookie header.
        cookie.creationOrder = old->creationOrder;
        if (cookie.expiredAt(now)) {
            cookies.erase(old);
            return true;
        }
        if (*old == cookie) return false;
        *old = std::move(cookie);
        return true;
    }
    if (cookie.expiredAt(now)) return false;
    const std::string domain = cookie.domain;
    cookies.push_back(std::move(cookie));
    enforceBounds(cookies, domain);
    return true;
}

std::string cookieHeaderFor(const std::vector<StoredCookie>& cookies, const CookieUrl& url, UtcSeconds now) {
    const std::string_view requestPath = url.path.empty() ? std::string_view("/") : std::string_view(url.path);
    std::vector<const StoredCookie*> matching;
    for (const StoredCookie& c : cookies) {
        if (c.expiredAt(now) || (c.secure && !url.secure)) continue;
        if (c.hostOnly ? c.domain != url.host : !domainMatches(url.host, c.domain)) continue;
        if (!pathMatches(requestPath, c.path)) continue;
        matching.push_back(&c);
    }
    // `cookies` is in creation order, so a stable sort by path length gives the order of RFC 6265 5.4.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const StoredCookie* a, const StoredCookie* b) { return a->path.size() > b->path.size(); });
    std::string header;
    for (const StoredCookie* c : matching) {
        if (!header.empty()) header += "; ";
        header += c->name;
        header += '=';
        header += c->value;
    }
    return header;
}

bool CookieJar::storeResponseCookies(const CookieUrl& url, const std::vector<std::string>& setCookieValues,
                                     Clock::time_point now) {
    // The file is UTF-8 JSON: cookies that could not be written back faithfully are not taken.
    if (!isValidUtf8(url.host) || !isValidUtf8(url.path)) return false;
    const UtcSeconds nowSeconds = toSeconds(now);
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (const std::string& text : setCookieValues) {
        if (!isValidUtf8(text)) continue;
        auto parsed = parseSetCookie(text);
        if (!parsed) continue;
        auto cookie = cookieFromSetCookie(*parsed, url, nowSeconds);
        if (!cookie) continue;
        cookie->creationOrder = nextCreationOrder_++;
        changed |= storeCookie(cookies_, std::move(*cookie), nowSeconds);
    }
    return changed;
}

std::string CookieJar::cookieHeader(const CookieUrl& url, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return cookieHeaderFor(cookies_, url, toSeconds(now));
}

std::string CookieJar::toFileText(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    return writeCookieFile(cookies_, toSeconds(now));
}

void CookieJar::loadFileText(std::string_view text) {
    auto loaded = readCookieFile(text);
    std::lock_guard lock(mutex_);
    cookies_.clear();
    nextCreationOrder_ = 1;
    if (!loaded) return;
    // Stored one by one so duplicates and the size bounds behave as for cookies from responses;
    // nothing counts as expired here: that is decided when the jar is used.
    for (StoredCookie& cookie : *loaded) {
        // Such a cookie could only have come through a gap that is closed now (a trailing-dot
        // Domain); it would go to every site under that suffix.
        if (!cookie.hostOnly && isPublicSuffix(cookie.domain)) continue;
        cookie.creationOrder = nextCreationOrder_++;
        (void)storeCookie(cookies_, std::move(cookie), kEarliestCookieTime - seconds{1});
    }
}

std::vector<StoredCookie> CookieJar::snapshot() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

}  // namespace zarn::http
