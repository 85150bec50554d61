#include "host/opener/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "host/util/atomic_file.h"
#include "host/util/own_environment.h"

namespace zarn {

namespace {

// The launcher must not inherit this process's sockets, files and pipes (those that someone
// opened without close-on-exec, here or in a library). Marking them close-on-exec rather than
// closing them keeps the report pipe working until exec. Runs between fork and exec, so only
// system calls: no allocation, no /proc listing.
void keepOnlyStandardDescriptorsAcrossExec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11 lack the flag: mark each possible descriptor up to the limit.
    struct rlimit limit {};
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) {
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// The program `name` in an absolute directory of PATH, as execvp would find it but for relative
// entries (".", an empty one, "bin"): those name the directory the program was started from, and
// a launcher there could be anything that directory holds.
std::optional<std::string> programOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view entries = path ? path : "/bin:/usr/bin";  // execvp's own default
    while (!entries.empty()) {
        const auto colon = entries.find(':');
        const std::string_view dir = entries.substr(0, colon);
        entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        if (!dir.starts_with('/')) continue;
        std::string candidate = std::string(dir) + "/" + name;
        struct stat file {};
        if (::stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// The launcher starts with the signal handling a program started from the desktop has. This
// process ignores SIGPIPE (its sockets report a closed peer as an error instead), and a signal
// ignored or blocked here would stay so across exec, in the launcher and in the browser it starts.
// Runs between fork and exec: only system calls.
void restoreDefaultSignalHandling() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

Result<void> spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(osErrorText(EINVAL));
    const std::optional<std::string> program = programOnPath(argv[0]);
    if (!program) return fail(osErrorText(ENOENT));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Built before fork: between fork and exec nothing may allocate.
    const std::vector<std::string> environment = environmentForLaunchedPrograms();
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a pipe closed by a successful
    // exec (close-on-exec) means the program started.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(osErrorText(errno));

    pid_t middle = ::fork();
    if (middle < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(osErrorText(err));
    }
    if (middle == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t launcher = ::fork();
        if (launcher != 0) _exit(launcher < 0 ? 1 : 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        keepOnlyStandardDescriptorsAcrossExec();
        restoreDefaultSignalHandling();
        ::execve(program->c_str(), args.data(), envp.data());
        int err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) return fail(osErrorText(childErr));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(osErrorText(ECHILD));
    return {};
}

std::vector<std::vector<std::string>> launchersFor(const std::string& target, bool underWsl) {
    std::vector<std::vector<std::string>> launchers;
    if (underWsl) launchers.push_back({"wslview", target});
    launchers.push_back({"xdg-open", target});
    launchers.push_back({"gio", "open", target});
    launchers.push_back({"gnome-open", target});
    launchers.push_back({"kde-open", target});
    return launchers;
}

bool runningUnderWsl() {
    static const bool wsl = [] {
        for (const char* path : {"/proc/sys/kernel/osrelease", "/proc/version"}) {
            std::ifstream in(path);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
            if (text.find("microsoft") != std::string::npos) return true;
        }
        return false;
    }();
    return wsl;
}

Result<void> openWithDesktop(const std::string& target) {
    Result<void> last = fail(osErrorText(ENOENT));
    for (const auto& launcher : launchersFor(target, runningUnderWsl())) {
        last = spawnDetached(launcher);
        if (last) return last;
    }
    return last;
}

}  // namespace zarn
