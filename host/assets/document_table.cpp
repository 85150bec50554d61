/*
 * Serves the program's embedded, Brotli-compressed front-end files by key. buildDocumentTable
 * indexes the documents by key and records a CSP hash source for each script whose bytes
 * decompress. lookupDocument decompresses a document on every request; nothing is cached. The
 * table holds views and pointers into the document list, so that list must outlive it.
 */
#include "host/assets/document_table.h"

#include <brotli/decode.h>
#include <glib.h>

#include <memory>

namespace zarn {

std::optional<std::string> brotliDecompress(const unsigned char* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    // Output starts at the compressed length, or 64 bytes for empty input, and doubles whenever
    // the decoder runs out of room: 100 bytes of input grow the buffer to 200, then 400, and so
    // on.
    std::string out(size > 0 ? size : 64, '\0');
    std::size_t availableIn = size;
    const uint8_t* nextIn = data;
    std::size_t written = 0;
    for (;;) {
        std::size_t availableOut = out.size() - written;
        auto* nextOut = reinterpret_cast<uint8_t*>(out.data() + written);
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        // availableOut began as out.size() - written, so this adds the bytes just produced to the
        // running total.
        written = out.size() - availableOut;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            if (availableIn != 0) return std::nullopt;  // trailing garbage after the stream
            out.resize(written);
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        // All input is supplied at once, so a request for more input means the stream is
        // truncated.
        return std::nullopt;  // error, or the stream ended early
    }
}

std::string sha256Source(std::string_view bytes) {
    g_autoptr(GChecksum) sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_autofree gchar* b64 = g_base64_encode(digest, len);
    // A 32-byte digest base64-encodes to 44 characters.
    return std::string("'sha256-") + b64 + "'";
}

DocumentTable buildDocumentTable(const std::vector<EmbeddedDocument>& documents) {
    DocumentTable table;
    table.byKey.reserve(documents.size());
    // emplace keeps the first document under a duplicated key.
    for (const auto& doc : documents) table.byKey.emplace(doc.key, doc);
    for (const auto& doc : documents) {
        if (!doc.key.ends_with(".js")) continue;
        // A script that fails to decompress gets no hash.
        if (auto bytes = brotliDecompress(doc.data, doc.size)) table.scriptHashes.push_back(sha256Source(*bytes));
    }
    return table;
}

std::optional<std::string> lookupDocument(const DocumentTable& table, std::string_view key) {
    auto it = table.byKey.find(key);
    if (it == table.byKey.end()) return std::nullopt;
    return brotliDecompress(it->second.data, it->second.size);
}

}  // namespace zarn
