/*
 * Runs one request per Exchange. The Exchange shares an ExchangeState between the caller's main
 * context and a worker from the TransportCore pool, and state.mutex guards the fields both sides
 * touch. send either answers a data: URL at once or registers the state with the core and runs
 * detail::runExchange on a worker. Results and body chunks reach callers only through
 * postToContext, which queues a GLib idle source on the context captured at createExchange.
 * Readers queue callbacks that deliverRead drains in order, while cancels, body release and
 * destruction set flags and then call wakeWorker.
 */
#include "host/http/exchange.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/http/data_url.h"
#include "host/http/exchange_state.h"
#include "host/http/failure_texts.h"
#include "host/http/root_certificates.h"
#include "host/http/status_text.h"

namespace zarn::http {

namespace detail {

// Holds its own reference on the context, so posted tasks have a place to run for as long as the
// state lives; the destructor drops it.
ExchangeState::ExchangeState(std::shared_ptr<TransportCore> core_, PreparedRequest request_, GMainContext* context_)
    : core(std::move(core_)), request(std::move(request_)), context(g_main_context_ref(context_)) {}

ExchangeState::~ExchangeState() { g_main_context_unref(context); }

namespace {

// A task crossing from a worker to the main context. GLib's own locking already orders the
// hand-over; this mutex makes that order visible to thread sanitizers, which cannot see GLib's.
std::mutex postedTaskHandover;

struct PostedTask {
    std::function<void()> run;
};

}  // namespace

void postToContext(GMainContext* context, std::function<void()> task) {
    PostedTask* posted;
    {
        std::lock_guard lock(postedTaskHandover);
        posted = new PostedTask{std::move(task)};
    }
    // A one-shot idle source at default priority; after attach the context holds the only
    // reference, so the source is freed after it runs or when its context goes away.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* task = static_cast<PostedTask*>(data);
            std::function<void()> run;
            {
                std::lock_guard lock(postedTaskHandover);
                // The task is moved out under the mutex and run after unlocking, so a task that
                // posts another does not deadlock on this non-recursive mutex.
                run = std::move(task->run);
            }
            if (run) run();
            return G_SOURCE_REMOVE;
        },
        posted,
        [](gpointer data) {
        // The destroy notify runs after a dispatch and also for a source that never ran; moving
        // run out first lets its captures, such as a state shared_ptr, be released outside the
        // mutex.
        auto* task = static_cast<PostedTask*>(data);
        std::function<void()> run;
        {
            std::lock_guard lock(postedTaskHandover);
            run = std::move(task->run);
        }
        delete task;
        });
    g_source_attach(source, context);
    g_source_unref(source);
}

void postSendResult(ExchangeState& state, Result<ResponseHead> result) {
    // The shared_ptr capture keeps the state alive until the task runs; sendDone is taken and
    // cleared under the lock, so the callback fires at most once and never after ~Exchange has
    // cleared it.
    postToContext(state.context, [self = state.shared_from_this(), result = std::move(result)]() mutable {
        SendCallback done;
        {
            std::lock_guard lock(self->mutex);
            done = std::move(self->sendDone);
            self->sendDone = nullptr;
        }
        if (done) done(std::move(result));
    });
}

namespace {

// On the main context: hands whatever the body has to offer to the waiting readers, in the order
// they asked: the bytes so far to the first, then the end (or the failure) to the next. Readers
// still waiting once the body is over are refused.
void deliverRead(const std::shared_ptr<ExchangeState>& state) {
    std::vector<std::pair<ChunkCallback, Result<BodyChunk>>> answers;
    bool wake = false;
    {
        std::lock_guard lock(state->mutex);
        state->pumpPosted = false;
        // Queued bytes go out before an error or the end is reported. With two readers waiting,
        // bytes queued and the body ended, the first gets the bytes with done false and the second
        // the end with done true; a third would be refused.
        while (!state->readers.empty()) {
            std::optional<Result<BodyChunk>> result;
            if (state->bodyFinished) {
                result.emplace(fail(kBodyReleased));
            } else if (!state->queue.empty()) {
                result.emplace(BodyChunk{std::move(state->queue), false});
                state->queue.clear();
                // A worker paused for want of a reader is asked to resume only once, and
                // wakeWorker is called after the lock is released.
                if (state->pausedForReader && !state->resumeWanted) {
                    state->resumeWanted = true;
                    wake = true;
                }
            } else if (state->bodyError) {
                result.emplace(fail(*state->bodyError));
                state->bodyFinished = true;
            } else if (state->bodyEnded) {
                result.emplace(BodyChunk{{}, true});
                state->bodyFinished = true;
            } else {
                break;
            }
            answers.emplace_back(std::move(state->readers.front()), std::move(*result));
            state->readers.pop_front();
        }
    }
    if (wake) state->wakeWorker();
    // Callbacks run outside the mutex, so one can call readChunk again, which locks it.
    for (auto& [done, result] : answers) done(std::move(result));
}

}  // namespace

void scheduleReadLocked(ExchangeState& state) {
    // Callers hold state.mutex. pumpPosted allows at most one pending deliverRead, and deliverRead
    // clears it before draining, so readers added later schedule a fresh pass.
    if (state.pumpPosted || state.readers.empty()) return;
    state.pumpPosted = true;
    postToContext(state.context, [self = state.shared_from_this()] { deliverRead(self); });
}

}  // namespace detail

using detail::ExchangeState;
using detail::TransportCore;

Transport::Transport(TransportOptions options) : core_(std::make_shared<TransportCore>()) {
    // Each Transport pairs this curl_global_init with curl_global_cleanup in its destructor.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    core_->config = std::move(options.config);
    core_->jar = std::move(options.cookieJar);
    core_->onCookiesChanged = std::move(options.onCookiesChanged);
    core_->trustedRootsPem = std::string(builtInRootCertificates());
    if (!core_->config.testOnlyExtraRootPem.empty())
        core_->trustedRootsPem += "\n" + core_->config.testOnlyExtraRootPem + "\n";
}

Transport::~Transport() {
    std::vector<std::shared_ptr<ExchangeState>> running;
    {
        std::lock_guard lock(core_->mutex);
        // closed stops send from registering new exchanges. Live states are gathered under the
        // core lock and then canceled each under its own lock, so the two locks are never held
        // together.
        core_->closed = true;
        for (auto& weak : core_->running)
            if (auto state = weak.lock()) running.push_back(std::move(state));
        core_->running.clear();
    }
    for (auto& state : running) {
        {
            std::lock_guard lock(state->mutex);
            state->cancelRequested = true;
        }
        state->wakeWorker();
    }
    // Strong references go before the thread pool is closed, and libcurl global state is torn down
    // last.
    running.clear();
    core_->threads.close();
    curl_global_cleanup();
}

std::unique_ptr<Exchange> Transport::createExchange(PreparedRequest request) {
    // Every callback of this exchange runs on the calling thread's thread-default context; the
    // state takes its own reference, so this one is released at once.
    GMainContext* context = g_main_context_ref_thread_default();
    auto state = std::make_shared<ExchangeState>(core_, std::move(request), context);
    g_main_context_unref(context);
    return std::unique_ptr<Exchange>(new Exchange(std::move(state)));
}

Exchange::Exchange(std::shared_ptr<ExchangeState> state) : state_(std::move(state)) {}

Exchange::~Exchange() {
    {
        std::lock_guard lock(state_->mutex);
        // With the callbacks and queue cleared, nothing more reaches the caller; the worker is
        // woken with abandoned set, and any task already posted keeps the state alive.
        state_->abandoned = true;
        state_->sendDone = nullptr;
        state_->readers.clear();
        state_->queue.clear();
    }
    state_->wakeWorker();
}

void Exchange::send(SendCallback done) {
    ExchangeState& state = *state_;
    std::unique_lock lock(state.mutex);
    // A second send is refused through the context rather than directly, so no callback ever runs
    // inside send.
    if (state.sendStarted) {
        lock.unlock();
        detail::postToContext(state.context, [done = std::move(done)] { done(fail("request already sent")); });
        return;
    }
    state.sendStarted = true;
    state.sendDone = std::move(done);
    if (state.cancelRequested) {
        lock.unlock();
        detail::postSendResult(state, fail(kRequestCanceled));
        return;
    }

    // data: URLs never reach a worker. The decoded bytes are queued with the body already ended,
    // behind a 200 head carrying the normalized content type, so readChunk can serve them at once.
    if (state.request.scheme == "data") {
        auto content = decodeDataUrl(state.request.url);
        if (!content) {
            lock.unlock();
            detail::postSendResult(state, fail(sendFailureText(state.request.url)));
            return;
        }
        state.queue = std::move(content->bytes);
        state.bodyEnded = true;
        state.bodyOpen = true;
        lock.unlock();
        detail::postSendResult(state, ResponseHead{200,
                                                   std::string(standardStatusText(200)),
                                                   state.request.url,
                                                   {{"content-type", content->mediaType}},
                                                   ""});
        return;
    }
    lock.unlock();

    // The environment is read when the request goes out, on the caller's thread.
    state.proxies = state.request.proxy ? *state.request.proxy : proxiesFromProcessEnvironment();
    state.multi.reset(curl_multi_init());

    TransportCore& core = *state.core;
    std::lock_guard coreLock(core.mutex);
    // A failed curl_multi_init is reported like a cancel, as is a send made after the Transport
    // began closing.
    if (core.closed || !state.multi) {
        detail::postSendResult(state, fail(kRequestCanceled));
        return;
    }
    // Expired entries are pruned here so running does not keep growing with finished exchanges.
    std::erase_if(core.running, [](const auto& weak) { return weak.expired(); });
    core.running.push_back(state_);
    core.threads.run([state = state_] { detail::runExchange(*state); });
}

void Exchange::readChunk(ChunkCallback done) {
    ExchangeState& state = *state_;
    std::unique_lock lock(state.mutex);
    const char* refusal = nullptr;
    // Reading before a body is open, after cancelBody or after the end was delivered is refused,
    // and the refusal always arrives as a posted task.
    if (!state.bodyOpen)
        refusal = "no response body to read";
    else if (state.bodyReleased || state.bodyFinished)
        refusal = kBodyReleased;
    if (refusal) {
        lock.unlock();
        detail::postToContext(state.context, [done = std::move(done), refusal] { done(fail(refusal)); });
        return;
    }
    state.readers.push_back(std::move(done));
    detail::scheduleReadLocked(state);
}

void Exchange::cancelRequest() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelRequested = true;
    }
    state_->wakeWorker();
}

void Exchange::cancelBody() {
    std::deque<ChunkCallback> pending;
    {
        std::lock_guard lock(state_->mutex);
        state_->bodyReleased = true;
        state_->queue.clear();
        // Waiting readers are swapped out and failed on the context after unlocking; later reads
        // are refused by readChunk through bodyReleased.
        pending.swap(state_->readers);
    }
    state_->wakeWorker();
    if (!pending.empty()) {
        detail::postToContext(state_->context, [pending = std::move(pending)]() mutable {
            for (auto& done : pending) done(fail(kBodyReleased));
        });
    }
}

}  // namespace zarn::http
