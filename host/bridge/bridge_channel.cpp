#include "host/bridge/bridge_channel.h"

#include <sys/random.h>

#include <cstdint>

#include "host/util/json_depth.h"

namespace zarn {

std::string makeBridgeKey() {
    uint8_t bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static const char* digits = "0123456789abcdef";
    std::string key;
    for (uint8_t b : bytes) {
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

std::string bridgeScript(const std::string& key) {
    // Every built-in the script relies on is captured before any page script can replace it. The
    // message text is put together by string concatenation, never by serialising an object that
    // holds the key: a page's toJSON on Object.prototype would see that object, a replaced
    // JSON.stringify its text. Only the page's own arguments go through the captured stringify.
    // Replies arrive as the JSON text of {ok: value} or {err: text} (a string crosses to the web
    // process far more cheaply than an object); refusals reject with the plain text.
    // A reply the host released unanswered arrives as undefined and settles with no value.
    return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.)JS" +
           std::string(kBridgeHandlerName) + R"JS(;
  if (!handler || window.top !== window) return;
  const head = '{"key":")JS" +
           key + R"JS(","operation":';
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const hasOwn = Object.prototype.hasOwnProperty;
  const invoke = (operation, args) =>
    then.call(
      post(head + stringify(typeof operation === 'string' ? operation : null) + ',"args":' +
        stringify(args == null ? {} : args) + '}'),
      (text) => {
        if (typeof text !== 'string') return undefined;
        const reply = parse(text);
        if (hasOwn.call(reply, 'err')) throw reply.err;
        return reply.ok;
      });
  Object.defineProperty(window, '__zarnBridge', {
    value: Object.freeze({ invoke }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";
}

Result<nlohmann::json> parseBridgeMessage(std::string_view text) {
    // The message's own object is one level above the arguments.
    if (text.size() > kMaxBridgeMessageBytes ||
        jsonNestingDepth(text, kMaxBridgeArgsDepth + 1) > kMaxBridgeArgsDepth + 1)
        return fail(kMalformedCallText);
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return fail(kMalformedCallText);
    return json;
}

std::string_view bridgeKeyOf(const nlohmann::json& message) {
    auto key = message.find("key");
    return key != message.end() && key->is_string() ? std::string_view(key->get_ref<const std::string&>())
                                                    : std::string_view();
}

Result<BridgeCall> bridgeCallOf(nlohmann::json message) {
    auto key = message.find("key");
    auto operation = message.find("operation");
    auto args = message.find("args");
    if (key == message.end() || !key->is_string() || key->get_ref<const std::string&>().empty())
        return fail(kMalformedCallText);
    if (operation == message.end() || !operation->is_string()) return fail(kMalformedCallText);
    BridgeCall call;
    call.key = key->get<std::string>();
    call.operation = operation->get<std::string>();
    if (args == message.end() || args->is_null())
        call.args = nlohmann::json::object();
    else if (args->is_object())
        call.args = std::move(*args);
    else
        return fail(kMalformedCallText);
    return call;
}

Result<BridgeCall> decodeBridgeCall(std::string_view text) {
    auto message = parseBridgeMessage(text);
    if (!message) return message.error();
    return bridgeCallOf(std::move(message.value()));
}

bool keysEqual(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
    return diff == 0;
}

}  // namespace zarn
