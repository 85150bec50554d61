// Starting the desktop's URL launchers: detached, in a session of their own, with null stdio.
#pragma once

#include <string>
#include <vector>

#include "host/util/result.h"

namespace zarn {

// Starts `argv` (searched on PATH) so that it is not a child of this process. Succeeds as soon
// as the program has started; never waits for it to finish. It gets the user's environment,
// without the variables this process set for itself.
Result<void> spawnDetached(const std::vector<std::string>& argv);

// The launcher command lines for `target`, in the order they are tried.
std::vector<std::vector<std::string>> launchersFor(const std::string& target, bool underWsl);

// "microsoft" in the kernel's release or version text; read once per process.
bool runningUnderWsl();

// Tries each launcher in turn; the error is that of the last attempt.
Result<void> openWithDesktop(const std::string& target);

}  // namespace zarn
