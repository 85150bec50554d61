// The app scheme: answers every request of the web view from the embedded document table.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/assets/document_table.h"

namespace zarn {

inline constexpr const char* kAppScheme = "zarn";
inline constexpr const char* kAppOrigin = "zarn://localhost";
// The documents the host's own scripts (the bridge, window dragging, links) are installed into,
// as the web engine's user-script allow-list: the app scheme's localhost and nothing else.
inline constexpr const char* const kAppDocumentPatterns[] = {"zarn://localhost/*", nullptr};

struct AppSchemeContext {
    const DocumentTable* table = nullptr;
    std::string contentPolicy;  // the configured policy text
};

struct AppResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Method, headers and body of the request do not matter: only its URI does.
AppResponse serveAppRequest(const AppSchemeContext& context, std::string_view uri);

// The request path that a URI resolves to, before the table lookup ("index.html" for the root).
std::string appRequestPath(std::string_view uri);

}  // namespace zarn
