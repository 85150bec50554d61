// A small HTTP/1.1 server on 127.0.0.1 for transport tests. It keeps the raw bytes of every request
// so tests can check exactly what went over the wire, and answers through a handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::http::test {

struct ReceivedRequest {
    std::string raw;  // request line, header block and body as received
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;

    // The value of the first header named `name` (case-insensitive), or nullptr.
    const std::string* header(std::string_view name) const;
};

struct Reply {
    enum class Kind { Send, SendThenHang, Silent, CloseAtOnce };
    Kind kind = Kind::Send;
    std::string bytes;  // Send: the whole response, then close; SendThenHang: these bytes, then nothing
};

// A complete response with a Content-Length; the reason phrase is deliberately non-standard.
Reply respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body);
Reply silence();      // accept, read the request, never answer
Reply closeAtOnce();  // accept, read the request, close without a byte
// The first `keep` bytes of a full response to `status` with `body`, then an open, silent connection.
Reply truncatedThenHang(int status, const std::string& body, std::size_t keep);

class LoopbackServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery) const;
    std::vector<ReceivedRequest> requests() const;
    std::size_t connectionCount() const { return connections_.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;  // touched by the accept thread only, until it has been joined
    std::thread acceptThread_;
};

}  // namespace zarn::http::test
