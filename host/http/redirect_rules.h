// How a request is repeated after a redirect response.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zarn::http {

// Redirects are followed hop by hop; after this many the next one fails the send.
inline constexpr unsigned kDefaultMaxRedirections = 10;

bool isRedirectStatus(long status);

struct RedirectedRequest {
    std::string method;
    bool keepBody = false;
    // content-type, content-length, content-encoding and transfer-encoding go when the repeat has no body.
    bool dropContentHeaders = false;
};

// 301/302 turn a POST into a bodiless GET; 303 turns everything but HEAD into a bodiless GET;
// 307/308 repeat method and body. `hasBody` tells whether the request being redirected carried one.
RedirectedRequest redirectedRequest(long status, std::string_view method, bool hasBody);

// The request headers that describe a body.
bool isContentHeader(std::string_view lowerName);

// Decides whether the document may reach an http(s) URL.
using ScopePredicate = std::function<bool(const std::string& url)>;

// Whether a redirect from `fromUrl` to `toUrl` may be followed. Every hop passes the same scope as
// the first URL, and none goes from https down to http, or from plain http to this machine on to
// plain http elsewhere: such a hop would repeat the signature headers, and for a repeated body the
// exchange keys, in clear text over the network.
bool mayFollowRedirect(std::string_view fromUrl, const std::string& toUrl, const ScopePredicate& scope);

}  // namespace zarn::http
