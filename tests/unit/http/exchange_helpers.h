// Running exchanges to completion on a private main context, for tests.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "host/http/exchange.h"
#include "host/http/request.h"

namespace zarn::http::test {

// Pushes a fresh main context as the thread default for the life of the object.
class PrivateMainContext {
public:
    PrivateMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~PrivateMainContext() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PrivateMainContext(const PrivateMainContext&) = delete;
    PrivateMainContext& operator=(const PrivateMainContext&) = delete;
    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// Iterates the thread-default main context until `done` is true.
template <class Predicate>
void spinUntil(Predicate done) {
    GMainContext* context = g_main_context_get_thread_default();
    while (!done()) g_main_context_iteration(context, TRUE);
}

// Waits for something outside the main context (a server thread), serving the context meanwhile.
template <class Predicate>
void pollUntil(Predicate done) {
    GMainContext* context = g_main_context_get_thread_default();
    while (!done()) {
        g_main_context_iteration(context, FALSE);
        g_usleep(5000);
    }
}

// A GET (or `method`) with a scope that admits everything and no proxy (explicitly: the runner's
// environment must not leak into tests that are not about proxies).
RequestSpec simpleRequest(const std::string& url, const std::string& method = "GET");

Result<ResponseHead> sendAndWait(Exchange& exchange);
Result<BodyChunk> readAndWait(Exchange& exchange);
// Reads chunk by chunk up to the end mark.
Result<std::string> readWholeBody(Exchange& exchange);

struct Outcome {
    Result<ResponseHead> head = fail("not sent");
    std::string body;
};
// prepareRequest + send + read the whole body; a refusal or failure lands in `head`.
Outcome fetch(Transport& transport, RequestSpec spec);

}  // namespace zarn::http::test
