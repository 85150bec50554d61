// One configured curl transfer for one hop of an exchange.
#pragma once

#include <chrono>
#include <string_view>

#include "host/http/curl_handles.h"
#include "host/http/outgoing_headers.h"
#include "host/http/proxy_settings.h"
#include "host/http/trust_store.h"
#include "host/util/result.h"

namespace zarn::http {

struct TransferSpec {
    const HopRequest* request = nullptr;
    const UrlParts* url = nullptr;
    const HeaderList* headers = nullptr;  // from outgoingHeaders
    ProxyChoice proxy;
    std::chrono::milliseconds connectTimeout{0};
    std::string_view trustedRootsPem;  // must outlive the transfer
    // The same roots already parsed; when given, the server's certificate is checked against it
    // instead of trustedRootsPem. Must outlive the transfer.
    const SharedTrustStore* trustStore = nullptr;
};

struct TransferCallbacks {
    curl_write_callback onHeaderLine = nullptr;
    curl_write_callback onBodyBytes = nullptr;
    void* context = nullptr;
};

// The easy handle owns nothing of these lists, so they live beside it.
struct Transfer {
    CurlEasyPtr easy;
    CurlSlistPtr headers;
    CurlSlistPtr proxyHeaders;
};

// A fresh handle that opens its own connection, speaks HTTP/1.1 for http and offers h2 then
// http/1.1 for https, trusts only `trustedRootsPem`, sends exactly `headers` (curl's own additions
// suppressed), follows no redirect and does no cookie or content decoding of its own.
Result<Transfer> makeTransfer(const TransferSpec& spec, const TransferCallbacks& callbacks);

}  // namespace zarn::http
