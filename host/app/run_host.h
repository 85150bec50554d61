// Start-up, the event loop and shut-down of the host process.
#pragma once

namespace zarn {

struct HostOptions {
    bool automation = false;  // only ever true in test builds
};

// Does not return: the process exits 0 after the window is closed, 101 after a fatal start-up failure.
[[noreturn]] void runHost(const HostOptions& options = {});

}  // namespace zarn
