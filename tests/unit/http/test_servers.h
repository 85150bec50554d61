// Real servers started by the tests themselves on loopback: nginx (TLS, HTTP/2) with throw-away
// certificates, and tinyproxy. Their configurations live in tests/servers/.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::http::test {

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A program from PATH or the sbin directories; nullopt when it is not installed.
std::optional<std::string> findProgram(const std::string& name);

int freeLoopbackPort();

// A child process in a process group of its own, ended with SIGTERM when the object goes, and with
// SIGKILL when it has not ended a few seconds later. It also dies with the thread that started it,
// so a test binary that crashes leaves no server behind; start it from the test's own thread.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// True once something accepts TCP connections on 127.0.0.1:port (gives up after about 20 s).
bool waitForListener(int port);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::string fillTemplate(std::string text, const std::map<std::string, std::string>& values);

// Throw-away TLS material (see tests/servers/make_test_pki.sh).
struct TestPki {
    TempDir dir;
    bool ok = false;
    std::string caPem() const { return readFile(dir.file("ca.pem")); }
};
void makeTestPki(TestPki& pki);

// nginx with the three TLS servers of tests/servers/nginx_tls.conf.in.
class NginxTls {
public:
    explicit NginxTls(const TestPki& pki);
    bool ok() const { return ok_; }
    int port = 0;           // trusted certificate for localhost and 127.0.0.1
    int roguePort = 0;      // certificate from an untrusted authority
    int elsewherePort = 0;  // trusted authority, other host name
    std::string accessLog() const;

private:
    const TestPki& pki_;
    std::optional<ChildProcess> process_;
    bool ok_ = false;
};

class TinyProxy {
public:
    TinyProxy();
    bool ok() const { return ok_; }
    int port = 0;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string log() const;

private:
    TempDir dir_;
    std::optional<ChildProcess> process_;
    bool ok_ = false;
};

// Sets the proxy variables to exactly `values` (all others unset) and restores them afterwards.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values);
    ~ProxyEnvironment();

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zarn::http::test
