/*
 * Delays a task per id until that id has gone a whole delay without a restart. restart sets the
 * entry's due time and replaces its task, and the first restart starts one worker thread. run
 * sleeps until the earliest due entry, removes it, and runs its task with the mutex released, so a
 * task may call restart or cancel. The destructor stops the loop, drops waiting entries and joins
 * the thread.
 */
#include "host/store/save_timer.h"

#include <algorithm>

namespace zarn::store {

SaveTimer::SaveTimer(std::chrono::milliseconds delay) : delay_(delay) {}

SaveTimer::~SaveTimer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        entries_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SaveTimer::restart(std::uint64_t id, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Once destruction has begun, no entry is added and no thread is started.
        if (stopping_) return;
        // With a 500 ms delay, restarts at 0 ms and 300 ms leave one entry due at 800 ms, so its
        // latest task runs once.
        entries_[id] = Entry{Clock::now() + delay_, std::move(task)};
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void SaveTimer::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

bool SaveTimer::pending(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return entries_.count(id) != 0;
}

void SaveTimer::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (entries_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // Finds the earliest due time by a linear scan, because entries are keyed by id rather
        // than by time.
        auto next = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
        if (const Clock::time_point due = next->second.due; Clock::now() < due) {
            wake_.wait_until(lock, due);  // a copy: the entry may go while the lock is released
            continue;                     // woken early: the entries may have changed
        }
        std::function<void()> task = std::move(next->second.task);
        entries_.erase(next);
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace zarn::store
