// The HTTP service on the bridge: the program's cookie jar and its file, the transport, and the
// five operations of one exchange (create, send, read body, cancel request, cancel body).
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "host/bridge/bridge.h"
#include "host/http/cookie_jar.h"
#include "host/http/exchange.h"
#include "host/util/result.h"

namespace zarn::http {

// The cookies are credentials for the servers that set them: only the user may read the file.
inline constexpr mode_t kCookieFileMode = 0600;

// Writes the jar to its file; background writes and the exit write take turns under one lock.
struct CookieFile {
    std::string path;
    std::shared_ptr<CookieJar> jar;
    std::mutex writing;
};

struct HttpService {
    std::shared_ptr<CookieFile> cookies;
    std::unique_ptr<Transport> transport;
};

// Creates the cache directory and an empty cookie file when missing and reads the jar; the
// program does not start when this fails.
Result<std::unique_ptr<HttpService>> setUpHttpService(TransportConfig config = {});

void registerHttpService(Bridge& bridge, HttpService& service);

// At exit: stops running exchanges and writes the cookie file once more, waiting for it.
void shutDownHttpService(HttpService& service);

// The file text is the jar's every cookie not yet expired; the write replaces the file whole.
Result<void> writeCookieFile(CookieFile& file);

}  // namespace zarn::http
