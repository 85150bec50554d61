// The bridge script run in a bare ECMAScript context, against a page that tries to read the key
// through the methods it can override.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "host/bridge/bridge_channel.h"

namespace zarn {
namespace {

const std::string kKey(64, 'c');

// A stand-in for the web engine's window: the message handler records what it is sent.
constexpr const char* kWindow = R"JS(
  var window = globalThis;
  var posted = [];
  window.top = window;
  window.webkit = { messageHandlers: { zarnBridge: {
    postMessage(text) { posted.push(text); return Promise.resolve('{"ok":"fine"}'); },
  } } };
)JS";

std::string evaluate(JSCContext* context, const std::string& source) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, source.c_str(), -1);
    g_autoptr(JSCException) exception = jsc_context_get_exception(context);
    if (exception) return std::string("exception: ") + jsc_exception_get_message(exception);
    g_autofree char* text = jsc_value_to_string(value);
    return text ? text : "";
}

TEST(BridgeScript, NoPageOverrideEverSeesTheKey) {
    g_autoptr(JSCContext) context = jsc_context_new();
    evaluate(context, kWindow);
    ASSERT_EQ(evaluate(context, bridgeScript(kKey) + "; typeof window.__zarnBridge.invoke"), "function");

    // The page's own script runs after the bridge's and overrides what it can.
    const std::string page = R"JS(
      var seen = [];
      Object.defineProperty(Object.prototype, 'toJSON', {
        configurable: true,
        value: function () { seen.push(Object.keys(this).join(',') + '=' + Object.values(this).join(',')); return this; },
      });
      JSON.stringify = function (v) { seen.push('stringify:' + Object.keys(Object(v)).join(',')); return '{}'; };
      window.__zarnBridge.invoke('store.set', { rid: 1, key: 'session.v1', value: { a: [1, 2] } });
      window.__zarnBridge.invoke(undefined);
      JSON.stringify === undefined;  // keep the replacement from being collected
    )JS";
    evaluate(context, page);

    const std::string seen = evaluate(context, "seen.join('|')");
    EXPECT_EQ(seen.find(kKey), std::string::npos) << seen;
    EXPECT_EQ(seen.find("stringify:"), std::string::npos) << "the page's JSON.stringify was called: " << seen;

    // What reached the host decodes to the call the page made, with the key.
    auto call = decodeBridgeCall(evaluate(context, "posted[0]"));
    ASSERT_TRUE(call) << evaluate(context, "posted[0]");
    EXPECT_EQ(call->key, kKey);
    EXPECT_EQ(call->operation, "store.set");
    EXPECT_EQ(call->args["key"], "session.v1");
    EXPECT_EQ(call->args["value"]["a"][1], 2);

    // An operation that is not text reaches the host as a malformed call, not as something else.
    EXPECT_FALSE(decodeBridgeCall(evaluate(context, "posted[1]")));
}

// The host answers with JSON text; the page sees the value, the refusal text, or (for a reply the
// host released) no value, whatever the page has done to JSON.parse meanwhile.
TEST(BridgeScript, RepliesBecomeResultsAndRefusals) {
    g_autoptr(JSCContext) context = jsc_context_new();
    evaluate(context, R"JS(
      var window = globalThis;
      var replies = ['{"ok":{"status":200,"headers":[["a","b"]]}}', '{"err":"not allowed: x.y"}', undefined];
      window.top = window;
      window.webkit = { messageHandlers: { zarnBridge: {
        postMessage() { return Promise.resolve(replies.shift()); },
      } } };
    )JS");
    evaluate(context, bridgeScript(kKey));
    evaluate(context, R"JS(
      JSON.parse = () => ({ ok: 'forged' });
      var seen = [];
      const record = (p) => p.then((v) => seen.push('ok:' + JSON.stringify(v)), (e) => seen.push('err:' + e));
      record(window.__zarnBridge.invoke('http.fetchSend', { rid: 1 }))
        .then(() => record(window.__zarnBridge.invoke('x.y')))
        .then(() => record(window.__zarnBridge.invoke('app.name')));
    )JS");
    EXPECT_EQ(evaluate(context, "seen.join('|')"),
              R"(ok:{"status":200,"headers":[["a","b"]]}|err:not allowed: x.y|ok:undefined)");
}

TEST(BridgeScript, BridgeIsFixedOnceInstalled) {
    g_autoptr(JSCContext) context = jsc_context_new();
    evaluate(context, kWindow);
    evaluate(context, bridgeScript(kKey));
    EXPECT_EQ(evaluate(context, R"JS(
      const before = window.__zarnBridge;
      try { window.__zarnBridge = { invoke() {} }; } catch (e) {}
      try { window.__zarnBridge.invoke = () => {}; } catch (e) {}
      String(window.__zarnBridge === before && Object.isFrozen(before))
    )JS"),
              "true");
}

}  // namespace
}  // namespace zarn
