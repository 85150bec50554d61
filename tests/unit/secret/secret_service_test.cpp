#include "host/secret/secret_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "host/util/gobject_ptr.h"
#include "tests/unit/secret/private_bus.h"

namespace zarn::secret {
namespace {

// A guard against a keyring that never answers; reaching it fails the test instead of hanging it.
constexpr guint kGuardSeconds = 30;

// Runs the calling thread's main context until `start` has called back. The state is shared with
// the callback so that an answer arriving after the guard fired still lands somewhere valid.
template <class T, class Start>
std::optional<T> await(Start start) {
    struct State {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::optional<T> outcome;
        ~State() { g_main_loop_unref(loop); }
    };
    auto state = std::make_shared<State>();
    const std::thread::id caller = std::this_thread::get_id();
    start([state, caller](T result) {
        EXPECT_EQ(std::this_thread::get_id(), caller) << "the result must come back on the calling thread";
        state->outcome.emplace(std::move(result));
        g_main_loop_quit(state->loop);
    });
    guint guard = g_timeout_add_seconds(
        kGuardSeconds,
        [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
        },
        state->loop);
    if (!state->outcome) g_main_loop_run(state->loop);
    if (g_main_context_find_source_by_id(nullptr, guard)) g_source_remove(guard);
    return state->outcome;
}

Result<void> store(const std::string& endpoint, const std::string& keyId, const std::string& secret) {
    auto r = await<Result<void>>([&](auto done) { storeSecret(endpoint, keyId, secret, done); });
    return r ? *r : fail("no answer within the guard time");
}

Result<std::optional<std::string>> lookup(const std::string& endpoint, const std::string& keyId) {
    auto r = await<Result<std::optional<std::string>>>([&](auto done) { lookupSecret(endpoint, keyId, done); });
    return r ? *r : Result<std::optional<std::string>>(fail("no answer within the guard time"));
}

Result<void> clear() {
    auto r = await<Result<void>>([](auto done) { clearSecrets(done); });
    return r ? *r : fail("no answer within the guard time");
}

struct ToolRun {
    int status = -1;
    std::string out;
};

// secret-tool reads the keyring on its own, as a check independent of the code under test.
ToolRun secretTool(std::vector<std::string> args, const std::string& input = "") {
    std::string dir = ::testing::TempDir();
    std::string inputFile = dir + "/secret-tool-input";
    std::ofstream(inputFile, std::ios::binary) << input;
    std::string command = "secret-tool";
    for (const auto& a : args) {
        GCharPtr quoted(g_shell_quote(a.c_str()));
        command += " ";
        command += quoted.get();
    }
    command += " < '" + inputFile + "' 2>&1";  // secret-tool prints attributes on stderr
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    gchar* out = nullptr;
    gint wait = 0;
    ToolRun run;
    GError* raw = nullptr;
    if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                     &wait, &raw)) {
        run.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
        run.out = out ? out : "";
    }
    g_free(out);
    GErrorPtr error(raw);
    return run;
}

// How many items of the client's schema the keyring holds, counted by secret-tool.
int clientItemCount() {
    ToolRun run = secretTool({"search", "--all", "--unlock", "xdg:schema", kSchemaName});
    int count = 0;
    for (size_t at = 0; (at = run.out.find("\nlabel = ", at)) != std::string::npos; ++at) ++count;
    if (run.out.rfind("label = ", 0) == 0) ++count;
    return count;
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus)
            GTEST_SKIP() << "needs a session bus with an unlocked keyring: run under scripts/with-desktop.sh";
        auto cleared = clear();
        ASSERT_TRUE(cleared.ok()) << cleared.error().text;
    }
    void TearDown() override { (void)clear(); }
};

TEST_F(SecretServiceTest, StoresAnItemThatLookupAndSecretToolFind) {
    const std::string endpoint = "https://risk.example.com/";
    const std::string secret(64, 'a');
    auto stored = store(endpoint, "k-1", secret);
    ASSERT_TRUE(stored.ok()) << stored.error().text;

    auto found = lookup(endpoint, "k-1");
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(*found, secret);

    ToolRun tool = secretTool({"lookup", "endpoint", endpoint, "keyId", "k-1"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_EQ(tool.out, secret);
    ToolRun search = secretTool({"search", "--all", "endpoint", endpoint, "keyId", "k-1"});
    EXPECT_THAT(search.out, ::testing::HasSubstr("label = Zarn subscription key (k-1)"));
    EXPECT_THAT(search.out, ::testing::HasSubstr("schema = com.zarn.client.Secret"));
}

TEST_F(SecretServiceTest, LookupOfAnotherKeyFindsNothing) {
    ASSERT_TRUE(store("https://e.example", "k-1", "00ff").ok());
    for (auto [endpoint, keyId] : {std::pair{"https://e.example", "k-2"}, std::pair{"https://e.example/", "k-1"}}) {
        auto found = lookup(endpoint, keyId);
        ASSERT_TRUE(found.ok()) << found.error().text;
        EXPECT_EQ(*found, std::nullopt) << endpoint << " " << keyId;
    }
}

TEST_F(SecretServiceTest, StoringLeavesExactlyOneItem) {
    ASSERT_TRUE(store("https://a.example", "old", "1111").ok());
    ASSERT_TRUE(store("https://b.example", "new", "2222").ok());
    EXPECT_EQ(clientItemCount(), 1);
    EXPECT_EQ(*lookup("https://a.example", "old"), std::nullopt);
    EXPECT_EQ(*lookup("https://b.example", "new"), "2222");

    // The same key again (a retry): its item is replaced, not joined by a second one.
    ASSERT_TRUE(store("https://b.example", "new", "3333").ok());
    EXPECT_EQ(clientItemCount(), 1);
    EXPECT_EQ(*lookup("https://b.example", "new"), "3333");
}

TEST_F(SecretServiceTest, ClearDeletesEveryItemOfTheClientAndNothingElse) {
    ASSERT_TRUE(store("https://a.example", "k", "1111").ok());
    // Items the client did not make itself but that carry its schema, e.g. from an older run.
    ASSERT_EQ(
        secretTool({"store", "--label=stray", "xdg:schema", kSchemaName, "endpoint", "x", "keyId", "y"}, "s1").status,
        0);
    ASSERT_EQ(secretTool({"store", "--label=foreign", "service", "zarn-test-foreign"}, "keep").status, 0);
    ASSERT_EQ(clientItemCount(), 2);

    auto cleared = clear();
    ASSERT_TRUE(cleared.ok()) << cleared.error().text;
    EXPECT_EQ(clientItemCount(), 0);
    EXPECT_EQ(secretTool({"lookup", "service", "zarn-test-foreign"}).out, "keep");
    (void)secretTool({"clear", "service", "zarn-test-foreign"});

    EXPECT_TRUE(clear().ok()) << "clearing an empty keyring is no failure";
}

// libsecret takes C strings: a NUL would cut a text short, so the keyring would be asked about
// something else (a look-up of "kept\0x" would find the item of "kept").
TEST_F(SecretServiceTest, TextsWithANulCharacterAreRefusedAndChangeNothing) {
    ASSERT_TRUE(store("https://kept.example", "kept", "1111").ok());
    const std::string nul("ab\0cd", 5);
    struct Case {
        std::string argument, endpoint, keyId, secret;
    };
    for (const Case& c : {Case{"secret", "https://e.example", "k", nul}, Case{"endpoint", nul, "k", "2222"},
                          Case{"keyId", "https://e.example", nul, "2222"},
                          Case{"endpoint", "https://kept.example" + nul, "kept", "2222"}}) {
        auto stored = store(c.endpoint, c.keyId, c.secret);
        ASSERT_FALSE(stored.ok()) << c.argument;
        EXPECT_EQ(stored.error().text, "invalid args: `" + c.argument + "` must not contain a NUL character");
        EXPECT_EQ(clientItemCount(), 1) << c.argument;
        EXPECT_EQ(*lookup("https://kept.example", "kept"), "1111") << c.argument;
    }
    for (const Case& c : {Case{"endpoint", "https://kept.example" + nul, "kept", ""},
                          Case{"keyId", "https://kept.example", "kept" + nul, ""}}) {
        auto found = lookup(c.endpoint, c.keyId);
        ASSERT_FALSE(found.ok()) << c.argument;
        EXPECT_EQ(found.error().text, "invalid args: `" + c.argument + "` must not contain a NUL character");
    }
}

// Without a Secret Service on the bus every operation must fail with a text, and promptly.
// libsecret keeps one connection per process, so the operations run in a child of this test
// binary, on a private bus that cannot start a keyring.
constexpr const char* kChildMarker = "ZARN_SECRET_TEST_NO_SERVICE_CHILD";

TEST(SecretWithoutServiceChild, EveryOperationFails) {
    if (!std::getenv(kChildMarker)) GTEST_SKIP() << "runs only as the child of SecretWithoutService";
    auto stored = store("https://e.example", "k", "00");
    auto found = lookup("https://e.example", "k");
    auto cleared = clear();
    ASSERT_FALSE(stored.ok());
    ASSERT_FALSE(found.ok());
    ASSERT_FALSE(cleared.ok());
    for (const std::string& text : {stored.error().text, found.error().text, cleared.error().text}) {
        std::cout << "failure text: " << text << "\n";
        EXPECT_THAT(text, ::testing::HasSubstr("org.freedesktop.secrets"));
    }
}

TEST(SecretWithoutService, EveryOperationFailsWithAText) {
    if (std::getenv(kChildMarker)) GTEST_SKIP() << "already the child";
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon printed no address";
    testing::ChildRun child = testing::runTestsOnBus(bus, "SecretWithoutServiceChild.*", kChildMarker);
    EXPECT_TRUE(child.passed) << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr("[  PASSED  ] 1 test")) << child.output;
}

// A keyring that answers the creation of an item with a prompt: libsecret reports success however
// the prompt ends, so only the item read back may decide. An item of an earlier key goes only once
// the new one is safe: a store that fails must not have lost it. The service is a scripted
// stand-in on a private bus; the store runs in a child of this binary, which reports what it saw.
constexpr const char* kPromptChildMarker = "ZARN_SECRET_TEST_PROMPT_CHILD";
const std::string kPromptedSecret(64, 'c');

TEST(SecretThroughAPromptChild, StoresAndLooksUp) {
    if (!std::getenv(kPromptChildMarker)) GTEST_SKIP() << "runs only as the child of SecretThroughAPrompt";
    auto stored = store("https://e.example", "k-1", kPromptedSecret);
    std::cout << "store: " << (stored ? "ok" : stored.error().text) << "\n";
    auto found = lookup("https://e.example", "k-1");
    std::cout << "lookup: "
              << (!found                       ? "failed: " + found.error().text
                  : !*found                    ? "nothing"
                  : **found == kPromptedSecret ? "the secret"
                                               : "something else")
              << "\n";
    auto earlier = lookup("https://old.example", "k-old");
    std::cout << "earlier item: " << (earlier && *earlier == std::optional<std::string>("old") ? "kept" : "gone")
              << "\n";
}

struct PromptOutcome {
    std::string name;
    std::vector<std::string> serviceArgs;  // the arguments of fake_secret_service.py
    std::string storeAnswer;
    std::string lookupAfterwards;
    std::string earlierAfterwards = "gone";  // the item of another key the keyring may start with
};

void PrintTo(const PromptOutcome& outcome, std::ostream* os) { *os << outcome.name; }

class SecretThroughAPrompt : public ::testing::TestWithParam<PromptOutcome> {};

TEST_P(SecretThroughAPrompt, IsReportedStoredOnlyWhenTheKeyringHoldsIt) {
    if (std::getenv(kPromptChildMarker)) GTEST_SKIP() << "already the child";
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon printed no address";
    std::vector<std::string> argv = {"/usr/bin/python3", ZARN_FAKE_SECRET_SERVICE};
    argv.insert(argv.end(), GetParam().serviceArgs.begin(), GetParam().serviceArgs.end());
    testing::BusProgram service(bus, argv);
    ASSERT_EQ(service.firstLine(), "READY") << "the fake Secret Service did not start";

    testing::ChildRun child = testing::runTestsOnBus(bus, "SecretThroughAPromptChild.*", kPromptChildMarker);
    ASSERT_TRUE(child.passed) << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr("\nstore: " + GetParam().storeAnswer + "\n")) << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr("\nlookup: " + GetParam().lookupAfterwards + "\n")) << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr("\nearlier item: " + GetParam().earlierAfterwards + "\n"))
        << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SecretThroughAPrompt,
    ::testing::Values(
        PromptOutcome{"CompletedWithTheItem", {"created"}, "ok", "the secret"},
        PromptOutcome{"Dismissed", {"dismissed"}, kNotStoredText, "nothing"},
        PromptOutcome{"CompletedWithSomethingElseStored", {"altered"}, kNotStoredText, "something else"},
        PromptOutcome{"CompletedReplacingAnEarlierKey", {"created", "earlier"}, "ok", "the secret", "gone"},
        PromptOutcome{"DismissedKeepingAnEarlierKey", {"dismissed", "earlier"}, kNotStoredText, "nothing", "kept"},
        PromptOutcome{"AnEarlierKeyUnlockedThenReplaced", {"unlocks"}, "ok", "the secret", "gone"},
        // Stored is stored, even when an earlier key's item will not go.
        PromptOutcome{
            "AnEarlierKeyThatCannotBeDeleted", {"created", "earlier", "undeletable"}, "ok", "the secret", "kept"},
        // A stale item of the same key in another collection goes too, so no look-up finds it first.
        PromptOutcome{"AStaleTwinInAnotherCollection", {"created", "twin"}, "ok", "the secret"}),
    [](const auto& info) { return info.param.name; });

// An item of the client in a collection that stays locked, its unlock prompt dismissed.
// libsecret's own clear passes over such an item and reports success: a sign-out would leave the
// secret in the keyring without a word, and a store would leave the old item beside the new one.
constexpr const char* kLockedChildMarker = "ZARN_SECRET_TEST_LOCKED_CHILD";

TEST(SecretInALockedCollectionChild, ClearsAndStores) {
    if (!std::getenv(kLockedChildMarker)) GTEST_SKIP() << "runs only as the child of SecretInALockedCollection";
    auto cleared = clear();
    std::cout << "clear: " << (cleared ? "ok" : cleared.error().text) << "\n";
    auto stored = store("https://new.example", "k-new", "2222");
    std::cout << "store: " << (stored ? "ok" : stored.error().text) << "\n";
    auto found = lookup("https://new.example", "k-new");
    std::cout << "new item: " << (found && *found ? "stored" : "none") << "\n";
}

TEST(SecretInALockedCollection, NeitherClearNorStoreSucceedsWhileTheItemStays) {
    if (std::getenv(kLockedChildMarker)) GTEST_SKIP() << "already the child";
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon printed no address";
    testing::BusProgram service(bus, {"/usr/bin/python3", ZARN_FAKE_SECRET_SERVICE, "locked"});
    ASSERT_EQ(service.firstLine(), "READY") << "the fake Secret Service did not start";

    testing::ChildRun child = testing::runTestsOnBus(bus, "SecretInALockedCollectionChild.*", kLockedChildMarker);
    ASSERT_TRUE(child.passed) << child.output;
    EXPECT_THAT(child.output, ::testing::MatchesRegex("(.|\n)*\nclear: [^\n]*Cannot delete a locked item\n(.|\n)*"))
        << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr(std::string("\nstore: ") + kEarlierItemLockedText + "\n"))
        << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr("\nnew item: none\n")) << child.output;
}

// A keyring daemon that ends (crashes, is killed, the session ends) while its prompt is shown.
// libsecret waits for the prompt's answer for ever, so a sign-in would stay busy until a restart;
// the store must fail instead, and promptly.
constexpr const char* kVanishChildMarker = "ZARN_SECRET_TEST_VANISH_CHILD";

TEST(SecretServiceEndingDuringAPromptChild, Stores) {
    if (!std::getenv(kVanishChildMarker)) GTEST_SKIP() << "runs only as the child of SecretServiceEndingDuringAPrompt";
    auto stored = store("https://new.example", "k-new", "2222");
    std::cout << "store: " << (stored ? "ok" : stored.error().text) << "\n";
}

class SecretServiceEndingDuringAPrompt : public ::testing::TestWithParam<std::string> {};

TEST_P(SecretServiceEndingDuringAPrompt, FailsTheStore) {
    if (std::getenv(kVanishChildMarker)) GTEST_SKIP() << "already the child";
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon printed no address";
    testing::BusProgram service(bus, {"/usr/bin/python3", ZARN_FAKE_SECRET_SERVICE, GetParam()});
    ASSERT_EQ(service.firstLine(), "READY") << "the fake Secret Service did not start";

    testing::ChildRun child =
        testing::runTestsOnBus(bus, "SecretServiceEndingDuringAPromptChild.*", kVanishChildMarker);
    ASSERT_TRUE(child.passed) << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr(std::string("\nstore: ") + kServiceEndedText + "\n"))
        << child.output;
}

INSTANTIATE_TEST_SUITE_P(Prompts, SecretServiceEndingDuringAPrompt, ::testing::Values("vanishes", "vanishes-unlocking"),
                         [](const auto& info) {
    return info.param == "vanishes" ? std::string("Creation") : std::string("Unlock");
});

// libsecret's own file store (what a sandboxed program gets) keeps no schema name: a search for the
// client's schema answers with every item in the file. The client must still touch only its own.
constexpr const char* kFileStoreChildMarker = "ZARN_SECRET_TEST_FILE_STORE_CHILD";

TEST(SecretInTheFileStoreChild, StoresAndClears) {
    if (!std::getenv(kFileStoreChildMarker)) GTEST_SKIP() << "runs only as the child of SecretInTheFileStore";
    SecretSchema foreign{};
    foreign.name = "org.other.Schema";
    foreign.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "foreign", "keep", nullptr, nullptr,
                                           "service", "other", nullptr));
    auto stored = store("https://e.example", "k-1", "1111");
    std::cout << "store: " << (stored ? "ok" : stored.error().text) << "\n";
    auto found = lookup("https://e.example", "k-1");
    std::cout << "lookup: " << (found && *found ? **found : std::string("nothing")) << "\n";
    auto cleared = clear();
    std::cout << "clear: " << (cleared ? "ok" : cleared.error().text) << "\n";
    auto after = lookup("https://e.example", "k-1");
    std::cout << "after clear: " << (after && *after ? **after : std::string("nothing")) << "\n";
    g_autofree gchar* other = secret_password_lookup_sync(&foreign, nullptr, nullptr, "service", "other", nullptr);
    std::cout << "foreign item: " << (other ? other : "gone") << "\n";
}

TEST(SecretInTheFileStore, TouchesOnlyTheClientsItems) {
    if (std::getenv(kFileStoreChildMarker)) GTEST_SKIP() << "already the child";
    testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon printed no address";
    const std::string file = ::testing::TempDir() + "/zarn-file-store.keyring";
    std::remove(file.c_str());
    g_setenv("SECRET_BACKEND", "file", TRUE);
    g_setenv("SECRET_FILE_TEST_PATH", file.c_str(), TRUE);
    g_setenv("SECRET_FILE_TEST_PASSWORD", "test password", TRUE);
    testing::ChildRun child = testing::runTestsOnBus(bus, "SecretInTheFileStoreChild.*", kFileStoreChildMarker);
    for (const char* name : {"SECRET_BACKEND", "SECRET_FILE_TEST_PATH", "SECRET_FILE_TEST_PASSWORD"}) g_unsetenv(name);
    std::remove(file.c_str());
    ASSERT_TRUE(child.passed) << child.output;
    for (const char* line :
         {"\nstore: ok\n", "\nlookup: 1111\n", "\nclear: ok\n", "\nafter clear: nothing\n", "\nforeign item: keep\n"})
        EXPECT_THAT(child.output, ::testing::HasSubstr(line)) << child.output;
}

}  // namespace
}  // namespace zarn::secret
