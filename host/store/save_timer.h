// Runs each store's delayed save once its delay has passed without another change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zarn::store {

// One background thread for all stores of a registry. A thread of its own rather than a timeout on
// the GLib main context: the delay has to run whether or not a main loop is running (start-up,
// exit, tests), and the file write it triggers must never block the main thread.
class SaveTimer {
public:
    using Clock = std::chrono::steady_clock;

    explicit SaveTimer(std::chrono::milliseconds delay);
    // Stops the thread after the task it may be running; tasks still waiting are dropped.
    ~SaveTimer();
    SaveTimer(const SaveTimer&) = delete;
    SaveTimer& operator=(const SaveTimer&) = delete;

    // Starts the delay for `id`, or starts it afresh when it is already running; `task` replaces
    // the one waiting. The task runs on the timer's thread, with no lock of the timer held.
    void restart(std::uint64_t id, std::function<void()> task);
    void cancel(std::uint64_t id);
    bool pending(std::uint64_t id) const;

private:
    struct Entry {
        Clock::time_point due;
        std::function<void()> task;
    };
    void run();

    const std::chrono::milliseconds delay_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Entry> entries_;
    bool stopping_ = false;
    std::thread thread_;  // started with the first delay
};

}  // namespace zarn::store
