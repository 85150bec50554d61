#include "host/bridge/bridge.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "host/assets/app_scheme.h"
#include "host/bridge/bridge_channel.h"
#include "host/bridge/wrong_key_log.h"
#include "host/util/gobject_ptr.h"

namespace zarn {

void registerOperation(Bridge& bridge, std::string operationKey, Operation operation) {
    bridge.operations[std::move(operationKey)] = std::move(operation);
}

CallOutcome receiveBridgeCall(Bridge& bridge, std::string_view text, const CallSite& site, const Reply& reply) {
    auto message = parseBridgeMessage(text);
    if (!message) {
        reply(message.error());
        return CallOutcome::Malformed;
    }
    // A call that names another key goes unanswered, whatever else is wrong with it.
    std::string_view key = bridgeKeyOf(*message);
    if (!key.empty() && !keysEqual(key, bridge.key)) return CallOutcome::WrongKey;
    auto call = bridgeCallOf(std::move(message.value()));
    if (!call) {
        reply(call.error());
        return CallOutcome::Malformed;
    }
    return dispatchBridgeCall(bridge, call->operation, call->args, site, reply);
}

CallOutcome dispatchBridgeCall(Bridge& bridge, const std::string& operationKey, const nlohmann::json& args,
                               const CallSite& site, const Reply& reply) {
    auto matches = checkCall(*bridge.permissions, operationKey, site);
    auto operation = bridge.operations.find(operationKey);
    if (!matches || operation == bridge.operations.end()) {
        reply(fail(notAllowedText(operationKey)));
        return CallOutcome::Refused;
    }
    CallContext context{operationKey, site, scopeForCall(*bridge.permissions, *matches, serviceOf(operationKey))};
    try {
        operation->second(args, context, reply);
    } catch (const std::exception&) {
        // Operations report failures as values; this only keeps a programming error from
        // escaping into the toolkit's main loop.
        reply(fail("internal error in " + operationKey));
    }
    return CallOutcome::Dispatched;
}

Result<std::string> stringArg(const nlohmann::json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return fail(std::string("invalid args: `") + name + "` must be a string");
    return it->get<std::string>();
}

Result<uint32_t> handleArg(const nlohmann::json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX)
        return fail(std::string("invalid args: `") + name + "` must be a resource handle");
    return static_cast<uint32_t>(it->get<uint64_t>());
}

namespace {

struct ReplyDeleter {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyDeleter>;

constexpr const char* kInstallationKey = "zarn-bridge";

struct Installation {
    Bridge* bridge;
    WebKitWebView* webView;
    std::string windowLabel;
    std::string webViewLabel;
    // The URL of the document the web view last committed. The view's own URI names a document
    // that is only being requested, so calls that arrive meanwhile would be judged by the wrong one.
    std::string committedUrl;
    WrongKeyLog wrongKeys;
};

// The page's promise resolves to the JSON text of {ok: value} or {err: text}; the bridge script
// parses it and turns the latter into a rejection with the plain text.
Reply replyTo(WebKitScriptMessageReply* reply, JSCContext* context) {
    struct Pending {
        ReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };
    auto pending = std::make_shared<Pending>(Pending{ReplyPtr(webkit_script_message_reply_ref(reply)),
                                                     GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context)))});
    return [pending](Result<nlohmann::json> result) {
        if (!pending->reply) return;  // answered already
        nlohmann::json envelope = nlohmann::json::object();
        if (result)
            envelope["ok"] = std::move(result.value());
        else
            envelope["err"] = result.error().text;
        const std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        g_autoptr(JSCValue) value = jsc_value_new_string(pending->context.get(), text.c_str());
        webkit_script_message_reply_return_value(pending->reply.get(), value);
        pending->reply.reset();
        pending->context.reset();
    };
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* installation = static_cast<Installation*>(data);
    CallSite site{installation->windowLabel, installation->webViewLabel, installation->committedUrl};
    Reply answer = replyTo(reply, jsc_value_get_context(message));
    if (!jsc_value_is_string(message)) {
        answer(fail(kMalformedCallText));
        return TRUE;
    }
    g_autofree gchar* text = jsc_value_to_string(message);
    // A call with a wrong key is left unanswered; its reply goes when `answer` does, at once.
    if (receiveBridgeCall(*installation->bridge, text, site, answer) == CallOutcome::WrongKey) {
        if (auto line = noteWrongKey(installation->wrongKeys, std::chrono::steady_clock::now()))
            std::fputs(line->c_str(), stderr);
    }
    return TRUE;
}

// A new document starts: the old one's handles go with it. Once it commits, calls are judged by it.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* installation = static_cast<Installation*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        closeAllResources(installation->bridge->resources);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        installation->committedUrl = uri ? uri : "";
    }
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* installation = static_cast<Installation*>(data);
    closeAllResources(installation->bridge->resources);
    installation->committedUrl.clear();
}

}  // namespace

void dispatchForDocument(WebKitWebView* webView, const std::string& operationKey, const nlohmann::json& args) {
    auto* installation = static_cast<Installation*>(g_object_get_data(G_OBJECT(webView), kInstallationKey));
    if (!installation) return;
    CallSite site{installation->windowLabel, installation->webViewLabel, installation->committedUrl};
    dispatchBridgeCall(*installation->bridge, operationKey, args, site, [](Result<nlohmann::json>) {});
}

void installBridge(Bridge& bridge, WebKitWebView* webView, const std::string& windowLabel,
                   const std::string& webViewLabel) {
    // Lives as long as the web view.
    auto* installation = new Installation{&bridge, webView, windowLabel, webViewLabel, {}, {}};
    g_object_set_data_full(G_OBJECT(webView), kInstallationKey, installation,
                           [](gpointer p) { delete static_cast<Installation*>(p); });

    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(webView);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(onScriptMessage), installation);
    g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), installation);
    g_signal_connect(webView, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), installation);

    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(bridgeScript(bridge.key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppDocumentPatterns, nullptr);
    webkit_user_content_manager_add_script(manager, script);
}

}  // namespace zarn
