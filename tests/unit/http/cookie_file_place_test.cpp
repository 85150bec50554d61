// What the HTTP service makes of whatever stands where its cookie file goes, at start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "host/http/http_service.h"
#include "host/util/atomic_file.h"

namespace zarn::http {
namespace {

using namespace std::chrono_literals;

// A throw-away XDG_CACHE_HOME, put back as it was afterwards.
class CookiePlace : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place; root copies the result. The old XDG_CACHE_HOME is
    // saved before it is overwritten so the destructor can restore it, or unset it if it was never
    // set. The cookie path is built under the new cache home, in a directory created here.
    CookiePlace() {
        char pattern[] = "/tmp/zarn-cookie-test.XXXXXX";
        root = ::mkdtemp(pattern);
        if (const char* old = ::getenv("XDG_CACHE_HOME")) oldCacheHome = old;
        ::setenv("XDG_CACHE_HOME", root.c_str(), 1);
        std::filesystem::create_directories(root + "/com.zarn.client");
        cookies = root + "/com.zarn.client/.cookies";
    }
    ~CookiePlace() override {
        if (oldCacheHome)
            ::setenv("XDG_CACHE_HOME", oldCacheHome->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Starts the service; a start that blocks on a FIFO is let go and fails the test.
    Result<std::unique_ptr<HttpService>> setUp() {
        // The start runs on its own thread so that a start blocked opening a FIFO cannot hang the
        // test. The thread's result always overwrites this initial value before it is returned.
        Result<std::unique_ptr<HttpService>> started = fail("not started");
        std::atomic<bool> done = false;
        std::thread starter([&] {
            started = setUpHttpService();
            done = true;
        });
        // Waits at most 1000 × 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(10ms);
        if (!done) {
            ADD_FAILURE() << "the start waits on the cookie file's place";
            // A start blocked opening a FIFO for writing is released once a reader opens it. A
            // non-blocking read-only open succeeds at once and is closed straight away. Both
            // places are tried because the cookie path may be a link to root/fifo.
            for (const auto& path : {cookies, root + "/fifo"}) ::close(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
        }
        // The join always happens, so the thread never outlives the locals its lambda refers to.
        starter.join();
        return started;
    }

    // lstat does not follow links, so a symlink reports its own mode. A missing path gives 0, for
    // which S_ISREG is false.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    std::string root;
    std::optional<std::string> oldCacheHome;
    std::string cookies;
};

TEST_F(CookiePlace, SomethingThatIsNoRegularFileIsLeftAloneAndReplacedAtTheFirstWrite) {
    const std::string fifo = root + "/fifo", elsewhere = root + "/elsewhere";
    ASSERT_TRUE(writeFileAtomically(elsewhere, "[]", 0644).ok());
    struct Kind {
        const char* name;
        std::function<int()> make;
    } kinds[] = {
        {"a FIFO", [&] { return ::mkfifo(cookies.c_str(), 0600); }},
        {"a link to a FIFO", [&] { return ::symlink(fifo.c_str(), cookies.c_str()); }},
        {"a link to another file", [&] { return ::symlink(elsewhere.c_str(), cookies.c_str()); }},
    };
    // The shared FIFO must exist before the "link to a FIFO" kind is made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Clears what the previous round left, by then a regular file, so each kind starts from an
        // empty place.
        std::filesystem::remove(cookies);
        ASSERT_EQ(kind.make(), 0) << std::strerror(errno);
        auto service = setUp();
        ASSERT_TRUE(service.ok()) << service.error().text;
        // Masking with 07777 keeps the permission bits and drops the file-type bits.
        EXPECT_EQ(modeOf(elsewhere) & 07777, 0644u) << "what a link leads to keeps its mode";
        EXPECT_EQ(modeOf(fifo) & 07777, 0600u);
        shutDownHttpService(**service);
        // After shutdown a regular 0600 file holding "[]" stands at the cookie path. The link or
        // FIFO was replaced, and its target was not written through.
        EXPECT_TRUE(S_ISREG(modeOf(cookies)));
        EXPECT_EQ(modeOf(cookies) & 07777, 0600u);
        EXPECT_EQ(*readWholeFile(cookies), "[]");
    }
}

TEST_F(CookiePlace, AReadableFileIsMadePrivateAndADirectoryStopsTheStart) {
    // Starts from a world-readable 0644 file; the start must narrow it to 0600.
    ASSERT_TRUE(writeFileAtomically(cookies, "[]", 0644).ok());
    auto service = setUp();
    ASSERT_TRUE(service.ok()) << service.error().text;
    EXPECT_EQ(modeOf(cookies) & 07777, 0600u);
    shutDownHttpService(**service);

    std::filesystem::remove(cookies);
    std::filesystem::create_directory(cookies);
    auto refused = setUp();
    ASSERT_FALSE(refused.ok());
    // The refused start reports the path and the operating system's error for a directory.
    EXPECT_EQ(refused.error().text, "cannot create " + cookies + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace zarn::http
