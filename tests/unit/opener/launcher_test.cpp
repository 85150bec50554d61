// The desktop launchers as the opener starts them: the order they are tried in, and what a
// started launcher inherits from this process.
#include "host/opener/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/util/own_environment.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// A PATH holding only the named launchers, each a copy of the reporting stand-in, and a report
// file the started one writes. PATH and ZARN_FD_REPORT are put back afterwards.
class LauncherPath {
public:
    explicit LauncherPath(const std::vector<std::string>& installed) {
        char pattern[] = "/tmp/zarn-opener-test.XXXXXX";
        dir_ = ::mkdtemp(pattern);
        for (const auto& name : installed) fs::copy_file(ZARN_FD_REPORT_LAUNCHER, dir_ + "/" + name);
        oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : "";
        ::setenv("PATH", dir_.c_str(), 1);
        ::setenv("ZARN_FD_REPORT", report().c_str(), 1);
    }
    ~LauncherPath() {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("ZARN_FD_REPORT");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string report() const { return dir_ + "/report"; }

    // The launcher is detached, so its report is awaited rather than the process.
    std::vector<std::string> awaitReport() const {
        for (int i = 0; i < 3000 && !fs::exists(report()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(report());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::string dir_;
    std::string oldPath_;
};

// Descriptors this process holds without close-on-exec, as a library might leave them.
class InheritableDescriptors {
public:
    InheritableDescriptors() {
        EXPECT_EQ(::pipe(pipe_), 0);
        file_ = ::open(ZARN_FD_REPORT_LAUNCHER, O_RDONLY);
        EXPECT_GE(file_, 0);
    }
    ~InheritableDescriptors() {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        ::close(file_);
    }

private:
    int pipe_[2] = {-1, -1};
    int file_ = -1;
};

struct LauncherCase {
    const char* label;
    std::vector<std::string> installed;
    std::vector<std::string> expectedStart;  // the name and arguments of the launcher that ran
};
void PrintTo(const LauncherCase& c, std::ostream* out) { *out << c.label; }

class DesktopLauncher : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(DesktopLauncher, FirstInstalledOneRunsDetachedWithOnlyNullStandardDescriptors) {
    const LauncherCase& c = GetParam();
    InheritableDescriptors leaked;
    LauncherPath path(c.installed);
    auto opened = openWithDesktop("https://example.com/signup");
    ASSERT_TRUE(opened.ok()) << opened.error().text;

    std::vector<std::string> expected = c.expectedStart;
    for (const char* standard : {"fd 0 /dev/null", "fd 1 /dev/null", "fd 2 /dev/null"}) expected.push_back(standard);
    EXPECT_EQ(path.awaitReport(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Opener, DesktopLauncher,
    ::testing::Values(
        LauncherCase{
            "XdgOpenFirst", {"xdg-open", "gio", "kde-open"}, {"name xdg-open", "arg https://example.com/signup"}},
        LauncherCase{"GioWithOpen", {"gio", "gnome-open"}, {"name gio", "arg open", "arg https://example.com/signup"}},
        LauncherCase{"GnomeOpen", {"gnome-open", "kde-open"}, {"name gnome-open", "arg https://example.com/signup"}},
        LauncherCase{"KdeOpenLast", {"kde-open"}, {"name kde-open", "arg https://example.com/signup"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DesktopLauncher, NoneInstalledFailsWithTheLastAttemptsError) {
    LauncherPath path({});
    auto opened = openWithDesktop("https://example.com/");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text, "No such file or directory (os error 2)");
}

// Only absolute PATH entries are searched: a relative one names whatever directory the program
// happens to be started from.
TEST(DesktopLauncher, RelativePathEntriesAreNotSearched) {
    LauncherPath path({"xdg-open", "gio", "gnome-open", "kde-open"});
    const fs::path installed = ::getenv("PATH");
    const fs::path startedFrom = fs::current_path();
    fs::current_path(installed);
    const std::string up = "../" + installed.filename().string();
    for (const std::string& relative :
         {std::string("."), std::string(""), std::string(":/nonexistent"), std::string("/nonexistent:"), up}) {
        ::setenv("PATH", relative.c_str(), 1);
        auto opened = openWithDesktop("https://example.com/");
        ASSERT_FALSE(opened.ok()) << "PATH=" << relative;
        EXPECT_EQ(opened.error().text, "No such file or directory (os error 2)") << "PATH=" << relative;
    }
    fs::current_path(startedFrom);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(path.report())) << "a launcher ran";
}

// The program sets toolkit variables for itself (the graphics set-up it skips); a browser the
// launcher opens must start with the user's environment, as if started from their desktop.
TEST(DesktopLauncher, PassesOnTheUsersEnvironmentButNotThisProgramsOwnSettings) {
    ::setenv("ZARN_PROBE_USERS", "theirs", 1);
    setForThisProcessOnly("ZARN_PROBE_USERS", "ours");
    setForThisProcessOnly("ZARN_PROBE_OWN", "ours");
    EXPECT_STREQ(::getenv("ZARN_PROBE_USERS"), "theirs");
    EXPECT_STREQ(::getenv("ZARN_PROBE_OWN"), "ours");

    LauncherPath path({"xdg-open"});
    ASSERT_TRUE(openWithDesktop("https://example.com/").ok());
    const auto report = path.awaitReport();
    ::unsetenv("ZARN_PROBE_USERS");

    EXPECT_NE(std::find(report.begin(), report.end(), "env ZARN_PROBE_USERS=theirs"), report.end());
    for (const auto& line : report) EXPECT_EQ(line.rfind("env ZARN_PROBE_OWN", 0), std::string::npos) << line;
}

// A variable the program keeps from its own libraries (the TLS key log) is still the user's.
// 0 when it is gone from this process and the launcher got it as the user had it.
int withheldRoundTrip() {
    ::setenv("ZARN_PROBE_WITHHELD", "their keys.log", 1);
    withholdFromThisProcess("ZARN_PROBE_WITHHELD");
    withholdFromThisProcess("ZARN_PROBE_NEVER_SET");
    LauncherPath path({"xdg-open"});
    if (!openWithDesktop("https://example.com/").ok() || ::getenv("ZARN_PROBE_WITHHELD")) return 1;
    const auto report = path.awaitReport();
    return std::find(report.begin(), report.end(), "env ZARN_PROBE_WITHHELD=their keys.log") != report.end() ? 0 : 2;
}

// 0 when a launcher started by a process that ignores SIGPIPE and blocks SIGUSR1 (as this
// program's libraries leave it) starts with neither.
int signalsAtLaunch() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    LauncherPath path({"xdg-open"});
    if (!openWithDesktop("https://example.com/").ok()) return 1;
    const auto report = path.awaitReport();
    if (report.empty()) return 2;
    for (const auto& line : report)
        if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) return 3;
    return 0;
}

TEST(DesktopLauncher, StartsWithDefaultSignalHandling) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(signalsAtLaunch()), ::testing::ExitedWithCode(0), "");
}

// In a process of its own: what is withheld stays so for the rest of the process.
TEST(DesktopLauncher, PassesOnWhatThisProgramWithholdsFromItself) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(withheldRoundTrip()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarn
