// Decoding of the JSON text a page posts to the bridge, its limits, and the permission check behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/bridge/bridge_channel.h"
#include "host/bridge/permissions.h"
#include "host/util/json_depth.h"

namespace {

void decodeAndCheck(std::string_view text) {
    static const zarn::PermissionTable table = zarn::buildPermissionTable().value();
    auto call = zarn::decodeBridgeCall(text);
    if (!call) return;
    // Whatever decodes stayed within the limits that are checked before parsing.
    if (text.size() > zarn::kMaxBridgeMessageBytes ||
        zarn::jsonNestingDepth(text, zarn::kMaxBridgeArgsDepth + 1) > zarn::kMaxBridgeArgsDepth + 1)
        std::abort();
    (void)zarn::keysEqual(call->key, "0123456789abcdef");
    auto matches = zarn::checkCall(table, call->operation, {"main", "main", "zarn://localhost/"});
    if (matches) (void)zarn::scopeForCall(table, *matches, zarn::serviceOf(call->operation));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    decodeAndCheck(text);
    // The same bytes as the arguments of a well-formed call, so nesting and odd values reach
    // the argument checks rather than stopping at the envelope.
    decodeAndCheck(R"({"key":"0123456789abcdef","operation":"store.set","args":)" + std::string(text) + "}");
    return 0;
}
