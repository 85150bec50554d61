#include "host/http/redirect_rules.h"

#include "host/http/url_parts.h"

namespace zarn::http {

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectedRequest redirectedRequest(long status, std::string_view method, bool hasBody) {
    RedirectedRequest next{std::string(method), hasBody, false};
    bool becomesGet = ((status == 301 || status == 302) && method == "POST") || (status == 303 && method != "HEAD");
    if (becomesGet) {
        next.method = "GET";
        next.keepBody = false;
    }
    if (status == 307 || status == 308) return next;
    next.dropContentHeaders = !next.keepBody;
    return next;
}

bool isContentHeader(std::string_view lowerName) {
    return lowerName == "content-type" || lowerName == "content-length" || lowerName == "content-encoding" ||
           lowerName == "transfer-encoding";
}

namespace {

// Plain http to these hosts never leaves the machine.
bool isPlainHttpToThisMachine(const std::string& url) {
    auto parts = parseHttpUrl(url);
    if (!parts || parts->scheme != "http") return false;
    const std::string& host = parts->host;
    const bool ipv4 = host.find_first_not_of("0123456789.") == std::string::npos;
    return host == "localhost" || host == "[::1]" || (ipv4 && host.starts_with("127."));
}

}  // namespace

bool mayFollowRedirect(std::string_view fromUrl, const std::string& toUrl, const ScopePredicate& scope) {
    if (urlScheme(fromUrl) == "https" && urlScheme(toUrl) != "https") return false;
    // Plain http is trusted with keys only to this machine (as through an SSH tunnel); a hop from
    // there to plain http elsewhere would put the signature headers, and a repeated body, on the
    // network in clear text.
    if (isPlainHttpToThisMachine(std::string(fromUrl)) && urlScheme(toUrl) == "http" &&
        !isPlainHttpToThisMachine(toUrl))
        return false;
    return scope && scope(toUrl);
}

}  // namespace zarn::http
