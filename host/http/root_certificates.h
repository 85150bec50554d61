// The only certificates this program trusts for TLS: a copy of the Mozilla root list taken at
// build time (a test build may append one test authority). The system's trust store is never read.
#pragma once

#include <cstddef>
#include <string_view>

namespace zarn::http {

// Every trusted root as one concatenated PEM text.
std::string_view builtInRootCertificates();
std::size_t builtInRootCertificateCount();

}  // namespace zarn::http
