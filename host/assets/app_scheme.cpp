/*
 * Maps an app-scheme URI to a document in the embedded table and builds the response. The path is
 * cut of its query and fragment, percent-decoded and normalized, then looked up through a fixed
 * list of fallbacks. HTML documents get a content security policy built from the configured text,
 * with their nonce placeholders filled in.
 */
#include "host/assets/app_scheme.h"

#include <glib.h>

#include "host/assets/content_policy.h"
#include "host/assets/mime_type.h"

namespace zarn {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Malformed escapes stay as written; bytes that are not UTF-8 become U+FFFD.
std::string percentDecode(std::string_view in) {
    std::string bytes;
    bytes.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // An escape needs two characters after the percent sign, so a trailing "%4" is kept as
        // written.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(in[i]);
    }
    g_autofree gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid;
}

std::string keyFor(const std::string& requestPath) {
    return requestPath.starts_with("/") ? requestPath : "/" + requestPath;
}

}  // namespace

std::string appRequestPath(std::string_view uri) {
    if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
    const std::string_view prefix = kAppOrigin;
    std::string_view path = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string_view{};
    if (path.ends_with("/")) path.remove_suffix(1);
    std::string decoded = percentDecode(path);
    if (decoded.empty()) return "index.html";
    if (decoded.starts_with("/")) decoded.erase(0, 1);
    return decoded;
}

AppResponse serveAppRequest(const AppSchemeContext& context, std::string_view uri) {
    const std::string requestPath = appRequestPath(uri);

    std::string servedKey;
    std::optional<std::string> bytes;
    // For "settings" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
    // then "/index.html". The first one found wins, so the 500 below comes only when the index is
    // missing too.
    for (const std::string& candidate : {keyFor(requestPath), keyFor(requestPath + ".html"),
                                         keyFor(requestPath + "/index.html"), keyFor("index.html")}) {
        if ((bytes = lookupDocument(*context.table, candidate))) {
            servedKey = candidate;
            break;
        }
    }

    AppResponse response;
    response.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
    if (!bytes) {
        response.status = 500;
        response.headers.emplace_back("Content-Type", "text/plain");
        response.body = "asset not found: " + requestPath;
        return response;
    }

    std::string policy;
    if (servedKey.ends_with(".html") && !context.contentPolicy.empty()) {
        // Invalid UTF-8 is replaced before the policy builder rewrites the placeholders in the
        // served bytes.
        if (!g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) {
            g_autofree gchar* valid = g_utf8_make_valid(bytes->data(), static_cast<gssize>(bytes->size()));
            *bytes = valid;
        }
        policy = policyHeaderFor(context.contentPolicy, *bytes, context.table->scriptHashes, {});
    }

    // The type is judged from the request path and the bytes, not from the key that was served.
    response.headers.emplace_back("Content-Type", mimeTypeFor(requestPath, *bytes));
    if (!policy.empty()) response.headers.emplace_back("Content-Security-Policy", policy);
    response.body = std::move(*bytes);
    return response;
}

}  // namespace zarn
