#include "host/http/exchange_threads.h"

#include <vector>

namespace zarn::http::detail {

ExchangeThreads::ExchangeThreads(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

ExchangeThreads::~ExchangeThreads() { close(); }

bool ExchangeThreads::run(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    joinExitedLocked();
    tasks_.push_back(std::move(task));
    // Every waiting task needs a thread of its own, or it could wait behind a body nobody reads.
    if (idle_ >= tasks_.size()) {
        wake_.notify_one();
    } else {
        Thread& thread = threads_.emplace_back();
        thread.thread = std::thread([this, self = &thread] { serve(self); });
    }
    return true;
}

void ExchangeThreads::serve(Thread* self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            if (closed_) break;
            ++idle_;
            bool woken = wake_.wait_for(lock, idleLimit_, [this] { return closed_ || !tasks_.empty(); });
            --idle_;
            if (!woken) break;
            continue;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what the task held goes before the thread counts as idle
        lock.lock();
    }
    self->exited = true;
}

void ExchangeThreads::joinExitedLocked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (!it->exited) {
            ++it;
            continue;
        }
        it->thread.join();  // it has left serve(); only its return remains
        it = threads_.erase(it);
    }
}

void ExchangeThreads::close() {
    std::list<Thread> threads;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake_.notify_all();
        threads = std::move(threads_);
    }
    for (Thread& thread : threads) thread.thread.join();
}

}  // namespace zarn::http::detail
