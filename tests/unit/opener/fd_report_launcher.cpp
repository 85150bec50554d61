// Stands in for xdg-open and friends: writes the name it was started as, its arguments and every
// descriptor it holds (with what each one points to) to the file named by ZARN_FD_REPORT,
// every variable of its environment whose name starts with ZARN_PROBE_, and the signals it
// starts with ignored or blocked, if any.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* report = std::getenv("ZARN_FD_REPORT");
    if (!report) return 2;

    std::vector<std::string> lines;
    std::string name = argv[0];
    lines.push_back("name " + name.substr(name.rfind('/') + 1));
    for (int i = 1; i < argc; ++i) lines.push_back(std::string("arg ") + argv[i]);

    extern char** environ;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("ZARN_PROBE_", 0) == 0) lines.push_back(std::string("env ") + *entry);

    // "SigIgn:\t0000000000001000": a mask of the signals ignored (blocked for SigBlk).
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 6;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        const std::string text(line);
        for (const char* field : {"SigIgn:", "SigBlk:"})
            if (text.rfind(field, 0) == 0 && std::strtoull(text.c_str() + std::strlen(field), nullptr, 16) != 0)
                lines.push_back(std::string(field) + " " + text.substr(std::strlen(field) + 1, 16));
    }
    std::fclose(status);

    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 3;
    const int listing = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == listing) continue;
        char target[4096];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        target[n < 0 ? 0 : n] = '\0';
        lines.push_back("fd " + std::to_string(fd) + " " + target);
    }
    closedir(dir);

    // Written beside and renamed, so the waiting test never reads half a report.
    const std::string partial = std::string(report) + ".partial";
    FILE* out = std::fopen(partial.c_str(), "w");
    if (!out) return 4;
    for (const auto& line : lines) std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
    return std::rename(partial.c_str(), report) == 0 ? 0 : 5;
}
