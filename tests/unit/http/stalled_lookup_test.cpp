// An exchange caught in a name lookup that never answers: the connect limit and a cancel still
// end it, and the transport goes away at once, without waiting for the lookup. Otherwise whoever
// serves the name of an endpoint (or of a redirect's target) holds a request, and the program's
// exit with its cookie and store writes, for as long as the system's resolver waits.
// CTest runs this with stalled_resolver preloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/unit/http/exchange_helpers.h"

namespace zarn::http::test {
namespace {

using namespace std::chrono_literals;

struct StalledResolver {
    int (*waiting)() = nullptr;
    void (*release)() = nullptr;
};

StalledResolver stalledResolver() {
    return {reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "zarn_stalled_lookups")),
            reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "zarn_release_stalled_lookups"))};
}

std::unique_ptr<Exchange> sendTo(Transport& transport, const std::string& url,
                                 std::optional<Result<ResponseHead>>& result) {
    auto prepared = prepareRequest(simpleRequest(url));
    EXPECT_TRUE(prepared);
    auto exchange = transport.createExchange(std::move(*prepared));
    exchange->send([&result](Result<ResponseHead> r) { result.emplace(std::move(r)); });
    return exchange;
}

TEST(StalledLookup, ConnectLimitCancelAndShutdownDoNotWaitForTheLookup) {
    const StalledResolver resolver = stalledResolver();
    if (!resolver.waiting) GTEST_SKIP() << "run through CTest, which preloads the stalled resolver";
    // Should an exchange wait for its lookup after all, the lookups are let go after a minute, so
    // that the checks below fail instead of the test hanging.
    struct Watchdog {
        std::atomic<bool> finished{false};
        std::thread thread;
        ~Watchdog() {
            finished = true;
            thread.join();
        }
    } watchdog;
    watchdog.thread = std::thread([&] {
        for (int i = 0; i < 600 && !watchdog.finished; ++i) std::this_thread::sleep_for(100ms);
        resolver.release();
    });

    PrivateMainContext context;
    const std::string url = "http://api.stalled.test/";
    {
        TransportConfig config;
        config.connectTimeout = 500ms;
        Transport transport{TransportOptions{config, nullptr, nullptr}};
        auto outcome = fetch(transport, simpleRequest(url));
        ASSERT_FALSE(outcome.head);
        EXPECT_EQ(outcome.head.error().text, "error sending request for url (" + url + ")");
        ASSERT_GE(resolver.waiting(), 1) << "the send failed only once the lookup had answered";

        std::optional<Result<ResponseHead>> canceled;
        const int before = resolver.waiting();
        auto exchange = sendTo(transport, url, canceled);
        pollUntil([&] { return resolver.waiting() > before; });
        exchange->cancelRequest();
        spinUntil([&] { return canceled.has_value(); });
        ASSERT_FALSE(*canceled);
        EXPECT_EQ(canceled->error().text, "Request canceled");

        // One more lookup is waiting when the exchange and then the transport go, as at exit.
        std::optional<Result<ResponseHead>> unanswered;
        const int now = resolver.waiting();
        auto last = sendTo(transport, url, unanswered);
        pollUntil([&] { return resolver.waiting() > now; });
    }
    EXPECT_GE(resolver.waiting(), 1) << "the transport waited for the lookups before going";
}

}  // namespace
}  // namespace zarn::http::test
