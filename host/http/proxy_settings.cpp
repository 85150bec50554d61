/*
 * Turns proxy environment variables into per-scheme entries and picks the entry for one request.
 * The lookup is passed in, so the same parsing runs on the process environment or on any supplied
 * map.
 */
#include "host/http/proxy_settings.h"

#include <glib.h>

namespace zarn::http {

namespace {

// The first set, non-empty value wins, so an empty HTTP_PROXY still lets http_proxy apply.
std::optional<std::string> firstSet(const EnvironmentLookup& lookup, const char* upper, const char* lower) {
    for (const char* name : {upper, lower})
        if (auto value = lookup(name); value && !value->empty()) return value;
    return std::nullopt;
}

}  // namespace

ProxySettings proxiesFromEnvironment(const EnvironmentLookup& lookup) {
    // The one NO_PROXY list is copied into every entry, so it applies whichever proxy is chosen.
    std::string noProxy = firstSet(lookup, "NO_PROXY", "no_proxy").value_or("");
    auto entry = [&](std::optional<std::string> url) -> std::optional<ProxyEntry> {
        if (!url) return std::nullopt;
        return ProxyEntry{std::move(*url), std::nullopt, noProxy};
    };
    ProxySettings settings;
    settings.all = entry(firstSet(lookup, "ALL_PROXY", "all_proxy"));
    if (!lookup("REQUEST_METHOD")) settings.http = entry(firstSet(lookup, "HTTP_PROXY", "http_proxy"));
    settings.https = entry(firstSet(lookup, "HTTPS_PROXY", "https_proxy"));
    return settings;
}

ProxySettings proxiesFromProcessEnvironment() {
    return proxiesFromEnvironment([](const char* name) -> std::optional<std::string> {
        const char* value = g_getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

ProxyChoice chooseProxy(const ProxySettings& settings, std::string_view scheme) {
    // Any scheme but "https" uses the http entry; without its own entry it falls back to all, and
    // with neither the empty choice means direct.
    const std::optional<ProxyEntry>& own = scheme == "https" ? settings.https : settings.http;
    const std::optional<ProxyEntry>& entry = own ? own : settings.all;
    if (!entry) return {};
    return ProxyChoice{entry->url, entry->noProxy, entry->basicAuth};
}

}  // namespace zarn::http
