/*
 * Checks that mimeTypeFor trusts leading byte signatures over the file extension, except for .svg,
 * and falls back to text/html when neither a signature nor a known extension decides. Each case
 * pairs a path and its bytes with the expected type.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/assets/mime_type.h"

namespace zarn {
namespace {

struct MimeCase {
    const char* path;
    std::string bytes;
    const char* expected;
};

TEST(MimeTypeFor, SignaturesThenExtension) {
    // An eight-byte PNG signature plus four filler bytes, 12 in all; giving it a .js path shows
    // the signature wins over the extension.
    const std::string png("\x89PNG\r\n\x1a\n....", 12);
    // Leading spaces before <html> still count as the HTML signature, but <html> inside script
    // text does not, because it is not at the start.
    const MimeCase cases[] = {
        {"index.html", "<!DOCTYPE html><html>", "text/html"},
        {"assets/x.js", "  <html>", "text/html"},
        {"assets/x.js", "const a = '<html>';", "text/javascript"},
        {"logo.svg", "<html> pretending", "image/svg+xml"},  // .svg skips the signatures
        {"x.js", png, "image/png"},
        {"font.bin", std::string("wOF2rest"), "font/woff2"},
        {"a.css", "body{}", "text/css"},
        {"a.less", "", "text/css"},
        {"a.mjs", "", "text/javascript"},
        {"a.json", "{}", "application/json"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.ico", "", "image/vnd.microsoft.icon"},
        {"a.txt", "hello", "text/plain"},
        {"a.csv", "a,b", "text/csv"},
        {"a.unknown", "plain words", "text/html"},
        {"README", "plain words", "text/html"},
        {"a.tar.gz", std::string("\x1f\x8b\x08", 3), "application/gzip"},
        {"a.pdf", "%PDF-1.7", "application/pdf"},
        {"a.xml", "<?xml version='1.0'?>", "text/xml"},
    };
    for (const auto& c : cases) {
        // Several cases share a path, so the trace alone does not always tell failing cases apart.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mimeTypeFor(c.path, c.bytes), c.expected);
    }
}

}  // namespace
}  // namespace zarn
