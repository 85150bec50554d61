// Writing a file so that a crash or a full disk never leaves it half written:
// the bytes go to a temporary file beside it, are flushed, and replace it by rename.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/util/result.h"

namespace zarn {

// The operating system's description of errno `err` in the form "Permission denied (os error 13)".
std::string osErrorText(int err);

// Creates `dir` and any missing parents (mode 0777 less the umask).
Result<void> ensureDirectory(const std::string& dir);

// Replaces `path` with `bytes`: parent directories are created, the file ends with `mode` less
// the umask, and less any permission a regular file it replaces did not have. On failure the old
// file is left whole and the error is the OS text of osErrorText.
Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0666);

inline constexpr const char* kNotARegularFileText = "not a regular file";

// Reads a whole regular file (through symbolic links) without waiting on anything else: a FIFO, a
// device or a directory fails at once with kNotARegularFileText. Other errors are the OS text.
Result<std::string> readWholeFile(const std::string& path);

}  // namespace zarn
