// The native HTTP service's transport: runs prepared requests on worker threads with libcurl and
// hands the results back on the caller's main context.
//
// One exchange: send() performs the whole request, redirects included, and reports the response
// head; readChunk() then yields the body piece by piece until a chunk marked `end`. All methods and
// callbacks belong to the thread whose thread-default GMainContext was current at createExchange();
// a callback never runs inside the call that registered it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/http/request.h"
#include "host/http/response_head.h"
#include "host/http/transport_config.h"
#include "host/util/result.h"

namespace zarn::http {

class CookieJar;

struct BodyChunk {
    std::string bytes;  // empty when `end`
    bool end = false;   // the body has ended; nothing follows
};

using SendCallback = std::function<void(Result<ResponseHead>)>;
using ChunkCallback = std::function<void(Result<BodyChunk>)>;

struct TransportOptions {
    TransportConfig config;
    std::shared_ptr<CookieJar> cookieJar;  // none: no cookie is stored or sent
    // Called on the exchange's main context after a response changed the jar, so the owner can
    // rewrite the cookie file in the background.
    std::function<void()> onCookiesChanged;
};

namespace detail {
struct TransportCore;
struct ExchangeState;
}  // namespace detail

class Exchange;

class Transport {
public:
    explicit Transport(TransportOptions options);
    // Cancels every exchange still running and waits for its worker to let go of the network.
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    std::unique_ptr<Exchange> createExchange(PreparedRequest request);

private:
    std::shared_ptr<detail::TransportCore> core_;
};

class Exchange {
public:
    // Dropping an exchange stops its transfer and releases everything; no callback runs after.
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Once per exchange. Fails with "Request canceled", "error sending request for url (URL)" or
    // "error following redirect for url (URL)".
    void send(SendCallback done);
    // After a successful send. Reads may be asked for before earlier ones are answered (a reader
    // can keep the next one on its way); they are answered in order, and those still waiting
    // when the body is over are refused. A failure while the body streams is "error reading a
    // body from connection" (or "Request canceled").
    void readChunk(ChunkCallback done);
    // A send in progress fails with "Request canceled"; a body being read fails the same way.
    void cancelRequest();
    // Lets go of the body without reading further: the transfer stops.
    void cancelBody();

private:
    friend class Transport;
    explicit Exchange(std::shared_ptr<detail::ExchangeState> state);
    std::shared_ptr<detail::ExchangeState> state_;
};

}  // namespace zarn::http
