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

bool mayFollowRedirect(std::string_view fromUrl, const std::string& toUrl, const ScopePredicate& scope) {
    if (urlScheme(fromUrl) == "https" && urlScheme(toUrl) != "https") return false;
    return scope && scope(toUrl);
}

}  // namespace zarn::http
