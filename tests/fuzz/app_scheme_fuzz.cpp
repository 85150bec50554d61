// serveAppRequest with arbitrary request URIs against the real embedded table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/assets/app_scheme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zarn::DocumentTable table = zarn::buildDocumentTable(zarn::embeddedDocuments());
    static const zarn::AppSchemeContext context{&table, "default-src 'self'; script-src 'self'"};
    std::string input(reinterpret_cast<const char*>(data), size);
    // Half the inputs as paths under the app origin, so the lookups get exercised.
    if (size > 0 && data[0] & 1) input = "zarn://localhost/" + input;
    zarn::AppResponse response = zarn::serveAppRequest(context, input);
    if (response.status != 200 && response.status != 500) __builtin_trap();
    return 0;
}
