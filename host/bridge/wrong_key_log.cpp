/*
 * Counts every wrong-key call and returns a line at most once a second, summing the calls it
 * skipped.
 */
#include "host/bridge/wrong_key_log.h"

namespace zarn {

std::optional<std::string> noteWrongKey(WrongKeyLog& log, std::chrono::steady_clock::time_point now) {
    ++log.unreported;
    if (log.lastLine && now - *log.lastLine < std::chrono::seconds(1)) return std::nullopt;
    std::string line = "zarn: ignored a bridge call that carried a wrong key";
    // A count of one means only this call.
    if (log.unreported > 1) line += " (" + std::to_string(log.unreported) + " such calls since the last report)";
    log.lastLine = now;
    log.unreported = 0;
    return line + "\n";
}

}  // namespace zarn
