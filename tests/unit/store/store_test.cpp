/*
 * Tests a single Store on its own: its map operations and change notices, saving to and loading
 * from its file, reload, and the delayed saves that a shared SaveTimer makes after changes. Stores
 * are made with Store::load from a path, an id and, optionally, a timer and a listener; without a
 * timer nothing reaches the file except save. The failure tests cover a save whose parent is a
 * plain file, and a save into a read-only directory by a child that has dropped root. A last test
 * kills a writer with SIGKILL at random moments, after which the file must still parse as an
 * object.
 */
#include "host/store/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "host/store/store_text.h"
#include "host/util/atomic_file.h"
#include "tests/unit/store/temp_home.h"

namespace zarn::store {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string readText(const std::string& path) {
    auto text = readWholeFile(path);
    return text ? *text : "<unreadable: " + text.error().text + ">";
}

// Waits for something a background thread does; the bound only keeps a broken build from hanging.
template <class Predicate>
bool eventually(Predicate done) {
    // Checks up to 1000 times, 10 ms apart, about ten seconds in all; the final check decides the
    // result even when the loop ran out.
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
}

class StoreTest : public ::testing::Test {
protected:
    testing::TempHome home;
    // Under a data directory that does not exist yet, so the first save has to create it.
    std::string path = home.root() + "/data/zarn-session.json";
};

TEST_F(StoreTest, KeepsValuesAndTellsMissingFromNull) {
    auto store = Store::load(path, 1);
    // get returns nullopt for a missing key, which stays distinct from a key that holds JSON null.
    EXPECT_EQ(store->get("a"), std::nullopt);
    EXPECT_FALSE(store->has("a"));

    store->set("b", {{"x", 1}});
    store->set("a", nullptr);
    EXPECT_EQ(store->get("a"), json(nullptr));
    EXPECT_TRUE(store->has("a"));
    EXPECT_EQ(store->length(), 2u);
    // keys, values and entries come back in key order, a before b, not in the order they were set.
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store->values(), (std::vector<json>{nullptr, {{"x", 1}}}));
    EXPECT_EQ(store->entries().at(1), (std::pair<std::string, json>{"b", {{"x", 1}}}));

    EXPECT_TRUE(store->remove("a"));
    // remove reports whether the key was there, so a second remove of the same key returns false.
    EXPECT_FALSE(store->remove("a"));
    EXPECT_EQ(store->length(), 1u);

    store->clear();
    EXPECT_EQ(store->length(), 0u);
    store->set("c", 1);
    store->reset();
    EXPECT_EQ(store->length(), 0u);
    // Neither clear nor reset writes anything here, because no timer was given.
    EXPECT_FALSE(std::filesystem::exists(path)) << "changes without a timer are written only by save";
}

TEST_F(StoreTest, ReportsEveryChange) {
    std::vector<StoreChange> seen;
    // Id 42 and no timer; the listener records every notice in order.
    auto store = Store::load(path, 42, {}, [&](const StoreChange& c) { seen.push_back(c); });
    store->set("k", "v");
    store->set("j", 2);
    EXPECT_TRUE(store->remove("k"));
    EXPECT_FALSE(store->remove("missing"));
    store->clear();

    // Four notices from five calls: removing a missing key reports nothing, and clear, with only j
    // left, reports j as gone.
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& c : seen) {
        EXPECT_EQ(c.path, path);
        EXPECT_EQ(c.storeId, 42u);
    }
    EXPECT_EQ(seen[0].key, "k");
    EXPECT_EQ(seen[0].value, "v");
    EXPECT_TRUE(seen[0].exists);
    EXPECT_EQ(seen[2].key, "k");
    EXPECT_EQ(seen[2].value, nullptr);
    EXPECT_FALSE(seen[2].exists);
    EXPECT_EQ(seen[3].key, "j");
    EXPECT_FALSE(seen[3].exists);
}

TEST_F(StoreTest, ListenerMayCallBackIntoTheStore) {
    std::shared_ptr<Store> store;
    std::optional<json> readInListener;
    // The listener reads the store during the set that notifies it and already sees the new value;
    // the store pointer is assigned before any notice fires.
    store = Store::load(path, 1, {}, [&](const StoreChange& c) { readInListener = store->get(c.key); });
    store->set("k", 5);
    EXPECT_EQ(readInListener, json(5));
}

TEST_F(StoreTest, SaveWritesTheSessionFileAndReadsItBack) {
    auto store = Store::load(path, 1);
    store->set("session.v1", {{"keyId", "k"}, {"endpoint", "https://e.example/"}});
    // save creates the missing parent directory and writes the formatted store, with keys sorted
    // and two-space indents.
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(readText(path),
              "{\n  \"session.v1\": {\n    \"endpoint\": \"https://e.example/\",\n    \"keyId\": \"k\"\n  }\n}");

    EXPECT_TRUE(store->remove("session.v1"));
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(readText(path), "{}");

    ASSERT_TRUE(writeFileAtomically(path, "{\"x\": [1]}").ok());
    // A new store loaded from the same path, with id 2, reads what is now on disk.
    EXPECT_EQ(Store::load(path, 2)->get("x"), json({1}));
}

TEST_F(StoreTest, ReloadReplacesMemoryWithTheFile) {
    auto store = Store::load(path, 1);
    store->set("mine", 1);
    ASSERT_TRUE(writeFileAtomically(path, "{\"theirs\": 2}").ok());
    // reload drops the unsaved key mine and takes the file's content instead; text that is not
    // JSON reloads as an empty store.
    store->reload();
    EXPECT_EQ(store->keys(), std::vector<std::string>{"theirs"});
    ASSERT_TRUE(writeFileAtomically(path, "not json").ok());
    store->reload();
    EXPECT_EQ(store->length(), 0u);
}

TEST_F(StoreTest, DelayedSaveWritesAfterAChange) {
    auto timer = std::make_shared<SaveTimer>(kSaveDelay);
    // The timer is shared and tracks pending saves by store id. Both quick changes land in the
    // file, and after the write nothing is left pending.
    auto store = Store::load(path, 1, timer);
    store->set("a", 1);
    store->set("b", 2);
    ASSERT_TRUE(eventually([&] { return store->fileWrites() >= 1; }));
    // The text is compared after parsing, so this check does not depend on the layout.
    EXPECT_EQ(parseStoreText(readText(path)), json({{"a", 1}, {"b", 2}}));
    EXPECT_FALSE(timer->pending(store->id()));
}

TEST_F(StoreTest, ExplicitSavesLeaveNoDelayedSaveBehind) {
    // A longer delay than the real one so that the gap between a change and its save never outlasts it.
    constexpr auto delay = 300ms;
    auto timer = std::make_shared<SaveTimer>(delay);
    auto store = Store::load(path, 1, timer);
    store->set("a", 1);
    ASSERT_TRUE(store->save().ok());
    store->set("a", 2);
    ASSERT_TRUE(store->save().ok());
    // Each save leaves no delayed save pending, so after three times the delay the count is still
    // the two explicit writes, and the file holds the last value.
    EXPECT_FALSE(timer->pending(store->id()));

    std::this_thread::sleep_for(3 * delay);
    EXPECT_EQ(store->fileWrites(), 2u);
    EXPECT_EQ(readText(path), "{\n  \"a\": 2\n}");
}

TEST_F(StoreTest, FailedWriteGivesTheOsTextAndKeepsTheChange) {
    ASSERT_TRUE(writeFileAtomically(home.root() + "/plain", "x").ok());
    // The parent path is a regular file, so creating the store's file fails with ENOTDIR; the
    // error text is the system message followed by the error number.
    auto store = Store::load(home.root() + "/plain/zarn-session.json", 1);
    store->set("k", "v");
    auto saved = store->save();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text, "Not a directory (os error 20)");
    EXPECT_EQ(store->get("k"), json("v"));
}

// Root writes through permission bits, so the write is made by a child that has given up root.
TEST_F(StoreTest, WriteIntoAReadOnlyDirectoryKeepsTheOldFile) {
    const std::string dir = home.root() + "/locked";
    const std::string file = dir + "/zarn-session.json";
    ASSERT_TRUE(writeFileAtomically(file, "{\n  \"old\": true\n}").ok());
    // 0555 keeps the directory readable and enterable but closed to creating or removing entries.
    std::filesystem::permissions(dir, std::filesystem::perms(0555));
    auto store = Store::load(file, 1);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The child drops to uid and gid 65534, since root would write through the permission
        // bits; exit code 2 means that failed.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        store->set("new", true);
        auto saved = store->save();
        std::string report = saved.ok() ? "saved" : saved.error().text;
        // The change made before the failed save must still be in memory; otherwise the report
        // says so.
        if (store->get("new") != json(true)) report += " (change lost)";
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Write permission comes back before any assertion, so TempHome can remove the directory even
    // when the test fails.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop root";
    EXPECT_EQ(report, "Permission denied (os error 13)");
    EXPECT_EQ(readText(file), "{\n  \"old\": true\n}");
}

// A writer killed at any moment leaves either the previous or the new file, never a torn one.
TEST_F(StoreTest, KilledWriterNeverLeavesABrokenFile) {
    std::random_device seedSource;
    // The seed is shown in every failure message so a failing run can be replayed.
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 30000);  // microseconds
    SCOPED_TRACE("seed " + std::to_string(seed));

    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(writeFileAtomically(path, "{}").ok());
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child loads the store and only then signals ready, so the kill always falls
            // after loading; from then on it saves in a loop until it is killed.
            auto store = Store::load(path, 1);
            (void)!::write(ready[1], "r", 1);
            std::string grow;
            for (int i = 0;; ++i) {
                // Each pass adds 997 bytes to the value and stores it under one of 50 keys in
                // turn, so the file keeps growing and each save takes longer.
                grow.append(997, static_cast<char>('a' + i % 26));
                store->set("k" + std::to_string(i % 50), grow);
                (void)store->save();
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        // A random pause of up to 30 ms spreads the kill over different moments of the writes.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        // Parsing without exceptions gives a discarded value for broken text, which is not an
        // object, so a torn or missing file fails here.
        json parsed = json::parse(readText(path), nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << "round " << round;
    }
}

}  // namespace
}  // namespace zarn::store
