// Runs blocking work on GLib's worker pool and hands the result back on the calling thread's
// main context (the main thread for every bridge call).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <utility>

namespace zarn {

template <class T>
void runOnWorker(std::function<T()> work, std::function<void(T)> done) {
    struct Job {
        std::function<T()> work;
        std::function<void(T)> done;
        std::optional<T> result;
    };
    auto* job = new Job{std::move(work), std::move(done), std::nullopt};
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
        auto* job = static_cast<Job*>(data);
        job->done(std::move(*job->result));
        delete job;
        },
        job);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
        auto* job = static_cast<Job*>(data);
        job->result.emplace(job->work());
    });
    g_object_unref(task);
}

}  // namespace zarn
