#include "host/util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace zarn {

std::string osErrorText(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

namespace {

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osErrorText(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> ensureDirectory(const std::string& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(osErrorText(ENOTDIR));
    }
    std::string parent = parentOf(dir);
    if (parent != dir && parent != "." && parent != "/") {
        if (auto r = ensureDirectory(parent); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(osErrorText(errno));
    return {};
}

Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    const std::string dir = parentOf(path);
    if (auto r = ensureDirectory(dir); !r) return r;
    // Never more open than the file it replaces: a user who closed a file (an older client's
    // record may still hold a secret) keeps it closed across every rewrite.
    if (struct stat old{}; ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode &= old.st_mode & 0777;

    // A random suffix rather than mkstemp: mkstemp forces mode 0600, the file must get mode & ~umask.
    // The temporary file has its final mode from the start, so no other user can open it meanwhile.
    std::random_device rd;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir + "/." + baseOf(path) + ".tmp-" + std::to_string(rd());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fail(osErrorText(errno));
    }
    if (fd < 0) return fail(osErrorText(EEXIST));

    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(osErrorText(err));
    };
    if (auto r = writeAll(fd, bytes); !r) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return r;
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(osErrorText(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(osErrorText(err));
    }
    // Make the rename itself durable; a failure here does not undo the write.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::string> readWholeFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(osErrorText(errno));
    // Only a regular file has an end: a FIFO may never deliver one and a device such as
    // /dev/zero never does.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(kNotARegularFileText);
    }
    // Back to blocking reads for a regular file, so no read ever answers "try again".
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(osErrorText(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace zarn
