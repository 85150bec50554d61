/*
 * Runs a private dbus-daemon in a temporary directory, starts programs connected to it, and reruns
 * this test binary on it. PrivateBus writes a bus configuration, spawns the daemon and reads the
 * bus address from the first line it prints. BusProgram and runTestsOnBus both give their child
 * the whole environment with the session bus address replaced by that one, so a bus must exist
 * before either is used. Each spawned child is stopped with SIGTERM and reaped when its owner goes
 * away.
 */
#include "tests/unit/secret/private_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "host/util/gobject_ptr.h"

namespace zarn::secret::testing {

namespace {

// Reads up to the first line feed; the descriptor is closed afterwards.
std::string readFirstLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    ::close(fd);
    return line;
}

void stop(GPid pid) {
    // A pid of 0 means spawning failed, so there is nothing to stop.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
}

struct EnvironFree {
    void operator()(gchar** env) const { g_strfreev(env); }
};
using EnvironPtr = std::unique_ptr<gchar*, EnvironFree>;

EnvironPtr environmentOnBus(const PrivateBus& bus) {
    // The copied environment is modified and returned as a new array, which EnvironPtr frees.
    return EnvironPtr(g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE));
}

// Starts `argv` with its standard output on a pipe; the read end comes back in `out`.
GPid spawnWithOutputPipe(const std::vector<std::string>& argv, gchar** env, int* out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GPid pid = 0;
    GError* raw = nullptr;
    // Standard input and standard error are inherited, and a null env inherits this process's
    // environment.
    bool spawned = g_spawn_async_with_pipes(nullptr, args.data(), env,
                                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                            nullptr, &pid, nullptr, out, nullptr, &raw);
    GErrorPtr error(raw);
    // A failure to spawn is recorded without aborting the test; returning 0 makes callers skip
    // reading the pipe.
    EXPECT_TRUE(spawned) << argv[0] << ": " << (error ? error->message : "");
    return spawned ? pid : 0;
}

}  // namespace

PrivateBus::PrivateBus() {
    std::string pattern = ::testing::TempDir() + "/zarn-private-bus-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created directory's path.
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "no directory for the bus";
        return;
    }
    dir_ = pattern;
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_
        << "</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    int out = -1;
    // --nofork keeps pid_ the daemon's own pid so stop() reaches it. --print-address=1 writes the
    // address to the pipe.
    pid_ = spawnWithOutputPipe({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--print-address=1"},
                               nullptr, &out);
    // Reading blocks until the daemon prints its address, so the bus is listening once the
    // constructor returns.
    if (pid_) address_ = readFirstLine(out);
}

PrivateBus::~PrivateBus() {
    stop(pid_);
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

BusProgram::BusProgram(const PrivateBus& bus, const std::vector<std::string>& argv) {
    EnvironPtr env = environmentOnBus(bus);
    int out = -1;
    pid_ = spawnWithOutputPipe(argv, env.get(), &out);
    if (pid_) firstLine_ = readFirstLine(out);
}

BusProgram::~BusProgram() { stop(pid_); }

ChildRun runTestsOnBus(const PrivateBus& bus, const std::string& filter, const char* marker) {
    EnvironPtr env = environmentOnBus(bus);
    // release() hands the array to g_environ_setenv, which may reallocate it; reset() takes
    // ownership of the array it returns.
    env.reset(g_environ_setenv(env.release(), marker, "1", TRUE));
    const std::string filterArg = "--gtest_filter=" + filter;
    // /proc/self/exe reruns this same test binary; the filter limits it to the child tests.
    const char* argv[] = {"/proc/self/exe", filterArg.c_str(), nullptr};
    gchar* out = nullptr;
    gint wait = 0;
    GError* raw = nullptr;
    // Blocks until the child exits and collects its whole standard output.
    gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env.get(), G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                nullptr, &wait, &raw);
    GErrorPtr error(raw);
    GCharPtr output(out);
    ChildRun run;
    if (!ran) {
        run.output = error ? error->message : "the child did not start";
        return run;
    }
    run.output = output ? output.get() : "";
    // passed is true only for a normal exit with status 0.
    run.passed = g_spawn_check_wait_status(wait, nullptr);
    return run;
}

}  // namespace zarn::secret::testing
