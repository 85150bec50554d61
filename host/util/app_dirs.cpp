/*
 * Finds the user's home, data and cache directories. It prefers absolute XDG variables, then HOME,
 * then the password database, and joins the data and cache bases with the application identifier.
 */
#include "host/util/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zarn {

namespace {

const char* nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

Result<std::string> userDirectory(const char* xdgVariable, const char* homeRelative) {
    // A relative or empty XDG value is ignored, and the home-relative default is used instead.
    if (const char* v = nonEmptyEnv(xdgVariable); v && v[0] == '/') return std::string(v);
    auto home = homeDirectory();
    if (!home) return home.error();
    return *home + "/" + homeRelative;
}

}  // namespace

Result<std::string> homeDirectory() {
    if (const char* v = nonEmptyEnv("HOME")) return std::string(v);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it reports no limit, and 16384 bytes are used in that case.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // When there is no entry for the user, getpwuid_r returns 0 with found null; an empty home
    // field also counts as failure.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return fail("could not determine the home directory");
}

Result<std::string> appDataDirectory() {
    auto base = userDirectory("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base + "/" + kAppIdentifier;
}

Result<std::string> appCacheDirectory() {
    auto base = userDirectory("XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return *base + "/" + kAppIdentifier;
}

}  // namespace zarn
