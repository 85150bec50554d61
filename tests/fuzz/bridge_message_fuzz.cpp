// Decoding of the JSON text a page posts to the bridge, and the permission check behind it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/bridge/bridge_channel.h"
#include "host/bridge/permissions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zarn::PermissionTable table = zarn::buildPermissionTable().value();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto call = zarn::decodeBridgeCall(text);
    if (!call) return 0;
    (void)zarn::keysEqual(call->key, "0123456789abcdef");
    auto matches = zarn::checkCall(table, call->operation, {"main", "main", "zarn://localhost/"});
    if (matches) (void)zarn::scopeForCall(table, *matches, zarn::serviceOf(call->operation));
    return 0;
}
