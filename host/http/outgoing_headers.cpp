/*
 * Assembles one hop's header list by appending to a fresh vector in a fixed order. Which defaults
 * get added depends only on the document's own headers, so names must already be lower case, as
 * prepareRequest leaves them.
 */
#include "host/http/outgoing_headers.h"

#include <algorithm>

#include <glib.h>

#include "host/util/gobject_ptr.h"

namespace zarn::http {

namespace {

bool hasHeader(const HeaderList& headers, std::string_view lowerName) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return h.name == lowerName; });
}

// Base64 of "username:password" from GLib; for user "a" and password "b" the value is "Basic
// YTpi".
std::string basicCredentials(const std::string& username, const std::string& password) {
    std::string plain = username + ":" + password;
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(plain.data()), plain.size()));
    return "Basic " + std::string(encoded.get());
}

}  // namespace

HeaderList outgoingHeaders(const HopRequest& request, const UrlParts& url, std::string_view origin,
                           std::string_view cookieHeader) {
    HeaderList out;
    out.push_back({"host", url.hostHeader});
    out.insert(out.end(), request.headers.begin(), request.headers.end());
    out.push_back({"origin", std::string(origin)});
    if (!hasHeader(request.headers, "user-agent")) out.push_back({"user-agent", std::string(kUserAgent)});
    if (!hasHeader(request.headers, "accept")) out.push_back({"accept", "*/*"});
    // With a range, identity encoding keeps the requested byte offsets tied to the unencoded body.
    if (hasHeader(request.headers, "range")) out.push_back({"accept-encoding", "identity"});
    // Either part alone is enough: a URL with only a username sends "user:" encoded.
    if ((!url.username.empty() || !url.password.empty()) && !hasHeader(request.headers, "authorization"))
        out.push_back({"authorization", basicCredentials(url.username, url.password)});
    if (!cookieHeader.empty()) out.push_back({"cookie", std::string(cookieHeader)});
    // Content-length is the exact body size; a bodiless POST or PUT states zero, and other
    // bodiless methods send no length.
    if (request.body)
        out.push_back({"content-length", std::to_string(request.body->size())});
    else if (request.method == "POST" || request.method == "PUT")
        out.push_back({"content-length", "0"});
    return out;
}

}  // namespace zarn::http
