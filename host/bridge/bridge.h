// The script bridge: receives calls from the page on the main thread, checks them against the
// permission table, and runs the granted operation. Operations answer exactly once, on the main
// thread; operations that wait do their work on the worker pool.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "host/bridge/permissions.h"
#include "host/bridge/resources.h"
#include "host/util/result.h"

namespace zarn {

struct CallContext {
    std::string operationKey;
    CallSite site;
    ScopeLists scope;  // command scopes of the matching grants, then the service's global scope
};

using Reply = std::function<void(Result<nlohmann::json>)>;
using Operation = std::function<void(const nlohmann::json& args, const CallContext& context, Reply reply)>;

struct Bridge {
    std::string key;
    const PermissionTable* permissions = nullptr;
    std::unordered_map<std::string, Operation> operations;
    ResourceTable resources;
};

void registerOperation(Bridge& bridge, std::string operationKey, Operation operation);

// What became of one incoming message.
enum class CallOutcome { Dispatched, Refused, Malformed, WrongKey };

// The channel-independent part of receiving a call: decoding, key check, permission check,
// dispatch. `reply` is not called for a wrong key.
CallOutcome receiveBridgeCall(Bridge& bridge, std::string_view text, const CallSite& site, const Reply& reply);

// Permission check and dispatch of a call the host makes on the document's behalf (a navigation
// handed to the opener): the same table and scopes as a call from the page, without the key.
CallOutcome dispatchBridgeCall(Bridge& bridge, const std::string& operationKey, const nlohmann::json& args,
                               const CallSite& site, const Reply& reply);

// Runs a call as if the web view's current document had made it (a navigation handed to the
// opener): the same table and scopes, no key, and nobody waits for the answer.
void dispatchForDocument(WebKitWebView* webView, const std::string& operationKey, const nlohmann::json& args);

// Registers the message handler and the bridge script on the web view's content manager; the
// script goes into the app's own documents only. The labels name the window and web view for the
// permission check, which judges a call by the document the web view last committed.
void installBridge(Bridge& bridge, WebKitWebView* webView, const std::string& windowLabel,
                   const std::string& webViewLabel);

// Helpers for operation arguments: the argument `name` of the expected type, or a refusal text.
Result<std::string> stringArg(const nlohmann::json& args, const char* name);
Result<uint32_t> handleArg(const nlohmann::json& args, const char* name);

}  // namespace zarn
