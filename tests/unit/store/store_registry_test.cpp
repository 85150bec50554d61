/*
 * Tests the registry that maps store file names to open stores: which names it refuses and where
 * it places the accepted ones in the per-user data directory. It also checks that each name is
 * loaded from disk once and then shared, and that unreadable files, fifos and missing files read
 * as empty stores that the next save turns into a regular "{}" file. Further tests check that new
 * files follow the umask while rewritten ones keep a stricter mode, that change notices carry the
 * path and store id, and that a registry store writes itself after a change with no save call.
 * Each test gets a TempHome, so stores land under a throw-away data directory.
 */
#include "host/store/store_registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/util/atomic_file.h"
#include "tests/unit/store/temp_home.h"

namespace zarn::store {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string readText(const std::string& path) {
    auto text = readWholeFile(path);
    // Returns the file text, or a marker holding the read error, so a failed comparison shows why
    // the file could not be read instead of stopping the test.
    return text ? *text : "<unreadable: " + text.error().text + ">";
}

class StoreRegistryTest : public ::testing::Test {
protected:
    testing::TempHome home;
    StoreRegistry registry;
    // The path the registry gives the name zarn-session.json, which the accepted-name test below
    // checks against the same data directory.
    std::string sessionFile = home.dataDir() + "/zarn-session.json";
};

class RefusedStoreName : public ::testing::TestWithParam<std::string> {};

// Each refused name must fail with its own text in the error and leave nothing in the registry.
// The data directory must still be missing afterwards, which shows the name is checked before
// anything is created on disk.
TEST_P(RefusedStoreName, IsRefusedWithoutTouchingTheDisk) {
    testing::TempHome home;
    StoreRegistry registry;
    auto opened = registry.open(GetParam());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text, "invalid store path: " + GetParam());
    EXPECT_EQ(registry.find(GetParam()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(home.dataDir()));
}

// Refused kinds: absolute paths, any parent step, empty or dot-only names, a trailing slash, an
// embedded NUL byte (the three-character string keeps it), and anything that names a subdirectory.
INSTANTIATE_TEST_SUITE_P(Names, RefusedStoreName,
                         ::testing::Values("/etc/passwd", "../x", "a/../../b", "a/../b", "..", "", ".", "./", "a/",
                                           "sub/.", std::string("a\0b", 3),
                                           // Single file names only: nothing in a subdirectory, such
                                           // as the web engine's own storage beside the store.
                                           "./zarn-session.json", "sub//dir/./s.json", "nested/s.json",
                                           "webkit/localstorage/zarn_localhost_0.localstorage"));

struct AcceptedName {
    std::string name;
    std::string relativePath;
};

class AcceptedStoreName : public ::testing::TestWithParam<AcceptedName> {};

// resolveStorePath is called without a registry; names that merely begin with dots are accepted
// and joined straight onto the data directory.
TEST_P(AcceptedStoreName, LivesInTheDataDirectory) {
    testing::TempHome home;
    auto path = resolveStorePath(GetParam().name);
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(*path, home.dataDir() + "/" + GetParam().relativePath);
}

INSTANTIATE_TEST_SUITE_P(Names, AcceptedStoreName,
                         ::testing::Values(AcceptedName{"zarn-session.json", "zarn-session.json"},
                                           AcceptedName{"..hidden", "..hidden"},
                                           AcceptedName{".hidden.json", ".hidden.json"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(StorePlace, FollowsHomeWhenNoDataHomeIsSet) {
    testing::TempHome home;
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    auto path = resolveStorePath("zarn-session.json");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, home.root() + "/home/.local/share/com.zarn.client/zarn-session.json");
}

TEST_F(StoreRegistryTest, OpensEachFileOnceAndNeverRereadsIt) {
    // The file exists before the first open, so that open must load it.
    ASSERT_TRUE(writeFileAtomically(sessionFile, "{\"session.v1\": {\"endpoint\": \"e\", \"keyId\": \"k\"}}").ok());
    EXPECT_EQ(registry.find("zarn-session.json"), nullptr);

    auto first = registry.open("zarn-session.json");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)->get("session.v1"), json({{"endpoint", "e"}, {"keyId", "k"}}));

    // Rewriting the file behind the registry's back must not change what the second open returns,
    // because the registry hands back the store it already holds.
    ASSERT_TRUE(writeFileAtomically(sessionFile, "{}").ok());
    auto again = registry.open("zarn-session.json");
    ASSERT_TRUE(again.ok());
    // Here get is the shared pointer's own, so this compares the addresses of the two stores, not
    // their contents.
    EXPECT_EQ(again->get(), first->get());
    EXPECT_TRUE((*again)->has("session.v1"));
    EXPECT_EQ(registry.find("zarn-session.json"), *first);
    EXPECT_EQ(registry.findById((*first)->id()), *first);

    // A second name gets a second store with its own id; 9999 is an id that none of the opened
    // stores has.
    auto other = registry.open("other.json");
    ASSERT_TRUE(other.ok());
    EXPECT_NE((*other)->id(), (*first)->id());
    EXPECT_EQ(registry.findById(9999), nullptr);
}

class UnusableStoreFile : public StoreRegistryTest, public ::testing::WithParamInterface<std::string> {};

// When the file holds anything that is not a JSON object, the store opens empty and opening leaves
// the file's bytes as they were; only saveAll overwrites them with the empty store's text.
TEST_P(UnusableStoreFile, GivesAnEmptyStoreUntilTheNextSave) {
    ASSERT_TRUE(writeFileAtomically(sessionFile, GetParam()).ok());
    auto store = registry.open("zarn-session.json");
    ASSERT_TRUE(store.ok());
    EXPECT_EQ((*store)->length(), 0u);
    EXPECT_EQ(readText(sessionFile), GetParam());
    registry.saveAll();
    EXPECT_EQ(readText(sessionFile), "{}");
}

// The cases are an empty object, no text at all, cut-off JSON, an array, a bare string and bytes
// that are not UTF-8.
INSTANTIATE_TEST_SUITE_P(Contents, UnusableStoreFile,
                         ::testing::Values("{}", "", "{\"session.v1\": {", "[]", "\"text\"", "\xFF\xFE"));

// Something at the store's place that is no regular file would block the read, or never end it,
// and with it the exit, which saves every store. It reads as an empty store, which the next save
// replaces with a file. Each maker returns 0 once it has put its kind at `storePath`.
int makeFifo(const std::string& storePath, const std::string&) { return ::mkfifo(storePath.c_str(), 0600); }

// The fifo is made in scratchDir, outside the data directory, and only the link sits at the
// store's place; on failure errno is left as mkfifo set it, for the strerror report.
int makeLinkToAFifo(const std::string& storePath, const std::string& scratchDir) {
    const std::string fifo = scratchDir + "/fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return -1;
    return ::symlink(fifo.c_str(), storePath.c_str());
}

struct NotARegularFile {
    std::string name;
    int (*make)(const std::string& storePath, const std::string& scratchDir);
};

// Lets the test framework print a case by its name rather than as the raw bytes of the struct.
void PrintTo(const NotARegularFile& kind, std::ostream* os) { *os << kind.name; }

class StoreFileOfAnotherKind : public StoreRegistryTest, public ::testing::WithParamInterface<NotARegularFile> {};

TEST_P(StoreFileOfAnotherKind, GivesAnEmptyStoreThatTheNextSaveReplaces) {
    // The makers create their entry at the store's place directly, so its directory has to exist
    // first.
    ASSERT_TRUE(ensureDirectory(home.dataDir()).ok());
    ASSERT_EQ(GetParam().make(sessionFile, home.root()), 0) << std::strerror(errno);
    auto store = registry.open("zarn-session.json");
    ASSERT_TRUE(store.ok()) << store.error().text;
    EXPECT_EQ((*store)->length(), 0u);
    registry.saveAll();
    // readText would hang on a fifo, so getting "{}" back shows the save put a regular file in its
    // place.
    EXPECT_EQ(readText(sessionFile), "{}");
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreFileOfAnotherKind,
                         ::testing::Values(NotARegularFile{"Fifo", makeFifo},
                                           NotARegularFile{"LinkToAFifo", makeLinkToAFifo}),
                         [](const auto& info) { return info.param.name; });

// Opening a missing file creates nothing; saveAll still writes the untouched empty store.
TEST_F(StoreRegistryTest, FirstRunWithoutAFileWritesAnEmptyObjectAtExit) {
    auto store = registry.open("zarn-session.json");
    ASSERT_TRUE(store.ok());
    EXPECT_FALSE(std::filesystem::exists(sessionFile));
    registry.saveAll();
    EXPECT_EQ(readText(sessionFile), "{}");
}

TEST_F(StoreRegistryTest, CreatesDirectoriesAndFileUnderTheUmask) {
    // The expected modes below, 0640 and 0750, are 0666 and 0777 with the 027 bits cleared.
    const mode_t old = ::umask(027);
    auto store = registry.open("zarn-session.json");
    ASSERT_TRUE(store.ok());
    auto saved = (*store)->save();
    ::umask(old);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    struct stat file {
    }, dir{};
    ASSERT_EQ(::stat(sessionFile.c_str(), &file), 0);
    ASSERT_EQ(::stat(home.dataDir().c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.st_mode & 0777, 0750u);
}

TEST_F(StoreRegistryTest, RewritesNeverOpenUpTheFileTheyReplace) {
    // An older client's record holds the secret itself; its owner closed the file to others.
    const mode_t old = ::umask(022);
    // Under umask 022 a new file would come out 0644; each round checks that rewriting a file
    // closed to 0600 or 0640 keeps exactly that mode. A fresh registry per round loads the file
    // anew instead of reusing a store opened earlier.
    for (mode_t closed : {0600, 0640}) {
        ASSERT_TRUE(writeFileAtomically(sessionFile, R"({"session.v1": {"secretHex": "ab"}})").ok());
        ASSERT_EQ(::chmod(sessionFile.c_str(), closed), 0);
        StoreRegistry fresh;
        ASSERT_TRUE(fresh.open("zarn-session.json").ok());
        fresh.saveAll();
        struct stat file {};
        ASSERT_EQ(::stat(sessionFile.c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, closed);
    }
    ::umask(old);
}

TEST_F(StoreRegistryTest, ChangeNoticesCarryPathAndStoreId) {
    std::vector<StoreChange> seen;
    std::mutex seenMutex;
    // The listener and the checks below take the same mutex, so the vector is never read while a
    // notice is being added.
    registry.setChangeListener([&](const StoreChange& c) {
        std::lock_guard lock(seenMutex);
        seen.push_back(c);
    });
    auto store = registry.open("zarn-session.json");
    ASSERT_TRUE(store.ok());
    (*store)->set("session.v1", {{"endpoint", "e"}});
    (*store)->remove("session.v1");

    std::lock_guard lock(seenMutex);
    // One notice per call: the set reports the value as present, the remove reports a null value
    // and exists as false.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, sessionFile);
    EXPECT_EQ(seen[0].storeId, (*store)->id());
    EXPECT_TRUE(seen[0].exists);
    EXPECT_EQ(seen[1].value, nullptr);
    EXPECT_FALSE(seen[1].exists);
}

TEST_F(StoreRegistryTest, ChangeWithoutSaveReachesTheFileByItself) {
    auto store = registry.open("zarn-session.json");
    ASSERT_TRUE(store.ok());
    (*store)->set("session.v1", {{"keyId", "k"}, {"endpoint", "e"}});
    // No save is called; the loop waits up to 1000 times 10 ms, about ten seconds, for the store's
    // own write.
    for (int i = 0; i < 1000 && (*store)->fileWrites() == 0; ++i) std::this_thread::sleep_for(10ms);
    // Keys come out sorted, endpoint before keyId, though they were set the other way round.
    EXPECT_EQ(readText(sessionFile), "{\n  \"session.v1\": {\n    \"endpoint\": \"e\",\n    \"keyId\": \"k\"\n  }\n}");
}

// storeRegistry is one registry for the whole process, and each name is resolved when first
// opened, here under this test's TempHome.
TEST(ProcessStores, SaveAllStoresWritesEveryOpenedStore) {
    testing::TempHome home;
    auto a = storeRegistry().open("a.json");
    auto b = storeRegistry().open("b.json");
    ASSERT_TRUE(a.ok() && b.ok());
    (*b)->set("x", 1);
    // saveAllStores writes every store the process registry holds, changed or not, so the
    // untouched a.json still gets "{}". The find afterwards shows that saving leaves the store
    // registered.
    saveAllStores();
    EXPECT_EQ(readText(home.dataDir() + "/a.json"), "{}");
    EXPECT_EQ(readText(home.dataDir() + "/b.json"), "{\n  \"x\": 1\n}");
    EXPECT_EQ(storeRegistry().find("a.json"), *a);
}

// Needs a user without a password entry and no HOME, which only a child that drops root can be.
TEST(ProcessStores, OpeningWithoutAnyHomeFailsWithTheDirectoryText) {
    // Runs only as root, or as a user that already has no password entry; any other user skips.
    if (::getuid() != 0 && ::getpwuid(::getuid()) != nullptr)
        GTEST_SKIP() << "needs root to become a user without a home";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // setgid comes before setuid because once the user is no longer root the group can no
        // longer be changed. Exit code 2 reports that dropping root failed, and 3 that the new uid
        // has a password entry.
        if (::getuid() == 0 && (::setgid(54321) != 0 || ::setuid(54321) != 0)) ::_exit(2);
        if (::getpwuid(::getuid()) != nullptr) ::_exit(3);
        StoreRegistry registry;
        auto opened = registry.open("zarn-session.json");
        // The outcome goes back through the pipe, and _exit ends the child without running exit
        // handlers or test teardown copied from the parent.
        std::string report = opened.ok() ? "opened" : opened.error().text;
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[256];
    // Reads until end of file, which comes when the child exits and closes the last write end,
    // since the parent closed its own copy above.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "child crashed";
    // Exit code 3 means uid 54321 has a password entry on this machine, so the case cannot be set
    // up here.
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "uid 54321 has a password entry here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not drop root";
    EXPECT_EQ(report, "could not determine the home directory");
}

}  // namespace
}  // namespace zarn::store
