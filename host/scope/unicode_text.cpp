/*
 * Converts between UTF-8 bytes and UTF-32 code points. decodeUtf8 walks the bytes and checks each
 * multi-byte sequence against the range allowed for its second byte after that lead. It emits one
 * U+FFFD for each bad lead byte or broken sequence. encodeUtf8 sends each code point through
 * appendUtf8, which writes surrogates and values above U+10FFFF as U+FFFD.
 */
#include "host/scope/unicode_text.h"

namespace zarn::scope {

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out += char32_t(lead);
            ++i;
            continue;
        }
        int needed = 0;
        char32_t cp = 0;
        // The first continuation byte has a narrower range after E0, ED, F0 and F4. This rules out
        // overlong forms, encoded surrogates and values past U+10FFFF. Every later continuation
        // byte goes back to 80..BF.
        unsigned char lower = 0x80, upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;  // no encoded surrogates
            needed = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
            needed = 3;
            cp = lead & 0x07;
        } else {
            // C0, C1, F5..FF and stray continuation bytes each become one U+FFFD and consume
            // exactly one byte.
            out += char32_t(0xFFFD);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool malformed = false;
        for (int k = 0; k < needed; ++k, ++j) {
            if (j >= n) {
                malformed = true;
                break;
            }
            const unsigned char c = static_cast<unsigned char>(s[j]);
            if (c < lower || c > upper) {
                malformed = true;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            // Six payload bits are shifted in per byte. For example, E2 82 AC gives 0x2, then
            // 0x82, then 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // The byte that broke the sequence is not consumed: it starts the next one.
        out += malformed ? char32_t(0xFFFD) : cp;
        i = j;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    // UTF-8 cannot encode a surrogate code point, so a surrogate is written as U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        appendUtf8(out, 0xFFFD);
    }
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) appendUtf8(out, c);
    return out;
}

}  // namespace zarn::scope
