/*
 * Decodes data: URLs locally. decodeDataUrl checks the scheme, drops the fragment and splits at
 * the first comma into a MIME part and a body, then percent-decodes the body. When the MIME part
 * ends in ";base64", spaces allowed before the word, it base64-decodes the body and cuts off the
 * marker. normalizeMimeType then lowercases type and subtype, keeps the first valid occurrence of
 * each parameter and quotes values where needed. A MIME part it cannot parse falls back to
 * text/plain;charset=US-ASCII.
 */
#include "host/http/data_url.h"

#include <map>
#include <utility>
#include <vector>

#include "host/http/header_filter.h"

namespace zarn::http {

namespace {

bool isAsciiWhitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isHttpWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string_view trimWith(std::string_view text, bool (*isSpace)(char)) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trimTrailingHttpWhitespace(std::string_view text) {
    while (!text.empty() && isHttpWhitespace(text.back())) text.remove_suffix(1);
    return text;
}

// Tab and every byte from 0x20 up except DEL may appear in a kept parameter value, bytes above
// 0x7f included.
bool isQuotedStringTokenByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

bool allQuotedStringTokenBytes(std::string_view text) {
    for (char c : text)
        if (!isQuotedStringTokenByte(static_cast<unsigned char>(c))) return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits decodes: "%41" gives 'A', while "%4", "%zz" and a
        // '%' in the last two positions stay literal.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Collects an HTTP quoted string starting at text[pos] == '"', returning its unescaped value.
std::string collectQuotedValue(std::string_view text, std::size_t& pos) {
    std::string value;
    // pos starts on the opening quote. A backslash takes the next byte literally, a trailing
    // backslash is kept, and a missing closing quote ends at the end of the text; "a\"b" in quotes
    // gives a"b and leaves pos after the closing quote.
    ++pos;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"') break;
        if (c == '\\') {
            if (pos >= text.size()) {
                value += '\\';
                break;
            }
            value += text[pos++];
        } else {
            value += c;
        }
    }
    return value;
}

std::string serializeParameterValue(const std::string& value) {
    // An empty value, or one isToken rejects, is quoted with '"' and '\' escaped, so a b becomes
    // "a b".
    if (!value.empty() && isToken(value)) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool endsWithBase64Marker(std::string_view mime, std::size_t& markerStart) {
    // Matches "base64" in any case at the end, then skips spaces back to a required ';':
    // "text/plain; base64" gives markerStart 10, the index of the ';'.
    if (mime.size() < 6 || toLowerAscii(mime.substr(mime.size() - 6)) != "base64") return false;
    std::size_t i = mime.size() - 6;
    while (i > 0 && mime[i - 1] == ' ') --i;
    if (i == 0 || mime[i - 1] != ';') return false;
    markerStart = i - 1;
    return true;
}

}  // namespace

std::optional<std::string> normalizeMimeType(std::string_view text) {
    std::string_view input = trimWith(text, isHttpWhitespace);
    std::size_t slash = input.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view type = input.substr(0, slash);
    if (!isToken(type)) return std::nullopt;
    std::size_t pos = slash + 1;
    std::size_t semicolon = input.find(';', pos);
    // Whitespace before the first ';' is trimmed off the subtype, so "text/html ;x=y" gives
    // "html".
    std::string_view subtype = trimTrailingHttpWhitespace(
        input.substr(pos, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - pos));
    if (!isToken(subtype)) return std::nullopt;
    std::string result = toLowerAscii(type) + "/" + toLowerAscii(subtype);

    std::vector<std::pair<std::string, std::string>> parameters;
    pos = semicolon == std::string_view::npos ? input.size() : semicolon;
    while (pos < input.size()) {
        ++pos;  // the ';'
        while (pos < input.size() && isHttpWhitespace(input[pos])) ++pos;
        std::size_t nameEnd = pos;
        while (nameEnd < input.size() && input[nameEnd] != ';' && input[nameEnd] != '=') ++nameEnd;
        std::string name = toLowerAscii(input.substr(pos, nameEnd - pos));
        pos = nameEnd;
        if (pos < input.size()) {
            // A name that ends at ';' has no value and is dropped; a name that ends the input
            // stops the loop.
            if (input[pos] == ';') continue;
            ++pos;  // the '='
        }
        if (pos >= input.size()) break;
        std::string value;
        if (input[pos] == '"') {
            value = collectQuotedValue(input, pos);
            while (pos < input.size() && input[pos] != ';') ++pos;
        } else {
            std::size_t valueEnd = input.find(';', pos);
            if (valueEnd == std::string_view::npos) valueEnd = input.size();
            value = std::string(trimTrailingHttpWhitespace(input.substr(pos, valueEnd - pos)));
            pos = valueEnd;
            if (value.empty()) continue;
        }
        bool known = false;
        // Only a name already kept blocks a later one: "a=1;a=2" keeps a=1.
        for (const auto& p : parameters) known = known || p.first == name;
        if (!name.empty() && isToken(name) && allQuotedStringTokenBytes(value) && !known)
            parameters.emplace_back(std::move(name), std::move(value));
    }
    for (const auto& [name, value] : parameters) result += ";" + name + "=" + serializeParameterValue(value);
    return result;
}

std::optional<std::string> forgivingBase64Decode(std::string_view text) {
    std::string data;
    for (char c : text)
        if (!isAsciiWhitespace(c)) data += c;
    // Up to two '=' go only when the length is a multiple of four: "QQ==" becomes "QQ", while
    // "QQ=" keeps its '=' and then fails as a non-alphabet byte.
    if (data.size() % 4 == 0) {
        if (!data.empty() && data.back() == '=') data.pop_back();
        if (!data.empty() && data.back() == '=') data.pop_back();
    }
    // A leftover of one character carries only 6 bits, too few for a byte.
    if (data.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : data) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        // Each full 8 bits emit a byte and leftover bits are dropped: "QQ" gives 12 bits, one byte
        // 0x41 ('A') and 4 discarded bits.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

std::optional<DataUrlContent> decodeDataUrl(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || toLowerAscii(url.substr(0, colon)) != "data") return std::nullopt;
    std::string_view input = url.substr(colon + 1);
    if (std::size_t hash = input.find('#'); hash != std::string_view::npos) input = input.substr(0, hash);
    input = trimWith(input, isAsciiWhitespace);
    std::size_t comma = input.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string mime(trimWith(input.substr(0, comma), isAsciiWhitespace));
    // Percent-decoding comes before base64, so "%2B" in a base64 body reads as '+'.
    std::string body = percentDecode(input.substr(comma + 1));

    if (std::size_t markerStart = 0; endsWithBase64Marker(mime, markerStart)) {
        auto decoded = forgivingBase64Decode(body);
        if (!decoded) return std::nullopt;
        body = std::move(*decoded);
        mime.erase(markerStart);
    }
    // A type given only by parameters gets text/plain, so ";charset=utf-8" becomes
    // "text/plain;charset=utf-8"; a lone ";base64" leaves an empty type, which fails normalization
    // and takes the default.
    if (!mime.empty() && mime.front() == ';') mime.insert(0, "text/plain");
    return DataUrlContent{normalizeMimeType(mime).value_or("text/plain;charset=US-ASCII"), std::move(body)};
}

}  // namespace zarn::http
