#include "tests/unit/http/test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zarn::http::test {

namespace {

const char* const kProxyVariables[] = {"ALL_PROXY",   "all_proxy", "HTTP_PROXY", "http_proxy",    "HTTPS_PROXY",
                                       "https_proxy", "NO_PROXY",  "no_proxy",   "REQUEST_METHOD"};

void removeTree(const std::string& path) {
    GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
    if (dir) {
        while (const char* name = g_dir_read_name(dir)) {
            std::string child = path + "/" + name;
            if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK))
                removeTree(child);
            else
                g_unlink(child.c_str());
        }
        g_dir_close(dir);
    }
    g_rmdir(path.c_str());
}

// Runs in the forked child, so it makes only async-signal-safe calls: the test binary has threads.
// A byte on `execFailed` (closed by a successful exec) tells the parent that the program never ran.
[[noreturn]] void execChild(char* const* argv, const char* outputFile, pid_t parent, int execFailed) {
    // A group of its own, so that ending it reaches whatever it starts; and the child dies with the
    // test binary's thread that forked it, even when the binary crashes.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent was gone before the line above took hold
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // a mask inherited from the forking thread
    int fd = open(outputFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0 && dup2(fd, 1) >= 0 && dup2(fd, 2) >= 0) {
        if (fd > 2) close(fd);
        execve(argv[0], argv, environ);
    }
    const char failed = 1;
    (void)!write(execFailed, &failed, 1);
    _exit(127);
}

// True once `pid` has been reaped; gives up at `deadline`.
bool reapedBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TempDir::TempDir() {
    char* made = g_dir_make_tmp("zarn-http-XXXXXX", nullptr);
    path_ = made ? made : "";
    g_free(made);
}

TempDir::~TempDir() {
    if (!path_.empty()) removeTree(path_);
}

std::optional<std::string> findProgram(const std::string& name) {
    if (char* found = g_find_program_in_path(name.c_str())) {
        std::string path = found;
        g_free(found);
        return path;
    }
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/local/sbin/"}) {
        std::string path = dir + name;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return path;
    }
    return std::nullopt;
}

int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int execFailed[2];
    if (pipe2(execFailed, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) execChild(args.data(), outputFile.c_str(), parent, execFailed[1]);
    close(execFailed[1]);
    if (pid_ > 0) {
        // Set from both sides, so that the group exists whichever of the two runs first.
        setpgid(pid_, pid_);
        char failed = 0;
        ssize_t got;
        while ((got = read(execFailed[0], &failed, 1)) < 0 && errno == EINTR) {
        }
        if (got == 1) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    close(execFailed[0]);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    // tinyproxy can sit on SIGTERM while a client connection stays open; it is not waited for.
    kill(-pid_, SIGTERM);
    if (reapedBy(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(3))) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool waitForListener(int port) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string fillTemplate(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        std::string marker = "@" + key + "@";
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

void makeTestPki(TestPki& pki) {
    std::string script = std::string(ZARN_TEST_SERVERS_DIR) + "/make_test_pki.sh";
    std::string command = "/bin/sh '" + script + "' '" + pki.dir.path() + "' > '" + pki.dir.file("pki.log") + "' 2>&1";
    pki.ok = !pki.dir.path().empty() && std::system(command.c_str()) == 0;
}

NginxTls::NginxTls(const TestPki& pki) : pki_(pki) {
    auto nginx = findProgram("nginx");
    if (!nginx || !pki.ok) return;
    port = freeLoopbackPort();
    roguePort = freeLoopbackPort();
    elsewherePort = freeLoopbackPort();
    const std::string dir = pki.dir.path();
    g_mkdir_with_parents((dir + "/www").c_str(), 0700);
    std::string config = fillTemplate(readFile(std::string(ZARN_TEST_SERVERS_DIR) + "/nginx_tls.conf.in"),
                                      {{"DIR", dir},
                                       {"PORT", std::to_string(port)},
                                       {"ROGUE_PORT", std::to_string(roguePort)},
                                       {"ELSEWHERE_PORT", std::to_string(elsewherePort)}});
    writeFile(dir + "/nginx.conf", config);
    process_.emplace(std::vector<std::string>{*nginx, "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"},
                     dir + "/nginx.out");
    ok_ = process_->running() && waitForListener(port) && waitForListener(roguePort) && waitForListener(elsewherePort);
}

std::string NginxTls::accessLog() const { return readFile(pki_.dir.file("access.log")); }

TinyProxy::TinyProxy() {
    auto tinyproxy = findProgram("tinyproxy");
    if (!tinyproxy || dir_.path().empty()) return;
    port = freeLoopbackPort();
    std::string config = fillTemplate(readFile(std::string(ZARN_TEST_SERVERS_DIR) + "/tinyproxy.conf.in"),
                                      {{"DIR", dir_.path()}, {"PORT", std::to_string(port)}});
    writeFile(dir_.file("tinyproxy.conf"), config);
    process_.emplace(std::vector<std::string>{*tinyproxy, "-d", "-c", dir_.file("tinyproxy.conf")},
                     dir_.file("tinyproxy.out"));
    ok_ = process_->running() && waitForListener(port);
}

std::string TinyProxy::log() const { return readFile(dir_.file("tinyproxy.log")); }

ProxyEnvironment::ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kProxyVariables) {
        const char* old = g_getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        g_unsetenv(name);
    }
    for (const auto& [name, value] : values) g_setenv(name.c_str(), value.c_str(), TRUE);
}

ProxyEnvironment::~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            g_setenv(name.c_str(), value->c_str(), TRUE);
        else
            g_unsetenv(name.c_str());
    }
}

}  // namespace zarn::http::test
