// The life of an exchange: streaming bodies with backpressure, cancelling, dropping, time limits,
// and many exchanges in a row without leaking.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <vector>

#include "host/http/cookie_jar.h"
#include "host/http/exchange.h"
#include "tests/unit/http/exchange_helpers.h"
#include "tests/unit/http/loopback_server.h"
#include "tests/unit/http/test_servers.h"

namespace zarn::http {
namespace {

using namespace test;

// Byte i is 'a' + (7i + i/1000) % 26. For example, i=0 gives 'a', i=1 gives 'h', and i=1000 gives
// 7001 % 26 = 7, which is 'h'. The i/1000 term shifts the 26-byte cycle every thousand bytes, so a
// block landing 26 bytes off no longer matches.
std::string patternedBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return body;
}

// Prepares the request and creates the exchange without sending it, so tests can act before or
// during the send.
std::unique_ptr<Exchange> start(Transport& transport, RequestSpec spec) {
    auto prepared = prepareRequest(std::move(spec));
    EXPECT_TRUE(prepared);
    return transport.createExchange(std::move(*prepared));
}

TEST(Exchange, LargeBodyStreamsInOrderThroughASmallBuffer) {
    PrivateMainContext context;
    // 5 MiB plus 17 bytes, so the body is not a whole number of buffer fills.
    const std::string body = patternedBody(5 * 1024 * 1024 + 17);
    LoopbackServer server([&](const ReceivedRequest&) { return respond(200, {}, body); });
    TransportConfig config;
    // A 16 KiB limit against a 5 MiB body forces the transfer to pause and resume many times.
    config.bodyBufferLimit = 16 * 1024;
    Transport transport{TransportOptions{config, nullptr, nullptr}};
    auto exchange = start(transport, simpleRequest(server.url("/big")));
    auto head = sendAndWait(*exchange);
    ASSERT_TRUE(head) << head.error().text;
    std::string received;
    std::size_t chunks = 0;
    for (;;) {
        auto chunk = readAndWait(*exchange);
        ASSERT_TRUE(chunk) << chunk.error().text;
        if (chunk->end) break;
        EXPECT_FALSE(chunk->bytes.empty());
        // The buffer limit bounds what one read hands over (plus at most one curl write).
        EXPECT_LE(chunk->bytes.size(), config.bodyBufferLimit + CURL_MAX_WRITE_SIZE);
        received += chunk->bytes;
        ++chunks;
    }
    // More than one chunk shows the body was streamed rather than delivered at once.
    EXPECT_GT(chunks, 1u);
    // Compared with == so that a mismatch prints only the two sizes, not megabytes of body.
    EXPECT_TRUE(received == body) << "received " << received.size() << " of " << body.size() << " bytes";
    // Any read after the end chunk is refused.
    auto after = readAndWait(*exchange);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text, "response body already released");
}

// A reader may keep reads on their way before earlier ones are answered: they are answered in
// the order asked, the bytes arrive whole and in order, and reads left over at the end are refused.
TEST(Exchange, ReadsAskedAheadAreAnsweredInOrder) {
    PrivateMainContext context;
    const std::string body = patternedBody(2 * 1024 * 1024 + 5);
    LoopbackServer server([&](const ReceivedRequest&) { return respond(200, {}, body); });
    TransportConfig config;
    config.bodyBufferLimit = 16 * 1024;
    Transport transport{TransportOptions{config, nullptr, nullptr}};
    auto exchange = start(transport, simpleRequest(server.url("/big")));
    ASSERT_TRUE(sendAndWait(*exchange));

    // One slot per read asked; a slot fills when that read is answered.
    std::vector<std::optional<Result<BodyChunk>>> answers;
    bool ended = false;
    std::size_t answered = 0;
    auto ask = [&] {
        answers.emplace_back();
        const std::size_t slot = answers.size() - 1;
        exchange->readChunk([&, slot](Result<BodyChunk> chunk) {
            // Answers must arrive in the order asked, so each callback's slot must equal the count
            // answered so far.
            EXPECT_EQ(slot, answered) << "answered out of order";
            ++answered;
            answers[slot] = std::move(chunk);
        });
    };
    std::string received;
    std::size_t used = 0;
    while (!ended) {
        // Three reads on their way at any time.
        while (answers.size() < used + 3) ask();
        // Waits only for the oldest outstanding read; the newer ones stay pending.
        spinUntil([&] { return answers[used].has_value(); });
        auto& chunk = *answers[used++];
        ASSERT_TRUE(chunk) << chunk.error().text;
        if (chunk->end) ended = true;
        received += chunk->bytes;
    }
    // Reads asked after the end must still be answered. Each of them must be a refusal.
    spinUntil([&] { return answered == answers.size(); });
    EXPECT_TRUE(received == body) << "received " << received.size() << " of " << body.size() << " bytes";
    for (; used < answers.size(); ++used) {
        ASSERT_FALSE(*answers[used]);
        EXPECT_EQ(answers[used]->error().text, "response body already released");
    }
}

TEST(Exchange, CancelRequestFailsAPendingSend) {
    PrivateMainContext context;
    // silence() never answers, so the send stays pending until it is cancelled.
    LoopbackServer server([](const ReceivedRequest&) { return silence(); });
    Transport transport{TransportOptions{}};
    auto exchange = start(transport, simpleRequest(server.url("/never")));
    std::optional<Result<ResponseHead>> result;
    exchange->send([&](Result<ResponseHead> r) { result.emplace(std::move(r)); });
    // Waits until the server thread has the request, so the cancel hits a send already in flight
    // and not one yet to start.
    pollUntil([&] { return !server.requests().empty(); });
    EXPECT_FALSE(result.has_value());
    exchange->cancelRequest();
    spinUntil([&] { return result.has_value(); });
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().text, "Request canceled");
}

TEST(Exchange, CancelBeforeSendAndDoubleSend) {
    PrivateMainContext context;
    LoopbackServer server([](const ReceivedRequest&) { return respond(200, {}, "x"); });
    Transport transport{TransportOptions{}};
    // Cancelled before send: the later send fails with the cancel message and no request reaches
    // the server.
    auto early = start(transport, simpleRequest(server.url("/")));
    early->cancelRequest();
    auto canceled = sendAndWait(*early);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().text, "Request canceled");
    EXPECT_TRUE(server.requests().empty());

    auto twice = start(transport, simpleRequest(server.url("/")));
    ASSERT_TRUE(sendAndWait(*twice));
    // A second send on an exchange that has already sent fails.
    EXPECT_FALSE(sendAndWait(*twice));
}

TEST(Exchange, CancelRequestWhileTheBodyStreams) {
    PrivateMainContext context;
    // A head, ten bytes of a declared hundred, then nothing.
    LoopbackServer stalling([](const ReceivedRequest&) {
        const std::string body(100, 'x');
        // The cut is the full response length minus 90, that is, the head plus 10 of the 100 body
        // bytes. If the head is H bytes, that is H + 100 − 90 = H + 10.
        return truncatedThenHang(200, body, respond(200, {}, body).bytes.size() - 90);
    });
    Transport transport{TransportOptions{}};
    auto exchange = start(transport, simpleRequest(stalling.url("/slow")));
    ASSERT_TRUE(sendAndWait(*exchange));
    std::optional<Result<BodyChunk>> read;
    std::string got;
    for (;;) {
        auto chunk = readAndWait(*exchange);
        ASSERT_TRUE(chunk);
        got += chunk->bytes;
        // Reads until exactly the 10 sent bytes have arrived, so the next read is left waiting on
        // the hung connection when the cancel comes.
        if (got.size() == 10) break;
    }
    exchange->readChunk([&](Result<BodyChunk> r) { read.emplace(std::move(r)); });
    exchange->cancelRequest();
    spinUntil([&] { return read.has_value(); });
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error().text, "Request canceled");
}

TEST(Exchange, CancelBodyAndDroppingUnreadStopTheTransfer) {
    PrivateMainContext context;
    const std::string body = patternedBody(8 * 1024 * 1024);
    LoopbackServer server([&](const ReceivedRequest&) { return respond(200, {}, body); });
    TransportConfig config;
    config.bodyBufferLimit = 8 * 1024;
    Transport transport{TransportOptions{config, nullptr, nullptr}};

    auto released = start(transport, simpleRequest(server.url("/a")));
    ASSERT_TRUE(sendAndWait(*released));
    // One chunk is read first so that cancelBody acts on a body part-way through.
    ASSERT_TRUE(readAndWait(*released));
    std::optional<Result<BodyChunk>> pending;
    released->readChunk([&](Result<BodyChunk> r) { pending.emplace(std::move(r)); });
    // cancelBody fails the pending read with the "released" error, and any later read fails too.
    released->cancelBody();
    spinUntil([&] { return pending.has_value(); });
    ASSERT_FALSE(*pending);
    EXPECT_EQ(pending->error().text, "response body already released");
    EXPECT_FALSE(readAndWait(*released));

    auto dropped = start(transport, simpleRequest(server.url("/b")));
    ASSERT_TRUE(sendAndWait(*dropped));
    dropped.reset();  // never read; the server's send fails once the transfer lets go

    // Both transfers must have let go, or destroying the transport (and the server) would hang.
}

// With a 1 s stall limit a server that never answers fails the send, rather than waiting forever.
TEST(Exchange, StallLimitFailsASilentServer) {
    PrivateMainContext context;
    LoopbackServer server([](const ReceivedRequest&) { return silence(); });
    TransportConfig config;
    config.stallTimeout = std::chrono::milliseconds(1000);
    Transport transport{TransportOptions{config, nullptr, nullptr}};
    auto outcome = fetch(transport, simpleRequest(server.url("/hang")));
    ASSERT_FALSE(outcome.head);
    EXPECT_EQ(outcome.head.error().text, "error sending request for url (" + server.url("/hang") + ")");
}

TEST(Exchange, StallLimitFailsABodyThatStopsComing) {
    PrivateMainContext context;
    LoopbackServer server([](const ReceivedRequest&) {
        const std::string body(100, 'x');
        // Sends the head and 50 of 100 declared bytes, then stops.
        return truncatedThenHang(200, body, respond(200, {}, body).bytes.size() - 50);
    });
    TransportConfig config;
    config.stallTimeout = std::chrono::milliseconds(1000);
    Transport transport{TransportOptions{config, nullptr, nullptr}};
    auto outcome = fetch(transport, simpleRequest(server.url("/half")));
    ASSERT_FALSE(outcome.head);
    // This is a body failure. It shows up in outcome.head because fetch puts body errors there.
    EXPECT_EQ(outcome.head.error().text, "error reading a body from connection");
}

// A 4 KiB buffer fills and pauses the transfer while nobody reads.
TEST(Exchange, SlowReaderIsNotAStall) {
    PrivateMainContext context;
    const std::string body = patternedBody(512 * 1024);
    LoopbackServer server([&](const ReceivedRequest&) { return respond(200, {}, body); });
    TransportConfig config;
    config.stallTimeout = std::chrono::milliseconds(1000);
    config.bodyBufferLimit = 4096;
    Transport transport{TransportOptions{config, nullptr, nullptr}};
    auto exchange = start(transport, simpleRequest(server.url("/")));
    ASSERT_TRUE(sendAndWait(*exchange));
    // Leave the paused transfer alone for longer than the stall limit.
    GSource* timer = g_timeout_source_new(2500);
    bool waited = false;
    g_source_set_callback(
        timer,
        [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
        },
        &waited, nullptr);
    g_source_attach(timer, context.get());
    g_source_unref(timer);
    spinUntil([&] { return waited; });
    // Reading resumes after the wait and must still yield the whole body, so time paused by the
    // reader is not counted as a stall.
    auto rest = readWholeBody(*exchange);
    ASSERT_TRUE(rest) << rest.error().text;
    EXPECT_TRUE(*rest == body);
}

TEST(Exchange, ConnectLimitCoversTheTlsHandshake) {
    PrivateMainContext context;
    // Accepts TCP but never speaks TLS: the handshake never completes.
    LoopbackServer mute([](const ReceivedRequest&) { return silence(); });
    // The https URL makes the client wait for a TLS handshake that the plain server never answers.
    const std::string url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/";
    TransportConfig config;
    config.connectTimeout = std::chrono::milliseconds(1000);
    Transport limited{TransportOptions{config, nullptr, nullptr}};
    auto outcome = fetch(limited, simpleRequest(url));
    ASSERT_FALSE(outcome.head);
    EXPECT_EQ(outcome.head.error().text, "error sending request for url (" + url + ")");

    Transport defaults{TransportOptions{}};
    RequestSpec own = simpleRequest(url);
    // The second case uses the request's own connectTimeoutMs on a transport with default
    // settings.
    own.connectTimeoutMs = 500;
    auto ownLimit = fetch(defaults, std::move(own));
    ASSERT_FALSE(ownLimit.head);
    EXPECT_EQ(ownLimit.head.error().text, "error sending request for url (" + url + ")");
}

TEST(Exchange, OneConnectionPerRequest) {
    PrivateMainContext context;
    // The server offers keep-alive, yet three fetches must still open three connections.
    LoopbackServer server([](const ReceivedRequest&) { return respond(200, {{"Connection", "keep-alive"}}, "k"); });
    Transport transport{TransportOptions{}};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch(transport, simpleRequest(server.url("/"))).head);
    EXPECT_EQ(server.connectionCount(), 3u);
}

// Run under valgrind (see the report of this unit) to check that nothing leaks; here it also shows
// that a transport with exchanges in every state shuts down cleanly.
TEST(Exchange, AThousandExchangesWithCancelsAndDrops) {
    PrivateMainContext context;
    const std::string body = patternedBody(64 * 1024);
    // /silent never answers. Every other path sets a cookie n=<number>, so the jar is written
    // throughout.
    LoopbackServer server([&](const ReceivedRequest& request) {
        if (request.target == "/silent") return silence();
        return respond(200, {{"Set-Cookie", "n=" + request.target.substr(1)}}, body);
    });
    auto jar = std::make_shared<CookieJar>();
    TransportConfig config;
    config.bodyBufferLimit = 8 * 1024;
    // A jar and a no-op callback are supplied so that cookie handling is part of each exchange.
    Transport transport{TransportOptions{config, jar, [] {}}};
    int completed = 0, canceled = 0;
    for (int i = 0; i < 1000; ++i) {
        // i % 4 cycles through the four cases, so each runs 250 times in the 1000 iterations.
        switch (i % 4) {
            case 0: {  // read to the end
                auto outcome = fetch(transport, simpleRequest(server.url("/" + std::to_string(i))));
                ASSERT_TRUE(outcome.head) << outcome.head.error().text;
                ASSERT_EQ(outcome.body.size(), body.size());
                ++completed;
                break;
            }
            case 1: {  // head only, body dropped unread
                // The exchange is destroyed at the end of this case with its body unread.
                auto exchange = start(transport, simpleRequest(server.url("/" + std::to_string(i))));
                ASSERT_TRUE(sendAndWait(*exchange));
                break;
            }
            case 2: {  // canceled while waiting for a head
                auto exchange = start(transport, simpleRequest(server.url("/silent")));
                std::optional<Result<ResponseHead>> result;
                exchange->send([&](Result<ResponseHead> r) { result.emplace(std::move(r)); });
                // The cancel is issued straight after send, so the failure can come before any
                // connection is made.
                exchange->cancelRequest();
                spinUntil([&] { return result.has_value(); });
                ASSERT_FALSE(*result);
                ++canceled;
                break;
            }
            case 3: {  // dropped while the send is still in flight
                auto exchange = start(transport, simpleRequest(server.url("/silent")));
                // The exchange is destroyed at the end of the case with the send outstanding; the
                // callback must never run after that.
                exchange->send([](Result<ResponseHead>) { ADD_FAILURE() << "callback after drop"; });
                break;
            }
        }
    }
    // 1000 / 4 = 250 for each of the full reads and the cancels.
    EXPECT_EQ(completed, 250);
    EXPECT_EQ(canceled, 250);
}

}  // namespace
}  // namespace zarn::http
