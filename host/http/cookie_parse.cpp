/*
 * Parses Set-Cookie header values and cookie dates, writes dates back in the HTTP date form, and
 * checks UTF-8. parseSetCookie cuts the text at the first line end and takes the name-value pair
 * before the first ';'. It rejects the pair on a missing '=', an empty name, excess length or a
 * control byte. Every later ';'-separated attribute then goes to applyAttribute, which overwrites
 * fields, so the last valid occurrence of a repeated attribute wins. Expires values go through
 * parseCookieDate, which splits the text into tokens and fills time, day, month and year slots
 * from the first token that matches each.
 */
#include "host/http/cookie_parse.h"

#include <array>
#include <cstdio>
#include <limits>

namespace zarn::http {
namespace {

using namespace std::chrono;

// ASCII only: just space and tab count as whitespace here, and lowerAscii changes nothing outside
// A-Z, so bytes above 0x7f compare exactly.
bool isWhitespace(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string_view trimWhitespace(std::string_view s) {
    while (!s.empty() && isWhitespace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWhitespace(s.back())) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// A name or value we would send back must be a valid header value: no control character but HTAB.
bool hasControlCharacter(std::string_view s) {
    // Reading bytes as unsigned char keeps bytes 0x80 and above out of the c < 0x20 test, so UTF-8
    // text passes; only C0 controls other than tab, and DEL, reject.
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

// Max-Age value: an optional "-" then digits only; large values saturate.
std::optional<std::int64_t> parseMaxAge(std::string_view v) {
    // Accepts "-5" as -5 and "0" as 0; rejects "", "-", "+5" and "5s", so an earlier Max-Age stays
    // in place.
    if (v.empty() || !(isDigit(v.front()) || v.front() == '-')) return std::nullopt;
    const bool negative = v.front() == '-';
    std::string_view digits = negative ? v.substr(1) : v;
    if (digits.empty()) return std::nullopt;
    std::int64_t n = 0;
    // Once n reaches cap, later digits are still checked but no longer added, so a 30-digit value
    // ends as a large number below INT64_MAX instead of overflowing.
    constexpr std::int64_t cap = std::numeric_limits<std::int64_t>::max() / 10 - 10;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        if (n < cap) n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

void applyAttribute(SetCookie& cookie, std::string_view name, std::string_view value) {
    // An over-long value drops the attribute whatever its name, and an earlier occurrence keeps
    // its value.
    if (value.size() > kMaxAttributeValueBytes) return;
    if (equalsIgnoringCase(name, "expires")) {
        // An unparseable date or Max-Age is ignored and does not clear a value set by an earlier
        // attribute.
        if (auto date = parseCookieDate(value)) cookie.expires = *date;
    } else if (equalsIgnoringCase(name, "max-age")) {
        if (auto seconds = parseMaxAge(value)) cookie.maxAgeSeconds = *seconds;
    } else if (equalsIgnoringCase(name, "domain")) {
        // An empty Domain is ignored rather than read as "this host only".
        if (value.empty()) return;
        // Only one leading dot goes: ".example.com" becomes "example.com", and "." leaves an empty
        // string that is still stored.
        if (value.front() == '.') value.remove_prefix(1);
        cookie.domain = toLowerAscii(value);
    } else if (equalsIgnoringCase(name, "path")) {
        // A Path not starting with '/' is recorded as present but empty: "Path=x" stores "", while
        // "Path=/a" stores "/a".
        cookie.path = (!value.empty() && value.front() == '/') ? std::string(value) : std::string();
    } else if (equalsIgnoringCase(name, "secure")) {
        cookie.secure = true;
    } else if (equalsIgnoringCase(name, "httponly")) {
        cookie.httpOnly = true;
    }
}

// ---- cookie dates ----

bool isDateDelimiter(unsigned char c) {
    // Tab, space and ASCII punctuation split tokens, while letters, digits, ':' and bytes from
    // 0x7f up do not, so a time such as 07:28:00 stays one token.
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
}

// Reads 1 to `maxDigits` digits at `pos`; fails on none or when yet another digit follows.
std::optional<int> readNumber(std::string_view token, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t start = pos;
    int n = 0;
    while (pos < token.size() && isDigit(token[pos]) && pos - start < maxDigits) n = n * 10 + (token[pos++] - '0');
    if (pos - start < minDigits) return std::nullopt;
    // The loop stops after maxDigits digits, and a digit right after them fails the match: "123"
    // with maxDigits 2 reads 12 and is then rejected, while "12x" gives 12.
    if (pos < token.size() && isDigit(token[pos])) return std::nullopt;
    return n;
}

struct TimeOfDay {
    int hour, minute, second;
};

// time = hms-time ( non-digit *OCTET ), hms-time = time-field ":" time-field ":" time-field
std::optional<TimeOfDay> matchTime(std::string_view token) {
    std::size_t pos = 0;
    std::array<int, 3> fields{};
    // Ranges are checked later by parseCookieDate; any non-digit may follow the third field, so
    // "07:28:00" and "7:28:00pm" match, while "07:28" and "07::00" fail.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= token.size() || token[pos] != ':') return std::nullopt;
            ++pos;
        }
        auto n = readNumber(token, pos, 1, 2);
        if (!n) return std::nullopt;
        fields[i] = *n;
    }
    return TimeOfDay{fields[0], fields[1], fields[2]};
}

// day-of-month = 1*2DIGIT ( non-digit *OCTET ); year = 2*4DIGIT ( non-digit *OCTET )
std::optional<int> matchLeadingDigits(std::string_view token, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t pos = 0;
    return readNumber(token, pos, minDigits, maxDigits);
}

std::optional<int> matchMonth(std::string_view token) {
    static constexpr std::array<std::string_view, 12> names{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the first three letters count, in any case: "October" and "OCT" both give 10.
    if (token.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (equalsIgnoringCase(token.substr(0, 3), names[i])) return int(i) + 1;
    return std::nullopt;
}

}  // namespace

std::optional<SetCookie> parseSetCookie(std::string_view text) {
    // A header line ends at CR or LF; NUL is treated the same so nothing after it can sneak in.
    if (auto end = text.find_first_of(std::string_view("\0\r\n", 3)); end != std::string_view::npos)
        text = text.substr(0, end);

    // Example: "a=b; Path=/x; Secure" splits into the pair "a=b" and the attributes "; Path=/x;
    // Secure", each attribute starting with the ';' that the loop strips.
    const std::size_t semicolon = text.find(';');
    std::string_view pair = text.substr(0, semicolon);
    std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon);

    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = trimWhitespace(pair.substr(0, equals));
    std::string_view value = trimWhitespace(pair.substr(equals + 1));
    if (name.empty() || name.size() + value.size() > kMaxNameValueBytes) return std::nullopt;
    if (hasControlCharacter(name) || hasControlCharacter(value)) return std::nullopt;

    SetCookie cookie;
    cookie.name = name;
    cookie.value = value;
    while (!attributes.empty()) {
        attributes.remove_prefix(1);  // the ';'
        const std::size_t next = attributes.find(';');
        std::string_view av = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
        const std::size_t eq = av.find('=');
        // An attribute without '=' keeps its whole text as the name and an empty value, which is
        // how Secure and HttpOnly arrive.
        std::string_view avName = trimWhitespace(av.substr(0, eq));
        std::string_view avValue =
            eq == std::string_view::npos ? std::string_view() : trimWhitespace(av.substr(eq + 1));
        applyAttribute(cookie, avName, avValue);
    }
    return cookie;
}

std::optional<UtcSeconds> parseCookieDate(std::string_view text) {
    std::optional<TimeOfDay> time;
    std::optional<int> dayOfMonth, month, year;

    std::size_t pos = 0;
    // For "Wed, 21 Oct 2026 07:28:00 GMT", "21" fills the day, "Oct" the month, "2026" the year
    // (the day being taken), "07:28:00" the time, and "Wed" and "GMT" fill nothing.
    while (pos < text.size()) {
        while (pos < text.size() && isDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        std::size_t start = pos;
        while (pos < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
        std::string_view token = text.substr(start, pos - start);
        if (token.empty()) continue;

        // Time is tried first because "07:28:00" tried as a day would match its leading "07".
        if (!time && (time = matchTime(token))) continue;
        if (!dayOfMonth && (dayOfMonth = matchLeadingDigits(token, 1, 2))) continue;
        if (!month && (month = matchMonth(token))) continue;
        if (!year) year = matchLeadingDigits(token, 2, 4);
    }
    if (!time || !dayOfMonth || !month || !year) return std::nullopt;

    int y = *year;
    // Two-digit years map 70-99 to 1970-1999 and 0-69 to 2000-2069, so "94" gives 1994; a
    // three-digit year such as 100 stays as is and fails the 1601 check.
    if (y >= 70 && y <= 99)
        y += 1900;
    else if (y >= 0 && y <= 69)
        y += 2000;
    if (*dayOfMonth < 1 || *dayOfMonth > 31 || y < 1601 || time->hour > 23 || time->minute > 59 || time->second > 59)
        return std::nullopt;

    const year_month_day date{std::chrono::year{y}, std::chrono::month{unsigned(*month)},
                              std::chrono::day{unsigned(*dayOfMonth)}};
    // ok() rejects days past the end of the month, such as 31 Apr or 29 Feb 2025, which the 1-31
    // check lets through.
    if (!date.ok()) return std::nullopt;
    return sys_days{date} + hours{time->hour} + minutes{time->minute} + seconds{time->second};
}

std::string formatCookieDate(UtcSeconds time) {
    static constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char out[64];
    // c_encoding numbers Sunday as 0, matching the weekdays table; month() counts from 1, hence
    // the -1.
    std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT", weekdays[weekday{day}.c_encoding()],
                  unsigned(date.day()), months[unsigned(date.month()) - 1], int(date.year()),
                  int(clock.hours().count()), int(clock.minutes().count()), int(clock.seconds().count()));
    return out;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t cp;
        // Continuation bytes 0x80-0xbf used as a lead, the always-overlong 0xc0 and 0xc1, and 0xf5
        // and above are refused before any decoding.
        if (c >= 0xc2 && c <= 0xdf)
            length = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef)
            length = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4)
            length = 4, cp = c & 0x07;
        else
            return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char cc = text[i + k];
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong three- and four-byte forms, surrogates and values above U+10FFFF fail after
        // decoding: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to U+D800.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

}  // namespace zarn::http
