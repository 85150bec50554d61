/*
 * Converts the jar's cookies to and from the JSON cookie file. writeCookieFile drops expired
 * cookies and writes each remaining one as the Set-Cookie text from rawCookieText beside its path,
 * domain and expiry members. readCookieFile parses without exceptions and rebuilds each element
 * through cookieFromElement, which takes name, value and flags from parseSetCookie of raw_cookie
 * and everything else from the other members. Any malformed element fails the whole read. Expiry
 * dates go through formatRfc3339 and parseRfc3339, which are built on the small digit and
 * character readers.
 */
#include "host/http/cookie_file.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace zarn::http {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The only two failure texts readCookieFile returns; the second covers every element-level fault.
const char* const kNotJsonArray = "cookie file is not a JSON array";
const char* const kBadEntry = "cookie file holds a malformed cookie";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`.
std::optional<int> readDigits(std::string_view text, std::size_t& pos, std::size_t count) {
    // The bound check comes first so no read goes past the text, and `pos` advances only after all
    // digits are read, so a failure leaves it where it was.
    if (pos + count > text.size()) return std::nullopt;
    int n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!isDigit(c)) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    pos += count;
    return n;
}

// Consumes one character if it is any of `choices`, so "Tt" accepts either case; at the end of the
// text it fails without moving.
bool readChar(std::string_view text, std::size_t& pos, std::string_view choices) {
    if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

// The returned pointer points into `object`, so `object` must outlive it.
const Json* member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The single member of `object` when it is an object of exactly one member named `name`.
const Json* onlyMember(const Json& value, const char* name) {
    // Requiring size one rejects objects with extra members, such as {"HostOnly": "a", "x": 1}.
    if (!value.is_object() || value.size() != 1) return nullptr;
    return member(value, name);
}

// A well-formed element gives a cookie, or nullopt for a cookie that matches no host.
Result<std::optional<StoredCookie>> cookieFromElement(const Json& element) {
    if (!element.is_object()) return fail(kBadEntry);
    const Json* raw = member(element, "raw_cookie");
    const Json* path = member(element, "path");
    const Json* domain = member(element, "domain");
    const Json* expires = member(element, "expires");
    // All four members must exist, but only raw_cookie's type is checked here; the others are
    // checked where they are read.
    if (!raw || !path || !domain || !expires || !raw->is_string()) return fail(kBadEntry);

    // Path, Domain and Expires inside raw_cookie are ignored; the separate members decide them.
    auto parsed = parseSetCookie(raw->get_ref<const std::string&>());
    if (!parsed) return fail(kBadEntry);
    StoredCookie cookie;
    cookie.name = std::move(parsed->name);
    cookie.value = std::move(parsed->value);
    cookie.secure = parsed->secure;
    cookie.httpOnly = parsed->httpOnly;

    // A two-element array holding the path text and whether the cookie named it, e.g. ["/", true].
    if (!path->is_array() || path->size() != 2 || !(*path)[0].is_string() || !(*path)[1].is_boolean())
        return fail(kBadEntry);
    cookie.path = (*path)[0].get<std::string>();
    cookie.pathSpecified = (*path)[1].get<bool>();
    if (cookie.path.empty() || cookie.path.front() != '/') return fail(kBadEntry);

    // Either {"AtUtc": date} or the string "SessionEnd"; an unparseable date fails the element
    // instead of becoming a session cookie.
    if (const Json* e = onlyMember(*expires, "AtUtc"); e && e->is_string()) {
        cookie.expiry = parseRfc3339(e->get_ref<const std::string&>());
        if (!cookie.expiry) return fail(kBadEntry);
    } else if (*expires != "SessionEnd") {
        return fail(kBadEntry);
    }

    if (*domain == "NotPresent" || *domain == "Empty") return std::optional<StoredCookie>();
    // The keys are the ones writeCookieFile emits: HostOnly for host-only cookies, Suffix for
    // domain cookies.
    if (const Json* host = onlyMember(*domain, "HostOnly"); host && host->is_string()) {
        cookie.hostOnly = true;
        cookie.domain = host->get<std::string>();
    } else if (const Json* suffix = onlyMember(*domain, "Suffix"); suffix && suffix->is_string()) {
        cookie.hostOnly = false;
        cookie.domain = suffix->get<std::string>();
    } else {
        return fail(kBadEntry);
    }
    if (cookie.domain.empty()) return fail(kBadEntry);
    return std::optional<StoredCookie>(std::move(cookie));
}

}  // namespace

// Host-only cookies get no Domain attribute, since cookieFromSetCookie turns any named Domain into
// a domain cookie; an unnamed path and no expiry give just "sid=abc".
std::string rawCookieText(const StoredCookie& cookie) {
    std::string text = cookie.name + "=" + cookie.value;
    if (cookie.pathSpecified) text += "; Path=" + cookie.path;
    if (!cookie.hostOnly) text += "; Domain=" + cookie.domain;
    if (cookie.secure) text += "; Secure";
    if (cookie.httpOnly) text += "; HttpOnly";
    if (cookie.expiry) text += "; Expires=" + formatCookieDate(*cookie.expiry);
    return text;
}

std::string writeCookieFile(const std::vector<StoredCookie>& cookies, UtcSeconds now) {
    // ordered_json keeps members in insertion order (raw_cookie, path, domain, expires), as in the
    // header's example.
    OrderedJson file = OrderedJson::array();
    for (const StoredCookie& cookie : cookies) {
        if (cookie.expiredAt(now)) continue;
        OrderedJson element = OrderedJson::object();
        element["raw_cookie"] = rawCookieText(cookie);
        element["path"] = OrderedJson::array({cookie.path, cookie.pathSpecified});
        element["domain"] = OrderedJson{{cookie.hostOnly ? "HostOnly" : "Suffix", cookie.domain}};
        element["expires"] =
            cookie.expiry ? OrderedJson{{"AtUtc", formatRfc3339(*cookie.expiry)}} : OrderedJson("SessionEnd");
        file.push_back(std::move(element));
    }
    // The jar admits only UTF-8, so replacement never happens; it only rules out a throw.
    return file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<StoredCookie>> readCookieFile(std::string_view text) {
    // With allow_exceptions false, malformed JSON yields a discarded value instead of a throw.
    const Json file = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (file.is_discarded() || !file.is_array()) return fail(kNotJsonArray);
    std::vector<StoredCookie> cookies;
    // Capping the reservation at kMaxCookies keeps a huge file from forcing a huge allocation up
    // front.
    cookies.reserve(std::min<std::size_t>(file.size(), kMaxCookies));
    for (const Json& element : file) {
        auto cookie = cookieFromElement(element);
        // The first malformed element ends the read with its error, and the cookies gathered so
        // far are dropped.
        if (!cookie) return cookie.error();
        // A skipped element takes no creation order, so the numbers stay 1, 2, ... without gaps.
        if (!*cookie) continue;
        (*cookie)->creationOrder = cookies.size() + 1;
        cookies.push_back(std::move(**cookie));
    }
    return cookies;
}

std::string formatRfc3339(UtcSeconds time) {
    // Splits the time into a calendar day and the seconds within it; floor keeps times before 1970
    // on their own day, e.g. 90061 s gives "1970-01-02T01:01:01Z".
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    // 32 bytes leave room beyond the 20 characters of a four-digit year.
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return out;
}

std::optional<UtcSeconds> parseRfc3339(std::string_view text) {
    std::size_t pos = 0;
    auto year = readDigits(text, pos, 4);
    if (!year || !readChar(text, pos, "-")) return std::nullopt;
    auto month = readDigits(text, pos, 2);
    if (!month || !readChar(text, pos, "-")) return std::nullopt;
    auto day = readDigits(text, pos, 2);
    if (!day || !readChar(text, pos, "Tt")) return std::nullopt;
    auto hour = readDigits(text, pos, 2);
    if (!hour || !readChar(text, pos, ":")) return std::nullopt;
    auto minute = readDigits(text, pos, 2);
    if (!minute || !readChar(text, pos, ":")) return std::nullopt;
    auto second = readDigits(text, pos, 2);
    if (!second) return std::nullopt;
    // Fraction digits are consumed but not kept, so 07:28:00.999Z reads the same as 07:28:00Z.
    if (readChar(text, pos, ".")) {
        const std::size_t start = pos;
        while (pos < text.size() && isDigit(text[pos])) ++pos;
        if (pos == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (!readChar(text, pos, "Zz")) {
        // Without Z the offset must be +hh:mm or -hh:mm; e.g. -05:00 gives offsetMinutes -300.
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
        const int sign = text[pos++] == '-' ? -1 : 1;
        auto offsetHour = readDigits(text, pos, 2);
        if (!offsetHour || !readChar(text, pos, ":")) return std::nullopt;
        auto offsetMinute = readDigits(text, pos, 2);
        if (!offsetMinute || *offsetHour > 23 || *offsetMinute > 59) return std::nullopt;
        offsetMinutes = sign * (*offsetHour * 60 + *offsetMinute);
    }
    // Any character left after the offset makes the whole text invalid.
    if (pos != text.size()) return std::nullopt;

    const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                              std::chrono::day{unsigned(*day)}};
    // date.ok() refuses days such as February 30, while a second of 60 is accepted and rolls into
    // the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    // Subtracting the offset converts to UTC: 12:00-05:00 adds 300 minutes, giving 17:00Z.
    const UtcSeconds time = sys_days{date} + hours{*hour} + minutes{*minute - offsetMinutes} + seconds{*second};
    // Out-of-range dates are pinned to the jar's date range instead of being refused.
    return std::clamp(time, kEarliestCookieTime, kLatestCookieTime);
}

}  // namespace zarn::http
