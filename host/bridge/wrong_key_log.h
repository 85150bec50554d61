// The standard-error line about calls that carry a wrong bridge key. A page can send such calls as
// fast as it likes, so the line is written at most once a second and counts what it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zarn {

struct WrongKeyLog {
    std::optional<std::chrono::steady_clock::time_point> lastLine;
    uint64_t unreported = 0;  // calls dropped since the last line
};

// Notes one dropped call; the line to write now, if a second has passed since the last one.
// The line never carries the key, right or wrong.
std::optional<std::string> noteWrongKey(WrongKeyLog& log, std::chrono::steady_clock::time_point now);

}  // namespace zarn
