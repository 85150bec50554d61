#include "tests/unit/http/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zarn::http::test {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Waits for `fd` to be readable or the stop pipe to fire; false when stopping.
bool waitReadable(int fd, int stopFd) {
    // A timeout of -1 blocks until one of the two fires, and EINTR retries. The result is false
    // whenever the stop pipe is readable, even if `fd` is too. The stop byte is never read, so
    // after it is written every later wait returns false at once. A poll error other than EINTR
    // also returns false.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
        if (errno != EINTR) return false;
    return (fds[1].revents & POLLIN) == 0;
}

// The request line splits at its first two spaces, so "GET /a?b HTTP/1.1" gives method "GET" and
// target "/a?b". Each later line splits at its first colon, with leading spaces cut from the
// value. Lines without a colon are skipped, and names keep their case.
void parseHead(ReceivedRequest& request, std::string_view head) {
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::size_t firstSpace = requestLine.find(' ');
    std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // The head passed in stops before the blank line, so its last header line has no CRLF of
        // its own.
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
}

}  // namespace

// Both sides are lowercased for each header, and the first match wins, so a repeated name yields
// its earliest value.
const std::string* ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (lower(n) == lower(name)) return &v;
    return nullptr;
}

// respond(200, {}, "ok") gives the fixed reason phrase, then Content-Length: 2, Connection: close,
// a blank line and "ok". The caller's headers come first, in order.
Reply respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Server Chose This Phrase\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return Reply{Reply::Kind::Send, std::move(out)};
}

// serve reads a Silent connection until the client closes it, and closes a CloseAtOnce connection
// as soon as the request is recorded.
Reply silence() { return Reply{Reply::Kind::Silent, {}}; }
Reply closeAtOnce() { return Reply{Reply::Kind::CloseAtOnce, {}}; }

// `keep` should not exceed the full response length, since resize would pad with zero bytes.
Reply truncatedThenHang(int status, const std::string& body, std::size_t keep) {
    Reply reply = respond(status, {}, body);
    reply.bytes.resize(keep);
    reply.kind = Reply::Kind::SendThenHang;
    return reply;
}

// The zeroed address asks for port 0, so the kernel picks a free port, and getsockname reads it
// back. Any failed step throws before the accept thread starts.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 64) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("loopback server: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Joining the accept thread first stops workers_ from changing. Each worker is woken by the same
// undrained stop byte. The (void)! only discards write's result.
LoopbackServer::~LoopbackServer() {
    char stop = 1;
    (void)!write(stopPipe_[1], &stop, 1);
    acceptThread_.join();
    for (auto& worker : workers_) worker.thread.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

// `pathAndQuery` should start with "/" or be empty; url("") gives a bare origin, usable as a proxy
// URL.
std::string LoopbackServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

// Returns a copy taken under the lock, so callers never share the vector that workers append to.
std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::acceptLoop() {
    while (waitReadable(listenFd_, stopPipe_[0])) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted at accept, before any request is read, so a connection that never sends a
        // complete request still counts.
        ++connections_;
        // Join the connections that have ended so long runs do not pile up threads.
        std::erase_if(workers_, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        // The flag is shared between the lambda and the Worker entry, so it lives on when a vector
        // reallocation moves the entry.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                done->store(true);
                            }),
                            done});
    }
}

// Reading stops once raw holds the head, the 4-byte blank line and Content-Length more bytes. A
// head ending at 100 with Content-Length 7 stops at 111 bytes. A close or stop before that drops
// the connection without calling the handler or recording anything.
void LoopbackServer::serve(int fd) {
    std::string raw;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    char buffer[16384];
    for (;;) {
        // This is checked before waiting, so a request that came whole in one read does not block
        // for more.
        if (headEnd != std::string::npos && raw.size() >= headEnd + 4 + wanted) break;
        if (!waitReadable(fd, stopPipe_[0])) {
            close(fd);
            return;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(fd);
            return;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos && (headEnd = raw.find("\r\n\r\n")) != std::string::npos) {
            ReceivedRequest probe;
            parseHead(probe, std::string_view(raw).substr(0, headEnd));
            // Without Content-Length, `wanted` stays 0 and only the bytes already read make up the
            // body.
            if (const std::string* length = probe.header("content-length")) wanted = std::stoul(*length);
        }
    }
    ReceivedRequest request;
    request.raw = raw;
    parseHead(request, std::string_view(raw).substr(0, headEnd));
    request.body = raw.substr(headEnd + 4);
    // The handler runs on the worker thread without the lock, so handlers for different
    // connections can run at once.
    Reply reply = handler_(request);
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before any reply byte goes out, so a client that has its answer
        // finds the request in requests().
        requests_.push_back(std::move(request));
    }
    if (reply.kind == Reply::Kind::Send || reply.kind == Reply::Kind::SendThenHang) {
        std::size_t sent = 0;
        while (sent < reply.bytes.size()) {
            // MSG_NOSIGNAL turns a client that went away into an error return rather than SIGPIPE.
            // Any error ends the sending.
            ssize_t n = send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // Only Send half-closes, so the client sees end of stream. SendThenHang keeps the write
        // side open, and the client waits for bytes that never come.
        if (reply.kind == Reply::Kind::Send) shutdown(fd, SHUT_WR);
        // Let the client read everything and close first.
        while (waitReadable(fd, stopPipe_[0]) && read(fd, buffer, sizeof buffer) > 0) {
        }
    } else if (reply.kind == Reply::Kind::Silent) {
        // Silent reads and discards until the client closes or the server stops.
        while (waitReadable(fd, stopPipe_[0]) && read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    close(fd);
}

}  // namespace zarn::http::test
