#include "host/secret/secret_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/util/gobject_ptr.h"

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

TEST_F(SecretServiceTest, StoringAnotherKeyLeavesExactlyOneItem) {
    ASSERT_TRUE(store("https://a.example", "old", "1111").ok());
    ASSERT_TRUE(store("https://b.example", "new", "2222").ok());
    EXPECT_EQ(clientItemCount(), 1);
    EXPECT_EQ(*lookup("https://a.example", "old"), std::nullopt);
    EXPECT_EQ(*lookup("https://b.example", "new"), "2222");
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
    const std::string dir = ::testing::TempDir() + "/zarn-bare-bus-" + std::to_string(::getpid());
    g_mkdir_with_parents(dir.c_str(), 0700);
    // No <servicedir>: nothing can be activated, so a call to the secrets name fails at once.
    std::ofstream(dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir
        << "</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config = "--config-file=" + dir + "/bus.conf";
    const char* busArgv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    GPid bus = 0;
    gint busOut = -1;
    GError* raw = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(busArgv), nullptr,
                                         GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                         &bus, nullptr, &busOut, nullptr, &raw))
        << (raw ? raw->message : "");
    std::string address;
    char c;
    while (::read(busOut, &c, 1) == 1 && c != '\n') address += c;
    ::close(busOut);
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";

    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    env = g_environ_setenv(env, kChildMarker, "1", TRUE);
    const char* childArgv[] = {"/proc/self/exe", "--gtest_filter=SecretWithoutServiceChild.*", nullptr};
    gchar* out = nullptr;
    gint wait = 0;
    gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(childArgv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                nullptr, &wait, &raw);
    g_strfreev(env);
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    g_spawn_close_pid(bus);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    ASSERT_TRUE(ran) << (raw ? raw->message : "");
    std::string childOut = out ? out : "";
    g_free(out);
    EXPECT_TRUE(g_spawn_check_wait_status(wait, nullptr)) << childOut;
    EXPECT_THAT(childOut, ::testing::HasSubstr("[  PASSED  ] 1 test")) << childOut;
    if (raw) g_error_free(raw);
}

}  // namespace
}  // namespace zarn::secret
