/*
 * Builds a response head from curl's header lines, one call per line. A status line resets the
 * accumulator and header lines append to it. A blank line either wipes an interim 1xx head or
 * marks the final one complete. The accumulator is the only state, and once complete is set every
 * further line is ignored.
 */
#include "host/http/response_head.h"

#include <glib.h>

#include "host/http/header_filter.h"

namespace zarn::http {

namespace {

std::string_view trimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Protocol is the text before the first space and status is at most three leading digits after it;
// "HTTP/1.1 404 Not Found" gives "HTTP/1.1" and 404, and a line without a space leaves status 0.
void startHead(HeadAccumulator& head, std::string_view statusLine) {
    head.headers.clear();
    head.valueNotUtf8 = false;
    std::size_t space = statusLine.find(' ');
    head.protocol = std::string(statusLine.substr(0, space));
    head.status = 0;
    if (space == std::string_view::npos) return;
    std::string_view rest = statusLine.substr(space + 1);
    for (std::size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
        head.status = head.status * 10 + (rest[i] - '0');
}

// A value that fails UTF-8 validation sets the flag for the whole head, but its bytes are still
// appended.
void addValue(HeadAccumulator& head, std::string& target, std::string_view value) {
    if (!g_utf8_validate_len(value.data(), value.size(), nullptr)) head.valueNotUtf8 = true;
    target += value;
}

}  // namespace

void feedHeaderLine(HeadAccumulator& head, std::string_view rawLine) {
    if (head.complete) return;
    std::string_view line = trimLineEnd(rawLine);
    if (line.starts_with("HTTP/")) {
        startHead(head, line);
        return;
    }
    if (line.empty()) {
        // 101 ends the head like a final status; a 100 head is wiped whole, so the next status
        // line starts fresh.
        bool interim = head.status >= 100 && head.status < 200 && head.status != 101;
        if (interim)
            head = HeadAccumulator{};
        else
            head.complete = true;
        return;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation of the previous value.
        if (head.headers.empty()) return;
        // The trimmed continuation is joined with one space, so "a" plus a folded "  b" becomes "a
        // b".
        std::string& value = head.headers.back().value;
        value += ' ';
        addValue(head, value, trimBlanks(line));
        return;
    }
    std::size_t colon = line.find(':');
    // A line without a colon is skipped rather than failing the head.
    if (colon == std::string_view::npos) return;
    Header header{toLowerAscii(trimBlanks(line.substr(0, colon))), {}};
    addValue(head, header.value, trimBlanks(line.substr(colon + 1)));
    head.headers.push_back(std::move(header));
}

// Repeated headers come back as separate strings; nothing joins them with commas.
std::vector<std::string> headerValues(const HeaderList& headers, std::string_view lowerName) {
    std::vector<std::string> values;
    for (const auto& h : headers)
        if (h.name == lowerName) values.push_back(h.value);
    return values;
}

}  // namespace zarn::http
