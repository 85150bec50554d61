// Receiving a call: the limits checked before parsing, the key, and the line about wrong keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/bridge/bridge.h"
#include "host/bridge/bridge_channel.h"
#include "host/bridge/wrong_key_log.h"

namespace zarn {
namespace {

using json = nlohmann::json;
// The key every test bridge expects; wrong-key calls use 64 'b' characters, the same length.
const std::string kKey(64, 'a');

// A call whose arguments nest `depth` levels: {"v":{"v":...}} counted from the arguments object.
std::string callWithDepth(int depth) {
    // For depth 3 the loop adds two {"v": prefixes, then {} and two closing braces:
    // {"v":{"v":{}}}, three objects deep; depth 1 gives a bare {}.
    std::string args;
    for (int i = 1; i < depth; ++i) args += "{\"v\":";
    args += "{}";
    args += std::string(depth - 1, '}');
    return R"({"key":")" + kKey + R"(","operation":"store.set","args":)" + args + "}";
}

// The reply stays empty when the bridge never answers, as for a wrong key; otherwise it holds a
// success or an error.
struct Received {
    CallOutcome outcome;
    std::optional<Result<json>> reply;
};

// A fresh bridge per call keeps state from carrying between cases, while the permission table is
// built once and shared. The store.set handler echoes its arguments back as a success.
Received receive(const std::string& text, const CallSite& site = {"main", "main", "zarn://localhost/"}) {
    static const PermissionTable table = buildPermissionTable().value();
    Bridge bridge;
    bridge.key = kKey;
    bridge.permissions = &table;
    registerOperation(bridge, "store.set", [](const json& args, const CallContext&, Reply reply) { reply(args); });
    Received received{};
    // The reply callback writes into `received` by reference; the tests read it right after this
    // returns, so they depend on the reply arriving during the call.
    received.outcome = receiveBridgeCall(bridge, text, site, [&](Result<json> r) { received.reply = std::move(r); });
    return received;
}

TEST(BridgeCall, ArgumentsAsDeepAsTheStoreReadsBackPassOneLevelMoreIsMalformed) {
    auto deepest = receive(callWithDepth(kMaxBridgeArgsDepth));
    ASSERT_EQ(deepest.outcome, CallOutcome::Dispatched);
    // `reply && *reply` means a reply came and it holds a success, not an error.
    ASSERT_TRUE(deepest.reply && *deepest.reply);

    auto tooDeep = receive(callWithDepth(kMaxBridgeArgsDepth + 1));
    EXPECT_EQ(tooDeep.outcome, CallOutcome::Malformed);
    ASSERT_TRUE(tooDeep.reply && !*tooDeep.reply);
    EXPECT_EQ(tooDeep.reply->error().text, kMalformedCallText);
}

TEST(BridgeCall, BracketsInsideStringsDoNotCountAsNesting) {
    // Two thousand '[' characters sit inside a string value; a depth count that looked at them
    // would refuse a call that is only one object deep.
    std::string text =
        R"({"key":")" + kKey + R"(","operation":"store.set","args":{"v":")" + std::string(2000, '[') + R"("}})";
    EXPECT_EQ(receive(text).outcome, CallOutcome::Dispatched);
}

TEST(BridgeCall, MessageOverTheLimitIsMalformedBeforeItIsRead) {
    const std::string head = R"({"key":")" + kKey + R"(","operation":"store.set","args":{"v":")";
    const std::string tail = "\"}}";
    // `fits` is exactly kMaxBridgeMessageBytes long and `over` one byte longer, so the limit
    // itself is allowed.
    std::string fits = head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(fits.size(), kMaxBridgeMessageBytes);
    EXPECT_EQ(receive(fits).outcome, CallOutcome::Dispatched);

    std::string over = head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size() + 1, 'x') + tail;
    auto received = receive(over);
    EXPECT_EQ(received.outcome, CallOutcome::Malformed);
    ASSERT_TRUE(received.reply && !*received.reply);
    EXPECT_EQ(received.reply->error().text, kMalformedCallText);
}

// Another key goes unanswered even when the rest of the call is malformed too; with our key the
// same malformed calls are answered as such.
TEST(BridgeCall, WrongKeyIsNeitherRunNorAnsweredWhateverElseTheCallHolds) {
    // The four tails are a valid call, non-object arguments, a non-text operation and a missing
    // operation.
    for (const std::string rest : {R"("operation":"store.set","args":{})", R"("operation":"store.set","args":5)",
                                   R"("operation":7,"args":{})", R"("args":{})"}) {
        auto wrong = receive(R"({"key":")" + std::string(64, 'b') + R"(",)" + rest + "}");
        EXPECT_EQ(wrong.outcome, CallOutcome::WrongKey) << rest;
        EXPECT_FALSE(wrong.reply.has_value()) << rest;
        // Only the first tail has both "{}" and "store.set"; it is well formed, so with our key it
        // would be dispatched rather than malformed.
        if (rest.find("{}") != std::string::npos && rest.find("store.set") != std::string::npos) continue;
        auto ours = receive(R"({"key":")" + kKey + R"(",)" + rest + "}");
        EXPECT_EQ(ours.outcome, CallOutcome::Malformed) << rest;
        ASSERT_TRUE(ours.reply && !*ours.reply) << rest;
        EXPECT_EQ(ours.reply->error().text, kMalformedCallText) << rest;
    }
}

TEST(WrongKeyLog, AtMostOneLineASecondCountingTheCallsBetween) {
    using namespace std::chrono_literals;
    WrongKeyLog log;
    // A fixed start time passed in explicitly, so the test never reads the real clock.
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;

    auto first = noteWrongKey(log, t0);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "zarn: ignored a bridge call that carried a wrong key\n");

    int lines = 0;
    // Calls at 1 to 999 ms all fall inside the second after the first report, so none of them
    // prints.
    for (int i = 1; i <= 999; ++i)  // a burst within the same second
        if (noteWrongKey(log, t0 + i * 1ms)) ++lines;
    EXPECT_EQ(lines, 0);

    // The count of 1000 is the 999 silent calls plus this one; the call 500 ms later is again
    // inside a second of this report.
    auto next = noteWrongKey(log, t0 + 1s);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "zarn: ignored a bridge call that carried a wrong key (1000 such calls since the last report)\n");
    EXPECT_FALSE(noteWrongKey(log, t0 + 1500ms));
}

// Only the app's own documents in the main window are granted anything, whatever key they hold:
// the last line behind the navigation rules and the script allow-list.
TEST(BridgeCall, OnlyTheAppsDocumentsInTheMainWindowAreGranted) {
    const std::string call = R"({"key":")" + kKey + R"(","operation":"store.set","args":{}})";
    // Allowed: the app origin with any path, query or fragment.
    for (const std::string url : {"zarn://localhost/", "zarn://localhost/index.html", "zarn://localhost?x#y"})
        EXPECT_EQ(receive(call, {"main", "main", url}).outcome, CallOutcome::Dispatched) << url;
    // Refused: another window label, another scheme, look-alike hosts, a blank page and an empty
    // address, each with the ACL-style text that names the operation.
    const CallSite refused[] = {
        {"other", "other", "zarn://localhost/"},
        {"main", "main", "https://evil.example/"},
        {"main", "main", "zarn://localhost.evil/"},
        {"main", "main", "zarn://localhostx/"},
        {"main", "main", "http://localhost/"},
        {"main", "main", "about:blank"},
        {"main", "main", ""},
    };
    for (const CallSite& site : refused) {
        auto received = receive(call, site);
        EXPECT_EQ(received.outcome, CallOutcome::Refused) << site.windowLabel << " " << site.documentUrl;
        ASSERT_TRUE(received.reply && !*received.reply) << site.documentUrl;
        EXPECT_EQ(received.reply->error().text, "Command store.set not allowed by ACL") << site.documentUrl;
    }
}

}  // namespace
}  // namespace zarn
