#include "host/http/curl_transfer.h"

#include <algorithm>

namespace zarn::http {

namespace {

// Adds one line to a header list; curl reads "name:" as "remove", so an empty value is "name;".
bool appendLine(CurlSlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

bool hasHeader(const HeaderList& headers, std::string_view lowerName) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return h.name == lowerName; });
}

// curl adds some headers on its own (Expect for large bodies, a form content type for any body);
// these removal lines keep them off the wire.
std::vector<std::string> suppressedCurlHeaders(const HeaderList& headers) {
    std::vector<std::string> lines = {"Expect:", "Transfer-Encoding:"};
    if (!hasHeader(headers, "content-type")) lines.push_back("Content-Type:");
    if (!hasHeader(headers, "accept")) lines.push_back("Accept:");
    return lines;
}

}  // namespace

Result<Transfer> makeTransfer(const TransferSpec& spec, const TransferCallbacks& callbacks) {
    Transfer transfer;
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) return fail("out of memory");
    CURL* h = transfer.easy.get();
    const HopRequest& request = *spec.request;

    for (const auto& header : *spec.headers) {
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!appendLine(transfer.headers, line)) return fail("out of memory");
    }
    for (const auto& line : suppressedCurlHeaders(*spec.headers))
        if (!appendLine(transfer.headers, line)) return fail("out of memory");
    if (!appendLine(transfer.proxyHeaders, "Proxy-Connection:")) return fail("out of memory");

    curl_blob roots{const_cast<char*>(spec.trustedRootsPem.data()), spec.trustedRootsPem.size(), CURL_BLOB_NOCOPY};
    bool https = spec.url->scheme == "https";

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_URL, spec.url->urlWithoutCredentials.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HTTP_VERSION, https ? long{CURL_HTTP_VERSION_2TLS} : long{CURL_HTTP_VERSION_1_1});
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(spec.connectTimeout.count()));
    // A name lookup runs on a thread of libcurl's own, which it would otherwise wait for when the
    // connect limit ends the transfer, on a cancel and at cleanup: whoever serves the name could
    // hold the request, and the exit's writes, for as long as the system's resolver waits.
    set(CURLOPT_QUICK_EXIT, 1L);

    // Proxies are decided here, never by curl's own environment lookup: "" disables both.
    set(CURLOPT_PROXY, spec.proxy.url.c_str());
    set(CURLOPT_NOPROXY, spec.proxy.noProxy.c_str());
    if (spec.proxy.basicAuth) {
        set(CURLOPT_PROXYUSERNAME, spec.proxy.basicAuth->username.c_str());
        set(CURLOPT_PROXYPASSWORD, spec.proxy.basicAuth->password.c_str());
        set(CURLOPT_PROXYAUTH, long{CURLAUTH_BASIC});
    }

    // Trust only the given roots: the system bundle and directory are switched off.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (spec.trustStore) {
        if (rc == CURLE_OK) rc = spec.trustStore->attach(h);
    } else {
        set(CURLOPT_CAINFO_BLOB, &roots);
    }
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);

    set(CURLOPT_HEADEROPT, long{CURLHEADER_SEPARATE});
    set(CURLOPT_HTTPHEADER, transfer.headers.get());
    set(CURLOPT_PROXYHEADER, transfer.proxyHeaders.get());

    if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        set(CURLOPT_COPYPOSTFIELDS, request.body->data());
        if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    set(CURLOPT_HEADERFUNCTION, callbacks.onHeaderLine);
    set(CURLOPT_HEADERDATA, callbacks.context);
    set(CURLOPT_WRITEFUNCTION, callbacks.onBodyBytes);
    set(CURLOPT_WRITEDATA, callbacks.context);
    if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
    return transfer;
}

}  // namespace zarn::http
