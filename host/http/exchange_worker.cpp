// The worker side of an exchange: one curl transfer per hop, driven through a private multi handle
// so that a cancel, a release or a drained reader wakes it at once.
#include <algorithm>
#include <chrono>

#include "host/http/cookie_jar.h"
#include "host/http/curl_transfer.h"
#include "host/http/exchange_state.h"
#include "host/http/failure_texts.h"
#include "host/http/redirect_rules.h"
#include "host/http/status_text.h"
#include "host/http/url_parts.h"

namespace zarn::http::detail {

namespace {

using SteadyClock = std::chrono::steady_clock;

// What to do with a response once its head is complete.
enum class Disposition { Undecided, Deliver, Follow, TooManyRedirects, RefusedRedirect, Refuse };

// Holds the per-hop state that the curl callbacks reach through their user pointer. It lives on
// runExchange's stack for one hop. The callbacks and drive both update lastActivity, which drive
// uses to detect stalls.
struct HopContext {
    ExchangeState* state = nullptr;
    std::string url;
    unsigned redirectsSoFar = 0;
    HeadAccumulator head;
    Disposition disposition = Disposition::Undecided;
    std::string nextUrl;
    SteadyClock::time_point lastActivity = SteadyClock::now();
};

// Runs once, when the head first becomes complete. A non-UTF-8 header value refuses the response
// before redirects are considered. A missing or unresolvable Location delivers the redirect
// response as the answer.
void decide(HopContext& hop) {
    const unsigned maxRedirections = hop.state->request.maxRedirections;
    if (hop.head.valueNotUtf8) {
        hop.disposition = Disposition::Refuse;
        return;
    }
    hop.disposition = Disposition::Deliver;
    // With no redirect allowed at all, a redirect response is the answer itself.
    if (maxRedirections == 0 || !isRedirectStatus(hop.head.status)) return;
    auto locations = headerValues(hop.head.headers, "location");
    if (locations.empty()) return;
    auto next = resolveLocation(hop.url, locations.front());
    if (!next) return;
    // redirectsSoFar counts the hops already followed. With a maximum of 2, hops 0 and 1 may
    // follow; a third redirect on hop 2 becomes TooManyRedirects.
    if (hop.redirectsSoFar >= maxRedirections) {
        hop.disposition = Disposition::TooManyRedirects;
        return;
    }
    // nextUrl is kept for a refused redirect too, because its failure text names the target.
    hop.disposition = mayFollowRedirect(hop.url, *next, hop.state->request.allowedByScope)
                          ? Disposition::Follow
                          : Disposition::RefusedRedirect;
    hop.nextUrl = std::move(*next);
}

// Returning the full length tells curl that the line was consumed. decide runs only on the
// transition to complete, so a later line never decides a second time.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<HopContext*>(user);
    size_t length = size * count;
    hop.lastActivity = SteadyClock::now();
    bool wasComplete = hop.head.complete;
    feedHeaderLine(hop.head, std::string_view(data, length));
    if (hop.head.complete && !wasComplete) decide(hop);
    return length;
}

// Returning 0 makes curl fail the transfer. With CURL_WRITEFUNC_PAUSE, curl pauses and hands the
// same bytes over again after a resume. The limit is checked before appending, so the queue can
// pass it by one chunk: a 60K queue with a 64K limit takes a 16K chunk and reaches 76K.
size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<HopContext*>(user);
    size_t length = size * count;
    hop.lastActivity = SteadyClock::now();
    // The body of a redirect or of a refused response is not wanted; the transfer ends right after.
    if (hop.disposition != Disposition::Deliver) return length;
    ExchangeState& state = *hop.state;
    std::lock_guard lock(state.mutex);
    if (state.stopRequestedLocked()) return 0;
    if (state.queue.size() >= state.core->config.bodyBufferLimit) {
        state.pausedForReader = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    state.queue.append(data, length);
    scheduleReadLocked(state);
    return length;
}

// Keeps an easy handle in the multi handle for as long as it lives.
class MultiAttachment {
public:
    // Declared after the transfer in runExchange, so it is destroyed first and the easy handle
    // leaves the multi handle before the handle itself is released.
    MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { curl_multi_add_handle(multi_, easy_); }
    ~MultiAttachment() { curl_multi_remove_handle(multi_, easy_); }
    MultiAttachment(const MultiAttachment&) = delete;
    MultiAttachment& operator=(const MultiAttachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

enum class Stop { HeadComplete, Finished, Canceled, Released, Stalled };

// finished can be true together with HeadComplete when the whole response arrives in one perform;
// runExchange then skips the second drive.
struct DriveResult {
    Stop stop;
    bool finished = false;  // the transfer itself has ended
    CURLcode code = CURLE_OK;
};

// Drives the transfer until its head is complete (when `untilHead`), it ends, the owner stops it,
// or nothing arrives for the stall limit. Time spent waiting on the reader does not count as a stall.
DriveResult drive(ExchangeState& state, CURL* easy, HopContext& hop, bool untilHead) {
    CURLM* multi = state.multi.get();
    const auto stallLimit = state.core->config.stallTimeout;
    curl_off_t uploaded = 0;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        DriveResult result{Stop::Finished};
        int left = 0;
        // The multi handle holds this one easy handle only, so a DONE message always belongs to
        // this transfer.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                result.finished = true;
                result.code = message->data.result;
            }
        }
        // The head is checked before the end, so a response whose head and end arrive together is
        // still reported as HeadComplete.
        if (untilHead && hop.head.complete) {
            result.stop = Stop::HeadComplete;
            return result;
        }
        if (result.finished) return result;

        bool resume = false, paused = false;
        {
            std::lock_guard lock(state.mutex);
            // A release or an abandonment wins over a cancel, because nobody is left to receive
            // the cancel failure.
            if (state.abandoned || state.bodyReleased) return {Stop::Released};
            if (state.cancelRequested) return {Stop::Canceled};
            if (state.resumeWanted) {
                state.resumeWanted = false;
                state.pausedForReader = false;
                resume = true;
            }
            paused = state.pausedForReader;
        }
        auto now = SteadyClock::now();
        // A resume counts as activity. The loop goes straight back to perform so that the
        // redelivered bytes are taken at once.
        if (resume) {
            hop.lastActivity = now;
            curl_easy_pause(easy, CURLPAUSE_CONT);
            continue;
        }
        curl_off_t sent = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        // Upload progress and waiting on the reader both reset the clock, so a slow upload or an
        // unread body never counts as a stall.
        if (paused || sent != uploaded) hop.lastActivity = now;
        uploaded = sent;
        auto quiet = now - hop.lastActivity;
        if (quiet >= stallLimit) return {Stop::Stalled};
        // The extra millisecond keeps the poll from waking just short of the limit. Each wait is
        // capped at one second, and curl_multi_wakeup from wakeWorker ends it early. For example,
        // a 30 s limit after 29.5 s of quiet waits 501 ms.
        auto untilStall = std::chrono::duration_cast<std::chrono::milliseconds>(stallLimit - quiet).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(untilStall, 1000)), nullptr);
    }
}

// The change callback is posted to the main context, and the lambda's copy of core keeps the core
// alive. Cookies set by a redirect are in the jar before the next hop builds its Cookie header.
void storeCookies(ExchangeState& state, const CookieUrl& url, const HeaderList& headers) {
    const auto& core = state.core;
    if (!core->jar) return;
    auto values = headerValues(headers, "set-cookie");
    if (values.empty() || !core->jar->storeResponseCookies(url, values, Clock::now())) return;
    if (core->onCookiesChanged) postToContext(state.context, [core] { core->onCookiesChanged(); });
}

// When the owner dropped the exchange or released the body, nothing is recorded. A cancel wins
// over any transfer outcome. A stall with CURLE_OK still counts as a read failure.
// scheduleReadLocked lets waiting readers receive the end or the error.
void finishBody(ExchangeState& state, const DriveResult& result) {
    std::lock_guard lock(state.mutex);
    if (state.abandoned || state.bodyReleased) return;
    if (state.cancelRequested)
        state.bodyError = kRequestCanceled;
    else if (result.stop == Stop::Stalled || result.code != CURLE_OK)
        state.bodyError = kBodyReadFailed;
    else
        state.bodyEnded = true;
    scheduleReadLocked(state);
}

bool cancelRequested(ExchangeState& state) {
    std::lock_guard lock(state.mutex);
    return state.cancelRequested;
}

// The next hop starts from the previous hop's own headers rather than the outgoing ones, so the
// Cookie, Origin and similar headers are rebuilt for the new URL.
HopRequest redirectedHop(const HopRequest& from, long status, std::string nextUrl) {
    RedirectedRequest rule = redirectedRequest(status, from.method, from.body.has_value());
    HopRequest next{std::move(rule.method), std::move(nextUrl), from.headers, std::nullopt};
    if (rule.keepBody) next.body = from.body;
    if (rule.dropContentHeaders) std::erase_if(next.headers, [](const Header& h) { return isContentHeader(h.name); });
    return next;
}

}  // namespace

// call_once lets concurrent workers parse the roots once. If the backend is unsupported or no
// certificate loads, the store stays null for the rest of the core's life.
const SharedTrustStore* sharedTrustStore(TransportCore& core) {
    std::call_once(core.trustStoreOnce, [&core] {
        if (!SharedTrustStore::supported()) return;
        auto store = std::make_unique<SharedTrustStore>();
        if (store->load(core.trustedRootsPem) > 0) core.trustStore = std::move(store);
    });
    return core.trustStore.get();
}

void runExchange(ExchangeState& state) {
    const TransportCore& core = *state.core;
    HopRequest hop{state.request.method, state.request.url, state.request.headers, state.request.body};
    const auto connectTimeout = state.request.connectTimeout.value_or(core.config.connectTimeout);

    for (unsigned redirects = 0;; ++redirects) {
        {
            std::lock_guard lock(state.mutex);
            if (state.abandoned) return;
            // A cancel leaves the loop and is reported at the end of runExchange; an abandonment
            // reports nothing.
            if (state.cancelRequested) break;
        }
        auto url = parseHttpUrl(hop.url);
        if (!url) return postSendResult(state, fail(sendFailureText(hop.url)));
        CookieUrl cookieUrl{url->scheme == "https", url->host, url->path};
        std::string cookies = core.jar ? core.jar->cookieHeader(cookieUrl, Clock::now()) : std::string();
        HeaderList headers = outgoingHeaders(hop, *url, state.request.origin, cookies);

        // Declared before the transfer, so the callbacks' user pointer outlives the transfer.
        HopContext context;
        context.state = &state;
        context.url = hop.url;
        context.redirectsSoFar = redirects;
        TransferSpec spec{
            &hop, &*url, &headers, chooseProxy(state.proxies, url->scheme), connectTimeout, core.trustedRootsPem};
        if (url->scheme == "https") spec.trustStore = sharedTrustStore(*state.core);
        auto transfer = makeTransfer(spec, {onHeaderLine, onBodyBytes, &context});
        if (!transfer) return postSendResult(state, fail(sendFailureText(hop.url)));
        MultiAttachment attachment(state.multi.get(), transfer->easy.get());

        DriveResult result = drive(state, transfer->easy.get(), context, true);
        switch (result.stop) {
            case Stop::Released:
                return;
            case Stop::Canceled:
                return postSendResult(state, fail(kRequestCanceled));
            case Stop::Stalled:
            case Stop::Finished:  // ended without a complete head
                // A stall or an early end may coincide with a cancel made after drive last
                // checked, and the cancel is reported in that case.
                if (cancelRequested(state)) return postSendResult(state, fail(kRequestCanceled));
                return postSendResult(state, fail(sendFailureText(hop.url)));
            case Stop::HeadComplete:
                break;
        }

        switch (context.disposition) {
            case Disposition::Refuse:
            case Disposition::Undecided:
                return postSendResult(state, fail(sendFailureText(hop.url)));
            case Disposition::TooManyRedirects:
                // Cookies are kept even when the redirect is not followed.
                storeCookies(state, cookieUrl, context.head.headers);
                return postSendResult(state, fail(redirectFailureText(hop.url)));
            case Disposition::RefusedRedirect:
                storeCookies(state, cookieUrl, context.head.headers);
                return postSendResult(state, fail(redirectFailureText(context.nextUrl)));
            case Disposition::Follow:
                storeCookies(state, cookieUrl, context.head.headers);
                // The transfer and its attachment end with this iteration; the next hop gets a new
                // easy handle.
                hop = redirectedHop(hop, context.head.status, std::move(context.nextUrl));
                continue;
            case Disposition::Deliver:
                break;
        }

        storeCookies(state, cookieUrl, context.head.headers);
        {
            std::lock_guard lock(state.mutex);
            // Set before the head is posted, so a read issued from the send callback finds the
            // body open.
            state.bodyOpen = true;
        }
        postSendResult(state, ResponseHead{context.head.status, std::string(standardStatusText(context.head.status)),
                                           hop.url, std::move(context.head.headers), context.head.protocol});
        if (!result.finished) result = drive(state, transfer->easy.get(), context, false);
        finishBody(state, result);
        return;
    }
    // Reached only through the cancel break at the top of the loop.
    postSendResult(state, fail(kRequestCanceled));
}

}  // namespace zarn::http::detail
