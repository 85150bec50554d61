/*
 * Picks a response content type from the leading bytes of the body first, then from the request
 * path's extension, and falls back to text/html. sniff walks a table of binary signatures in order
 * and takes the first match. Failing that, it skips leading white space and checks for an XML
 * declaration and a list of HTML openings. mimeTypeFor skips sniffing for ".svg" paths, then
 * compares the text after the path's last dot against a small extension table.
 */
#include "host/assets/mime_type.h"

#include <array>
#include <cctype>

namespace zarn {

namespace {

// One binary signature: magic compared at a byte offset, mapped to type.
struct Signature {
    std::size_t offset;
    std::string_view magic;
    const char* type;
};

// Leading bytes of common binary formats. Order matters only where one prefix contains another.
const std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n", "image/png"},
    Signature{0, "\xff\xd8\xff", "image/jpeg"},
    Signature{0, "GIF87a", "image/gif"},
    Signature{0, "GIF89a", "image/gif"},
    Signature{8, "WEBP", "image/webp"},
    Signature{0, "BM", "image/bmp"},
    Signature{0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00", "image/tiff"},
    Signature{0, "MM\x00*", "image/tiff"},
    Signature{0, "8BPS", "image/vnd.adobe.photoshop"},
    Signature{4, "ftypavif", "image/avif"},
    Signature{4, "ftypheic", "image/heic"},
    Signature{8, "WAVE", "audio/wav"},
    Signature{8, "AVI ", "video/x-msvideo"},
    Signature{0, "ID3", "audio/mpeg"},
    Signature{0, "OggS", "audio/ogg"},
    Signature{0, "fLaC", "audio/flac"},
    Signature{4, "ftypM4A", "audio/mp4"},
    Signature{4, "ftyp", "video/mp4"},
    Signature{0, "\x1a\x45\xdf\xa3", "video/webm"},
    Signature{0, "%PDF-", "application/pdf"},
    Signature{0, "PK\x03\x04", "application/zip"},
    Signature{0, "\x1f\x8b", "application/gzip"},
    Signature{0, "7z\xbc\xaf\x27\x1c", "application/x-7z-compressed"},
    Signature{0, "Rar!\x1a\x07", "application/vnd.rar"},
    Signature{0, "BZh", "application/x-bzip2"},
    Signature{0, "\xfd\x37\x7a\x58\x5a\x00", "application/x-xz"},
    Signature{0, "wOFF", "font/woff"},
    Signature{0, "wOF2", "font/woff2"},
    Signature{0, std::string_view("\x00\x01\x00\x00\x00", 5), "font/ttf"},
    Signature{0, "OTTO", "font/otf"},
    Signature{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "application/x-ole-storage"},
    Signature{0,
              "\x7f"
              "ELF",
              "application/x-elf"},
    Signature{0, "MZ", "application/vnd.microsoft.portable-executable"},
    Signature{0,
              std::string_view("\x00"
                               "asm",
                               4),
              "application/wasm"},
    Signature{0, "SQLite format 3", "application/vnd.sqlite3"},
};

// Markup openings that identify HTML after leading white space, compared without case; each must
// be followed by a space or ">" as in the web's own content sniffing.
const std::array<std::string_view, 17> kHtmlOpenings{
    "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
    "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};

// Only the text is lowered, so prefix must already be lowercase, as every kHtmlOpenings entry is.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

const char* sniff(std::string_view bytes) {
    // The first matching entry wins, so a longer tag must precede a shorter one it begins with:
    // "ftypM4A" sits before "ftyp", or audio would be reported as video/mp4.
    for (const auto& sig : kSignatures) {
        if (bytes.size() >= sig.offset + sig.magic.size() && bytes.substr(sig.offset, sig.magic.size()) == sig.magic) {
            // RIFF containers share the offset-8 tags only when they are RIFF.
            if (sig.offset == 8 && bytes.substr(0, 4) != "RIFF") continue;
            return sig.type;
        }
    }
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' ||
                                    bytes[start] == '\r' || bytes[start] == '\f'))
        ++start;
    std::string_view text = bytes.substr(start);
    // Unlike the HTML openings, this check is case sensitive.
    if (text.starts_with("<?xml")) return "text/xml";
    for (auto opening : kHtmlOpenings) {
        if (!startsWithNoCase(text, opening)) continue;
        // A comment opening needs no following character.
        if (opening == "<!--") return "text/html";
        // The opening must be followed by a space or ">": "<a>" matches "<a", but "<abbr" does
        // not, since 'b' follows. "<body>" fails on "<b" and matches later on "<body".
        if (text.size() > opening.size() && (text[opening.size()] == ' ' || text[opening.size()] == '>'))
            return "text/html";
    }
    return nullptr;
}

struct ExtensionType {
    std::string_view extension;
    const char* type;
};

const std::array kExtensions{
    ExtensionType{"css", "text/css"},
    ExtensionType{"less", "text/css"},
    ExtensionType{"sass", "text/css"},
    ExtensionType{"styl", "text/css"},
    ExtensionType{"csv", "text/csv"},
    ExtensionType{"html", "text/html"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"jsonld", "application/ld+json"},
    ExtensionType{"mp4", "video/mp4"},
    ExtensionType{"bin", "application/octet-stream"},
    ExtensionType{"rtf", "application/rtf"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"txt", "text/plain"},
};

}  // namespace

std::string mimeTypeFor(std::string_view requestPath, std::string_view bytes) {
    // SVG text may begin with an XML declaration or a comment, which sniff would report as
    // text/xml or text/html.
    if (!requestPath.ends_with(".svg")) {
        if (const char* type = sniff(bytes); type && std::string_view(type) != "text/plain") return type;
    }
    auto dot = requestPath.rfind('.');
    // rfind searches the whole path, so "/a.b/c" yields the extension "b/c". A path without a dot
    // is compared whole. Neither matches the table.
    std::string_view extension = dot == std::string_view::npos ? requestPath : requestPath.substr(dot + 1);
    // The comparison is case sensitive: "/X.CSS" finds no entry. For "/assets/index-1.js" with
    // script text, sniff finds nothing and "js" gives text/javascript.
    for (const auto& entry : kExtensions)
        if (entry.extension == extension) return entry.type;
    // Unknown extensions and extensionless paths are served as text/html.
    return "text/html";
}

}  // namespace zarn
