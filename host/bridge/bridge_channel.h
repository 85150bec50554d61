// The bridge's channel: a script message handler with replies, and the document script that
// carries the per-start key. The page reaches it as globalThis.__zarnBridge.invoke(op, args).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/util/result.h"

namespace zarn {

inline constexpr const char* kBridgeHandlerName = "zarnBridge";
// Sources that the content policy's connect-src names for the channel.
inline constexpr const char* kBridgeSchemeSource = "zarn-ipc:";
inline constexpr const char* kBridgeHttpSource = "http://zarn-ipc.localhost";
inline constexpr const char* kMalformedCallText = "malformed bridge call";

// The largest message the bridge reads. The client's biggest calls (an HTTP body with exchange
// credentials, the session record) are a few kilobytes; anything near this is not ours.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;
// Arguments may nest as deep as the store file reader reads back: a value stored under a key sits
// one level below the arguments object, just as it sits one level below the file's own object.
inline constexpr int kMaxBridgeArgsDepth = 512;

// 32 bytes from the kernel's random source, hex-encoded; made once per start.
std::string makeBridgeKey();

// The document script installed in the top frame before the page's own scripts.
std::string bridgeScript(const std::string& key);

struct BridgeCall {
    std::string key;
    std::string operation;
    nlohmann::json args;  // always an object
};

// Decodes the JSON text a page posts. A message without a key, operation or object arguments, a
// message over kMaxBridgeMessageBytes, and arguments nested deeper than kMaxBridgeArgsDepth are
// malformed (kMalformedCallText); the limits are checked before the text is parsed. The key
// itself is checked by the caller.
Result<BridgeCall> decodeBridgeCall(std::string_view text);

// The two steps of decodeBridgeCall, for a caller that looks at the key in between: the message
// object within the limits, and the call it holds.
Result<nlohmann::json> parseBridgeMessage(std::string_view text);
Result<BridgeCall> bridgeCallOf(nlohmann::json message);
// The text of the message's key, or an empty view when it has none.
std::string_view bridgeKeyOf(const nlohmann::json& message);

// Constant-time comparison so that a wrong key reveals nothing through timing.
bool keysEqual(std::string_view a, std::string_view b);

}  // namespace zarn
