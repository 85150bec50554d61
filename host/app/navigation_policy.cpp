/*
 * Wires the navigation rules into one web view: each policy decision the engine asks for is turned
 * into a verdict and applied, and a per-view flag records whether any load has committed yet. The
 * flag lives on the heap, is owned by the view through its object data, and is shared by the
 * decide-policy and load-changed handlers. Until a load commits, decisions run under the stricter
 * before-first-document rules.
 */
#include "host/app/navigation_policy.h"

#include <nlohmann/json.hpp>

#include "host/app/navigation_rules.h"
#include "host/bridge/bridge.h"

namespace zarn {

namespace {

struct NavigationState {
    // Set on the first committed load and never cleared afterwards.
    bool committedAny = false;
};

// Returning TRUE tells the engine the decision was made here, and every path either uses or
// ignores it. A missing URI is judged as the empty string.
gboolean decideAction(WebKitWebView* view, WebKitPolicyDecision* decision, NavigationKind kind,
                      const NavigationState& state) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    switch (decideNavigation(target, kind, !state.committedAny)) {
        case NavigationVerdict::Allow:
            webkit_policy_decision_use(decision);
            return TRUE;
        case NavigationVerdict::Opener:
            // As a link click would: the opener's own scope decides, and the window stays put.
            dispatchForDocument(view, "opener.openUrl", {{"url", target}});
            break;
        case NavigationVerdict::Ignore:
            break;
    }
    // Opener and Ignore both end here, so the view itself never loads the target.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    const auto& state = *static_cast<const NavigationState*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decideAction(view, decision, NavigationKind::Document, state);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return decideAction(view, decision, NavigationKind::NewWindow, state);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // Any frame, not only the main one: the app's documents have no frames of their own.
            WebKitURIResponse* response =
                webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
            const char* uri = webkit_uri_response_get_uri(response);
            if (responseMayBecomeDocument(uri ? uri : "")) return FALSE;  // the engine's own handling
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // Any other decision type is left to the engine's default handling.
    return FALSE;
}

// New-window requests are refused above; should one get through, no view is made for it.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<NavigationState*>(data)->committedAny = true;
}

}  // namespace

void installNavigationPolicy(WebKitWebView* webView) {
    // Freed by the destroy notify when the view is finalized, so the state the handlers read lasts
    // as long as the view.
    auto* state = new NavigationState{};
    g_object_set_data_full(G_OBJECT(webView), "zarn-navigation", state,
                           [](gpointer p) { delete static_cast<NavigationState*>(p); });
    g_signal_connect(webView, "decide-policy", G_CALLBACK(onDecidePolicy), state);
    g_signal_connect(webView, "create", G_CALLBACK(onCreate), nullptr);
    g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), state);
}

}  // namespace zarn
