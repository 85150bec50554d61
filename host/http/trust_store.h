// The trusted roots parsed once into one certificate store that every TLS handshake of the
// transport verifies against. Without it each connection parses the whole PEM text again
// (some 140 certificates), which costs more than the rest of a loopback exchange.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace zarn::http {

class SharedTrustStore {
public:
    SharedTrustStore();
    ~SharedTrustStore();
    SharedTrustStore(const SharedTrustStore&) = delete;
    SharedTrustStore& operator=(const SharedTrustStore&) = delete;

    // True when libcurl's TLS backend can take a prepared store (OpenSSL); otherwise callers keep
    // handing the PEM text to each handle.
    static bool supported();

    // Adds the certificates of `pem` (concatenated PEM blocks; other block types are passed over,
    // reading stops at a damaged block). Returns how many were added.
    std::size_t load(std::string_view pem);

    // Makes the handle's connections verify against this store and nothing else. The store must
    // outlive the handle's transfers.
    CURLcode attach(CURL* easy) const;

private:
    struct Store;
    std::unique_ptr<Store> store_;
};

}  // namespace zarn::http
