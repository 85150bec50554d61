// Feeds arbitrary bytes to the store file reader, then checks that what it read survives being
// written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/store/store_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json read = zarn::store::parseStoreText(text);
    if (!read.is_object()) std::abort();

    const std::string written = zarn::store::formatStoreText(read);
    if (written.empty() || written.back() == '\n') std::abort();
    const nlohmann::json reread = zarn::store::parseStoreText(written);
    if (reread != read) std::abort();
    // The layout is a fixed point: writing what was read back gives the same bytes.
    if (zarn::store::formatStoreText(reread) != written) std::abort();
    return 0;
}
