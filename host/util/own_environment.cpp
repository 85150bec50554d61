/*
 * Keeps two process-wide lists: the names this process set for itself, and the user's entries it
 * removed. environmentForLaunchedPrograms reads environ, drops the names in the first list and
 * appends the second list, so a launched program sees the variables the user had.
 */
#include "host/util/own_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace zarn {

namespace {

std::vector<std::string>& ownNames() {
    static std::vector<std::string> names;
    return names;
}

std::vector<std::string>& withheldEntries() {
    static std::vector<std::string> entries;
    return entries;
}

}  // namespace

void withholdFromThisProcess(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return;
    withheldEntries().push_back(std::string(name) + "=" + value);
    ::unsetenv(name);
}

void setForThisProcessOnly(const char* name, const char* value) {
    // The name is recorded only when it is set here, so a value the user already had is still
    // passed on to launched programs.
    if (std::getenv(name)) return;
    ::setenv(name, value, 1);
    ownNames().emplace_back(name);
}

std::vector<std::string> environmentForLaunchedPrograms() {
    const auto& own = ownNames();
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (std::find(own.begin(), own.end(), name) == own.end()) entries.emplace_back(text);
    }
    entries.insert(entries.end(), withheldEntries().begin(), withheldEntries().end());
    return entries;
}

}  // namespace zarn
