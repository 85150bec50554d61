// RAII owners for libcurl handles.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace zarn::http {

// Each deleter returns early on null before calling libcurl's matching release function, so an
// empty or reset unique_ptr releases nothing.
struct CurlEasyCleanup {
    void operator()(CURL* h) const {
        if (h) curl_easy_cleanup(h);
    }
};
struct CurlMultiCleanup {
    void operator()(CURLM* h) const {
        if (h) curl_multi_cleanup(h);
    }
};
struct CurlSlistFree {
    void operator()(curl_slist* l) const {
        if (l) curl_slist_free_all(l);
    }
};
struct CurlUrlCleanup {
    void operator()(CURLU* h) const {
        if (h) curl_url_cleanup(h);
    }
};
// Releases strings that libcurl allocated for the caller, such as those curl_url_get returns.
struct CurlFree {
    void operator()(char* p) const {
        if (p) curl_free(p);
    }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlCleanup>;
using CurlStringPtr = std::unique_ptr<char, CurlFree>;

}  // namespace zarn::http
