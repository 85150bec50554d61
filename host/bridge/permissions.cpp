#include "host/bridge/permissions.h"

#include <array>

#include "host/assets/app_scheme.h"

namespace zarn {

namespace {

// Operation keys granted to the window "main" for local documents. Keys named twice are granted
// twice, as the services' standard sets and the explicit grants both name them; only the second
// grant of http.fetch carries a scope.
constexpr std::array kGrantedOperations{
    // HTTP service
    "http.fetch",
    "http.fetchSend",
    "http.fetchReadBody",
    "http.fetchCancel",
    "http.fetchCancelBody",
    // store service
    "store.load",
    "store.getStore",
    "store.get",
    "store.set",
    "store.has",
    "store.delete",
    "store.clear",
    "store.reset",
    "store.keys",
    "store.values",
    "store.entries",
    "store.length",
    "store.reload",
    "store.save",
    // opener service (opening a file path is deliberately not granted)
    "opener.openUrl",
    "opener.revealItemInDir",
    // secret-storage service
    "secret.storeSecret",
    "secret.lookupSecret",
    "secret.clearSecrets",
    // resource handles
    "resources.close",
    // application information
    "app.name",
    "app.version",
    "app.identifier",
    // the host's own window-dragging script
    "window.startDragging",
    "window.internalToggleMaximize",
};

constexpr std::array kExplicitGrants{
    "store.get", "store.set", "store.delete", "store.clear", "store.save", "opener.openUrl",
};

constexpr int kHttpScope = 1;

Result<PermissionEntry> mainWindowEntry(int scopeId) {
    auto window = compileGlob("main");
    if (!window) return window.error();
    PermissionEntry entry;
    entry.origin = OriginContext::Local;
    entry.windowPatterns.push_back(std::move(window.value()));
    entry.scopeId = scopeId;
    return entry;
}

bool labelMatches(const std::vector<Glob>& patterns, const std::string& label) {
    for (const auto& pattern : patterns)
        if (globMatches(pattern, label)) return true;
    return false;
}

bool entryMatches(const PermissionEntry& entry, const CallSite& site, bool local) {
    // Remote grants would need the page's URL matched against their pattern; this program has none,
    // so a remote entry never admits anything.
    if (entry.origin != OriginContext::Local || !local) return false;
    return labelMatches(entry.windowPatterns, site.windowLabel) ||
           labelMatches(entry.webViewPatterns, site.webViewLabel);
}

}  // namespace

bool isLocalDocument(std::string_view url) {
    // The app scheme with the host localhost, and nothing else ("zarn://localhost.evil" is remote).
    const std::string_view origin = kAppOrigin;
    if (!url.starts_with(origin)) return false;
    std::string_view rest = url.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view serviceOf(std::string_view operationKey) {
    auto dot = operationKey.find('.');
    return dot == std::string_view::npos ? operationKey : operationKey.substr(0, dot);
}

std::string notAllowedText(std::string_view operationKey) {
    return "Command " + std::string(operationKey) + " not allowed by ACL";
}

Result<PermissionTable> buildPermissionTable() {
    PermissionTable table;
    for (const char* key : kGrantedOperations) {
        auto entry = mainWindowEntry(0);
        if (!entry) return entry.error();
        table.allow[key].push_back(std::move(entry.value()));
    }
    for (const char* key : kExplicitGrants) {
        auto entry = mainWindowEntry(0);
        if (!entry) return entry.error();
        table.allow[key].push_back(std::move(entry.value()));
    }
    auto scoped = mainWindowEntry(kHttpScope);
    if (!scoped) return scoped.error();
    table.allow["http.fetch"].push_back(std::move(scoped.value()));

    // Any port is admitted for http and https: operators commonly serve the API on a port of
    // their own (the sign-in example shows :8090), which the default-port entries alone refuse.
    table.commandScopes[kHttpScope].allow = {{"https://**"}, {"http://**"}, {"https://*:*"}, {"http://*:*"}};
    table.globalScopes["http"] = {};
    table.globalScopes["opener"].allow = {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}};
    return table;
}

Result<std::vector<const PermissionEntry*>> checkCall(const PermissionTable& table, std::string_view operationKey,
                                                      const CallSite& site) {
    const bool local = isLocalDocument(site.documentUrl);
    const std::string key(operationKey);
    if (auto denied = table.deny.find(key); denied != table.deny.end()) {
        for (const auto& entry : denied->second)
            if (entryMatches(entry, site, local)) return fail(notAllowedText(operationKey));
    }
    std::vector<const PermissionEntry*> matches;
    if (auto allowed = table.allow.find(key); allowed != table.allow.end()) {
        for (const auto& entry : allowed->second)
            if (entryMatches(entry, site, local)) matches.push_back(&entry);
    }
    if (matches.empty()) return fail(notAllowedText(operationKey));
    return matches;
}

ScopeLists scopeForCall(const PermissionTable& table, const std::vector<const PermissionEntry*>& matches,
                        std::string_view serviceName) {
    ScopeLists scope;
    for (const auto* entry : matches) {
        if (entry->scopeId == 0) continue;
        auto it = table.commandScopes.find(entry->scopeId);
        if (it == table.commandScopes.end()) continue;
        scope.allow.insert(scope.allow.end(), it->second.allow.begin(), it->second.allow.end());
        scope.deny.insert(scope.deny.end(), it->second.deny.begin(), it->second.deny.end());
    }
    if (auto global = table.globalScopes.find(std::string(serviceName)); global != table.globalScopes.end()) {
        scope.allow.insert(scope.allow.end(), global->second.allow.begin(), global->second.allow.end());
        scope.deny.insert(scope.deny.end(), global->second.deny.begin(), global->second.deny.end());
    }
    return scope;
}

}  // namespace zarn
