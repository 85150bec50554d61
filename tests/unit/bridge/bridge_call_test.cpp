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
const std::string kKey(64, 'a');

// A call whose arguments nest `depth` levels: {"v":{"v":...}} counted from the arguments object.
std::string callWithDepth(int depth) {
    std::string args;
    for (int i = 1; i < depth; ++i) args += "{\"v\":";
    args += "{}";
    args += std::string(depth - 1, '}');
    return R"({"key":")" + kKey + R"(","operation":"store.set","args":)" + args + "}";
}

struct Received {
    CallOutcome outcome;
    std::optional<Result<json>> reply;
};

Received receive(const std::string& text) {
    static const PermissionTable table = buildPermissionTable().value();
    Bridge bridge;
    bridge.key = kKey;
    bridge.permissions = &table;
    registerOperation(bridge, "store.set", [](const json& args, const CallContext&, Reply reply) { reply(args); });
    Received received{};
    received.outcome = receiveBridgeCall(bridge, text, {"main", "main", "zarn://localhost/"},
                                         [&](Result<json> r) { received.reply = std::move(r); });
    return received;
}

TEST(BridgeCall, ArgumentsAsDeepAsTheStoreReadsBackPassOneLevelMoreIsMalformed) {
    auto deepest = receive(callWithDepth(kMaxBridgeArgsDepth));
    ASSERT_EQ(deepest.outcome, CallOutcome::Dispatched);
    ASSERT_TRUE(deepest.reply && *deepest.reply);

    auto tooDeep = receive(callWithDepth(kMaxBridgeArgsDepth + 1));
    EXPECT_EQ(tooDeep.outcome, CallOutcome::Malformed);
    ASSERT_TRUE(tooDeep.reply && !*tooDeep.reply);
    EXPECT_EQ(tooDeep.reply->error().text, kMalformedCallText);
}

TEST(BridgeCall, BracketsInsideStringsDoNotCountAsNesting) {
    std::string text =
        R"({"key":")" + kKey + R"(","operation":"store.set","args":{"v":")" + std::string(2000, '[') + R"("}})";
    EXPECT_EQ(receive(text).outcome, CallOutcome::Dispatched);
}

TEST(BridgeCall, MessageOverTheLimitIsMalformedBeforeItIsRead) {
    const std::string head = R"({"key":")" + kKey + R"(","operation":"store.set","args":{"v":")";
    const std::string tail = "\"}}";
    std::string fits = head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(fits.size(), kMaxBridgeMessageBytes);
    EXPECT_EQ(receive(fits).outcome, CallOutcome::Dispatched);

    std::string over = head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size() + 1, 'x') + tail;
    auto received = receive(over);
    EXPECT_EQ(received.outcome, CallOutcome::Malformed);
    ASSERT_TRUE(received.reply && !*received.reply);
    EXPECT_EQ(received.reply->error().text, kMalformedCallText);
}

TEST(BridgeCall, WrongKeyIsNeitherRunNorAnswered) {
    std::string text = R"({"key":")" + std::string(64, 'b') + R"(","operation":"store.set","args":{}})";
    auto received = receive(text);
    EXPECT_EQ(received.outcome, CallOutcome::WrongKey);
    EXPECT_FALSE(received.reply.has_value());
}

TEST(WrongKeyLog, AtMostOneLineASecondCountingTheCallsBetween) {
    using namespace std::chrono_literals;
    WrongKeyLog log;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;

    auto first = noteWrongKey(log, t0);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "zarn: ignored a bridge call that carried a wrong key\n");

    int lines = 0;
    for (int i = 1; i <= 999; ++i)  // a burst within the same second
        if (noteWrongKey(log, t0 + i * 1ms)) ++lines;
    EXPECT_EQ(lines, 0);

    auto next = noteWrongKey(log, t0 + 1s);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "zarn: ignored a bridge call that carried a wrong key (1000 such calls since the last report)\n");
    EXPECT_FALSE(noteWrongKey(log, t0 + 1500ms));
}

}  // namespace
}  // namespace zarn
