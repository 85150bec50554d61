// The threads that run exchanges. Every exchange in flight has a thread of its own, with no upper
// limit: a worker stays busy while its body waits for the reader, so a bounded pool could starve
// the sends of a document that reads bodies only after all heads have arrived. A thread whose
// exchange has ended waits a while for the next one instead of exiting, so a request does not pay
// for starting a thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zarn::http::detail {

class ExchangeThreads {
public:
    explicit ExchangeThreads(std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    ~ExchangeThreads();
    ExchangeThreads(const ExchangeThreads&) = delete;
    ExchangeThreads& operator=(const ExchangeThreads&) = delete;

    // Starts `task` at once on an idle thread or a new one. False once closed.
    bool run(std::function<void()> task);

    // Takes no more tasks, lets the running ones finish and joins every thread.
    void close();

private:
    struct Thread {
        std::thread thread;
        bool exited = false;
    };

    void serve(Thread* self);
    void joinExitedLocked();

    const std::chrono::milliseconds idleLimit_;
    std::mutex mutex_;  // guards the members below
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::size_t idle_ = 0;
    bool closed_ = false;
    std::list<Thread> threads_;
};

}  // namespace zarn::http::detail
