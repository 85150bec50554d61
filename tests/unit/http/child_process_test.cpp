// The servers the tests start must never outlive the test binary or hold it up at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "tests/unit/http/exchange_helpers.h"
#include "tests/unit/http/test_servers.h"

namespace zarn::http::test {
namespace {

TEST(ChildProcess, OneThatIgnoresTermIsKilledAndReaped) {
    TempDir dir;
    const std::string output = dir.file("out");
    pid_t pid = 0;
    {
        ChildProcess child({"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 600"}, output);
        ASSERT_TRUE(child.running());
        pid = child.pid();
        // Only once the trap is set does the child really ignore the first signal.
        pollUntil([&] { return readFile(output).find("ready") != std::string::npos; });
    }
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A test binary that crashes runs no destructor: the child must go with the thread that started it.
TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
    TempDir dir;
    std::optional<ChildProcess> child;
    std::thread starter([&] { child.emplace(std::vector<std::string>{"/bin/sleep", "600"}, dir.file("out")); });
    starter.join();
    ASSERT_TRUE(child->running());
    int status = 0;
    ASSERT_EQ(waitpid(child->pid(), &status, 0), child->pid());
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
}  // namespace zarn::http::test
