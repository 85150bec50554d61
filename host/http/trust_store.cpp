#include "host/http/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

namespace zarn::http {

struct SharedTrustStore::Store {
    X509_STORE* store = X509_STORE_new();
    ~Store() { X509_STORE_free(store); }
};

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// Runs inside curl once per TLS connection, after its own trust setup: the connection's context
// takes the shared store in place of the one curl made (which holds nothing, as no CA file, path
// or blob is set on the handle).
CURLcode useSharedStore(CURL*, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

}  // namespace

SharedTrustStore::SharedTrustStore() : store_(std::make_unique<Store>()) {}
SharedTrustStore::~SharedTrustStore() = default;

bool SharedTrustStore::supported() {
    // The callback hands over an SSL_CTX of curl's own OpenSSL; this program links the same
    // library major version, so only an OpenSSL 3 backend qualifies.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/3.", 10) == 0;
}

std::size_t SharedTrustStore::load(std::string_view pem) {
    if (!store_->store) return 0;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return 0;
    std::size_t added = 0;
    for (;;) {
        std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        if (X509_STORE_add_cert(store_->store, certificate.get()) == 1) ++added;
    }
    ERR_clear_error();  // the end of the text reads as an error
    return added;
}

CURLcode SharedTrustStore::attach(CURL* easy) const {
    if (!store_->store) return CURLE_OUT_OF_MEMORY;
    CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useSharedStore);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store_->store);
    return rc;
}

}  // namespace zarn::http
