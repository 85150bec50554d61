// The embedded document table: every file of the built front end, Brotli-compressed inside the
// program, looked up by its path with one leading "/". Built once at start-up, read-only after.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarn {

// One stored document as the generated source lays it out.
struct EmbeddedDocument {
    std::string_view key;  // "/index.html", "/assets/index-….js"
    const unsigned char* data;
    std::size_t size;
};

struct DocumentTable {
    std::unordered_map<std::string_view, EmbeddedDocument> byKey;
    // "'sha256-…'" of every ".js" document's served bytes, computed when the table is built.
    std::vector<std::string> scriptHashes;
};

// The documents compiled into this program (generated at build time).
const std::vector<EmbeddedDocument>& embeddedDocuments();

DocumentTable buildDocumentTable(const std::vector<EmbeddedDocument>& documents);

// The decompressed bytes of `key`, or nothing when the key is absent or its data is corrupt.
std::optional<std::string> lookupDocument(const DocumentTable& table, std::string_view key);

// Brotli stream decoding with the output buffer first sized to the compressed length.
std::optional<std::string> brotliDecompress(const unsigned char* data, std::size_t size);

// Quoted CSP hash source of `bytes`: "'sha256-" + base64(SHA-256) + "'".
std::string sha256Source(std::string_view bytes);

}  // namespace zarn
