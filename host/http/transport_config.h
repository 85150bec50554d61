// Internal settings of the transport. Set in C++ by the program (or a test); nothing of this is
// reachable from the document.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zarn::http {

struct TransportConfig {
    // Name resolution, TCP connect, proxy tunnel and TLS handshake together; a request's own
    // connectTimeout replaces it.
    std::chrono::milliseconds connectTimeout{30'000};
    // A transfer that receives no byte for this long (and is not waiting on a slow reader) fails.
    std::chrono::milliseconds stallTimeout{60'000};
    // Body bytes held for the reader before the transfer pauses.
    std::size_t bodyBufferLimit = 256 * 1024;
    // Tests only: one more PEM authority trusted by this transport next to the built-in roots.
    // The program never sets it; its end-to-end test build uses the ZARN_TEST_CA build option.
    std::string testOnlyExtraRootPem;
};

}  // namespace zarn::http
