// Internal: what the main-thread side of an exchange shares with its worker.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/http/cookie_jar.h"
#include "host/http/curl_handles.h"
#include "host/http/exchange.h"
#include "host/http/exchange_threads.h"
#include "host/http/trust_store.h"

namespace zarn::http::detail {

struct TransportCore {
    TransportConfig config;
    std::shared_ptr<CookieJar> jar;
    std::function<void()> onCookiesChanged;
    std::string trustedRootsPem;
    // trustedRootsPem parsed once, on the first TLS request (see sharedTrustStore).
    std::once_flag trustStoreOnce;
    std::unique_ptr<SharedTrustStore> trustStore;

    ExchangeThreads threads;

    std::mutex mutex;  // guards the members below
    bool closed = false;
    std::vector<std::weak_ptr<ExchangeState>> running;
};

struct ExchangeState : std::enable_shared_from_this<ExchangeState> {
    ExchangeState(std::shared_ptr<TransportCore> core, PreparedRequest request, GMainContext* context);
    ~ExchangeState();

    // Fixed before the worker starts.
    const std::shared_ptr<TransportCore> core;
    const PreparedRequest request;
    GMainContext* const context;
    CurlMultiPtr multi;  // driven by the worker only; curl_multi_wakeup is safe from any thread
    ProxySettings proxies;

    std::mutex mutex;  // guards everything below
    bool sendStarted = false;
    bool cancelRequested = false;
    bool bodyReleased = false;
    bool abandoned = false;     // the owner dropped the exchange
    bool bodyOpen = false;      // the head has been reported; reads may follow
    bool bodyFinished = false;  // the end or a failure has been handed to a reader
    std::string queue;          // body bytes not yet read
    bool bodyEnded = false;
    std::optional<std::string> bodyError;
    bool pausedForReader = false;  // the transfer waits until the reader drains the queue
    bool resumeWanted = false;
    bool pumpPosted = false;
    SendCallback sendDone;
    std::deque<ChunkCallback> readers;  // reads waiting for the body, answered in order

    bool stopRequestedLocked() const { return abandoned || bodyReleased || cancelRequested; }
    void wakeWorker() {
        if (multi) curl_multi_wakeup(multi.get());
    }
};

// Runs `task` on `context` from an idle source, never synchronously.
void postToContext(GMainContext* context, std::function<void()> task);

// Hands the send result to the owner on its main context.
void postSendResult(ExchangeState& state, Result<ResponseHead> result);

// Makes sure a pending read is looked at on the main context; call with the state's mutex held.
void scheduleReadLocked(ExchangeState& state);

// The parsed roots, or null when curl's TLS backend cannot take a prepared store.
const SharedTrustStore* sharedTrustStore(TransportCore& core);

// The worker: every hop of the exchange, then the body.
void runExchange(ExchangeState& state);

}  // namespace zarn::http::detail
