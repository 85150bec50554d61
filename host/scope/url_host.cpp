/*
 * Turns the host text of a URL into its serialised form, choosing one of three routes in
 * parseHost. A bracketed IPv6 literal is parsed into eight 16-bit pieces and written back with its
 * longest zero run compressed. The opaque host of a non-special URL is only checked and
 * percent-encoded. Any other host is percent-decoded and mapped to ASCII, and if its last label
 * looks numeric it is reparsed as IPv4 and written as four dotted decimals. The ICU UTS #46 object
 * is created once, on first use, and every failure comes back as the error from invalidHost.
 */
#include "host/scope/url_host.h"

#include "host/scope/unicode_text.h"
#include "host/scope/url_parser.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zarn::scope {
namespace {

Error invalidHost() { return fail("invalid host"); }

// The code points no host may contain; opaque hosts are checked against this set alone.
bool isForbiddenHostCodePoint(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool isForbiddenDomainCodePoint(char32_t c) {
    // Domains also reject C0 controls, '%' and DEL, checked after decoding: "a%25b" decodes to
    // "a%b" and fails here.
    return isForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

using Ipv6Address = std::array<std::uint16_t, 8>;

// pieceIndex counts the 16-bit pieces filled so far, and compress records the piece where "::"
// appeared. at() yields eof past the end, so lookahead never reads out of range.
std::optional<Ipv6Address> parseIpv6(std::u32string_view input) {
    Ipv6Address address{};
    int pieceIndex = 0;
    std::optional<int> compress;
    size_t pointer = 0;
    auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : char32_t(-1); };
    const char32_t eof = char32_t(-1);

    // A leading colon is only valid as the first half of "::"; for "::1", pieceIndex and compress
    // both become 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        ++pieceIndex;
        compress = pieceIndex;
    }
    while (at(pointer) != eof) {
        // A ninth piece fails.
        if (pieceIndex == 8) return std::nullopt;
        if (at(pointer) == ':') {
            // A second "::" fails.
            if (compress) return std::nullopt;
            ++pointer;
            ++pieceIndex;
            compress = pieceIndex;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits form a piece, so "12345" stops before the '5', which then fails
        // at the final else branch.
        while (length < 4 && at(pointer) != eof && isAsciiHexDigit(at(pointer))) {
            value = value * 0x10 + unsigned(hexValue(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            // An embedded IPv4 address rewinds to reread the digits as decimal; it needs two free
            // pieces, so at most six may already be filled.
            pointer -= size_t(length);
            if (pieceIndex > 6) return std::nullopt;
            int numbersSeen = 0;
            while (at(pointer) != eof) {
                std::optional<unsigned> ipv4Piece;
                if (numbersSeen > 0) {
                    if (at(pointer) == '.' && numbersSeen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at(pointer) == eof || !isAsciiDigit(at(pointer))) return std::nullopt;
                while (at(pointer) != eof && isAsciiDigit(at(pointer))) {
                    const unsigned number = unsigned(at(pointer) - '0');
                    // A number that starts with 0 must be exactly "0"; "01" fails.
                    if (!ipv4Piece)
                        ipv4Piece = number;
                    else if (*ipv4Piece == 0)
                        return std::nullopt;
                    else
                        ipv4Piece = *ipv4Piece * 10 + number;
                    if (*ipv4Piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[size_t(pieceIndex)] = std::uint16_t(address[size_t(pieceIndex)] * 0x100 + *ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
            }
            if (numbersSeen != 4) return std::nullopt;
            // The break skips the store below, because the IPv4 numbers are already written.
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            // A piece followed by a colon and then the end, as in "1:", fails.
            if (at(pointer) == eof) return std::nullopt;
        } else if (at(pointer) != eof) {
            return std::nullopt;
        }
        address[size_t(pieceIndex)] = std::uint16_t(value);
        ++pieceIndex;
    }
    // The pieces after "::" move to the end. For "::1": swaps = 2 - 1 = 1, so address[7] swaps
    // with address[1], giving 0,0,0,0,0,0,0,1.
    if (compress) {
        int swaps = pieceIndex - *compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[size_t(pieceIndex)], address[size_t(*compress + swaps - 1)]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serializeIpv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is compressed to "::".
    int compress = -1, bestLength = 1;
    // bestLength starts at 1, so a lone zero piece is never compressed, and a tie keeps the
    // earlier run because only a strictly longer run replaces it.
    for (int i = 0; i < 8;) {
        if (address[size_t(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[size_t(j)] == 0) ++j;
        if (j - i > bestLength) {
            bestLength = j - i;
            compress = i;
        }
        i = j;
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    bool ignoreZero = false;
    for (int i = 0; i < 8; ++i) {
        // Pieces inside the compressed run are skipped. For 0,0,0,0,0,0,0,1: i = 0 writes "::", i
        // = 1 to 6 are skipped, and i = 7 writes "1" with no trailing colon.
        if (ignoreZero && address[size_t(i)] == 0) continue;
        ignoreZero = false;
        if (compress == i) {
            out += (i == 0) ? "::" : ":";
            ignoreZero = true;
            continue;
        }
        unsigned v = address[size_t(i)];
        char buf[4];
        int n = 0;
        // Writes lower-case hex without leading zeros, collecting the digits backwards in buf.
        do {
            buf[n++] = digits[v & 0xF];
            v >>= 4;
        } while (v);
        while (n) out += buf[--n];
        if (i != 7) out += ':';
    }
    return out;
}

// ---- IPv4 ----

// Numbers beyond 2^32 only need to be recognised as too large, so they saturate.
std::optional<std::uint64_t> parseIpv4Number(std::u32string_view input) {
    // "0x" or "0X" selects hex, and a leading 0 followed by more characters selects octal: "010"
    // gives 8, "0x1f" gives 31, and "0x" alone gives 0.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char32_t c : input) {
        unsigned digit;
        if (radix == 16 && isAsciiHexDigit(c))
            digit = unsigned(hexValue(c));
        else if (isAsciiDigit(c) && unsigned(c - '0') < radix)
            digit = unsigned(c - '0');
        else
            return std::nullopt;
        value = value * radix + digit;
        // 2^40 exceeds every limit parseIpv4 checks (at most 2^32), so a saturated number always
        // fails there. Saturating also keeps the multiplication from overflowing.
        if (value > (std::uint64_t(1) << 40)) value = std::uint64_t(1) << 40;
    }
    return value;
}

// There is always at least one part: "a." gives "a" and "", and "" gives a single empty part.
std::vector<std::u32string_view> splitOnDots(std::u32string_view input) {
    std::vector<std::u32string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '.') {
            parts.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// One trailing dot is ignored: "1.2.3." ends in "3" and counts as a number. "foo.0x" counts too,
// because "0x" parses as 0; parseIpv4 then rejects "foo".
bool endsInANumber(std::u32string_view input) {
    auto parts = splitOnDots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::u32string_view last = parts.back();
    if (!last.empty()) {
        bool allDigits = true;
        for (char32_t c : last) allDigits = allDigits && isAsciiDigit(c);
        if (allDigits) return true;
    }
    return parseIpv4Number(last).has_value();
}

Result<std::string> parseIpv4(std::u32string_view input) {
    auto parts = splitOnDots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return invalidHost();
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parseIpv4Number(part);
        if (!n) return invalidHost();
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return invalidHost();
    // With n numbers, the last must be below 256^(5-n); for "1.2.3" that is 2^16.
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size())))) return invalidHost();
    std::uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// ---- domains ----

const UIDNA* uts46() {
    // Immutable after creation and documented as safe to share between threads.
    static const UIDNA* instance = [] {
        // If ICU fails to open the object, nullptr is cached, and from then on every domain that
        // needs mapping fails.
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// The ICU route is taken only for non-ASCII text or a label that starts with "xn--" in any case;
// other domains are only lower-cased.
bool needsUts46(std::u32string_view domain) {
    for (char32_t c : domain)
        if (c > 0x7F) return true;
    for (auto label : splitOnDots(domain)) {
        if (label.size() >= 4 && asciiLower(label[0]) == 'x' && asciiLower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-')
            return true;
    }
    return false;
}

// "domain to ASCII" with beStrict = false: CheckHyphens and the DNS length checks off.
Result<std::string> domainToAscii(std::u32string_view domain) {
    std::string result;
    if (!needsUts46(domain)) {
        for (char32_t c : domain) result += char(asciiLower(c));
    } else {
        const UIDNA* idna = uts46();
        if (!idna) return invalidHost();
        const std::string utf8 = encodeUtf8(domain);
        // The first guess is sized generously, and an overflow retries once with the length ICU
        // reported. status and info are reset first, because ICU calls do nothing when handed a
        // failure status.
        std::string dest(utf8.size() * 4 + 64, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = uidna_nameToASCII_UTF8(idna, utf8.data(), int32_t(utf8.size()), dest.data(),
                                                int32_t(dest.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            dest.assign(size_t(length) + 1, '\0');
            info = UIDNA_INFO_INITIALIZER;
            status = U_ZERO_ERROR;
            length = uidna_nameToASCII_UTF8(idna, utf8.data(), int32_t(utf8.size()), dest.data(), int32_t(dest.size()),
                                            &info, &status);
        }
        if (U_FAILURE(status)) return invalidHost();
        constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // Any remaining error, such as a bidi or CONTEXTJ violation, rejects the host.
        if (info.errors & ~ignored) return invalidHost();
        result.assign(dest.data(), size_t(length));
    }
    if (result.empty()) return invalidHost();
    return result;
}

// Each %XX with two hex digits becomes one byte; all other bytes are copied unchanged.
std::string percentDecode(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() &&
            isAsciiHexDigit(char32_t(static_cast<unsigned char>(bytes[i + 1]))) &&
            isAsciiHexDigit(char32_t(static_cast<unsigned char>(bytes[i + 2])))) {
            out += char(hexValue(char32_t(bytes[i + 1])) * 16 + hexValue(char32_t(bytes[i + 2])));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

}  // namespace

Result<std::string> parseHost(std::u32string_view input, bool isOpaque) {
    if (!input.empty() && input[0] == '[') {
        // The brackets are stripped before the text is parsed as IPv6.
        if (input.back() != ']' || input.size() < 2) return invalidHost();
        auto address = parseIpv6(input.substr(1, input.size() - 2));
        if (!address) return invalidHost();
        std::string text(1, '[');
        text += serializeIpv6(*address);
        text += ']';
        return text;
    }
    // Non-special URLs keep their host as written, apart from the forbidden check and C0-control
    // percent-encoding.
    if (isOpaque) {
        std::string out;
        for (char32_t c : input) {
            if (isForbiddenHostCodePoint(c)) return invalidHost();
            appendPercentEncoded(out, c, PercentEncodeSet::C0Control);
        }
        return out;
    }
    // Percent escapes are decoded as UTF-8 bytes before mapping, so "%41" becomes "A" and then
    // "a".
    const std::u32string domain = decodeUtf8(percentDecode(encodeUtf8(input)));
    auto ascii = domainToAscii(domain);
    if (!ascii) return ascii.error();
    for (unsigned char c : *ascii)
        if (isForbiddenDomainCodePoint(c)) return invalidHost();
    std::u32string asciiCodePoints;
    for (unsigned char c : *ascii) asciiCodePoints += char32_t(c);
    // A domain whose last label is numeric must be a valid IPv4 address, or the host fails.
    if (endsInANumber(asciiCodePoints)) return parseIpv4(asciiCodePoints);
    return ascii;
}

}  // namespace zarn::scope
