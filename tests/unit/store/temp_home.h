// A throw-away HOME and XDG_DATA_HOME for one test, put back as they were afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zarn::store::testing {

// Makes root/home and root/share, so paths based on HOME and paths based on XDG_DATA_HOME each
// have their own place.
class TempHome {
public:
    TempHome() {
        // mkdtemp replaces the six X with a unique suffix and creates the directory with mode
        // 0700.
        char pattern[] = "/tmp/zarn-store-test.XXXXXX";
        root_ = ::mkdtemp(pattern);
        std::filesystem::permissions(root_, std::filesystem::perms(0755));  // reachable by a dropped child
        std::filesystem::create_directories(root_ + "/home");
        std::filesystem::create_directories(root_ + "/share");
        remember("HOME", root_ + "/home");
        remember("XDG_DATA_HOME", root_ + "/share");
    }
    ~TempHome() {
        restore("HOME", oldHome_);
        restore("XDG_DATA_HOME", oldDataHome_);
        std::error_code ignored;
        // Removal errors are swallowed, so the destructor never throws.
        std::filesystem::remove_all(root_, ignored);
    }
    // Not copyable: a copy would restore the variables and delete the same tree a second time.
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& root() const { return root_; }
    // Where the stores of this test live.
    std::string dataDir() const { return root_ + "/share/com.zarn.client"; }

private:
    // Keeps the current value, or nullopt when unset, in the slot for HOME or, for any other name,
    // the XDG_DATA_HOME slot, then sets the new value.
    void remember(const char* name, const std::string& value) {
        const char* old = ::getenv(name);
        (std::string(name) == "HOME" ? oldHome_ : oldDataHome_) = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is unset again rather than set to an empty value.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string root_;
    std::optional<std::string> oldHome_;
    std::optional<std::string> oldDataHome_;
};

}  // namespace zarn::store::testing
