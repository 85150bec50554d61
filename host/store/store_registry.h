// The stores of this process, opened by file name relative to the application data directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/store/save_timer.h"
#include "host/store/store.h"
#include "host/util/result.h"

namespace zarn::store {

// The absolute file of the store `name`: the application data directory joined with `name`.
// `name` must be a single file name: a name with "/" (absolute or not), "", "." and ".." fail
// with "invalid store path: " + name; a missing home fails with the directory's text.
Result<std::string> resolveStorePath(std::string_view name);

class StoreRegistry {
public:
    explicit StoreRegistry(std::chrono::milliseconds saveDelay = kSaveDelay);
    StoreRegistry(const StoreRegistry&) = delete;
    StoreRegistry& operator=(const StoreRegistry&) = delete;

    // The store of `name`, read from its file the first time and the same object every later time.
    Result<std::shared_ptr<Store>> open(std::string_view name);
    // The store of `name` when it is already open, else nullptr; never reads a file.
    std::shared_ptr<Store> find(std::string_view name) const;
    std::shared_ptr<Store> findById(std::uint64_t id) const;

    // Receives the change notices of every store of this registry, opened before or after.
    void setChangeListener(StoreListener listener);

    // Writes every open store once more and returns when all are written; failures go unreported.
    void saveAll();

private:
    std::shared_ptr<Store> findByPath(const std::string& path) const;

    struct ListenerSlot {
        std::mutex mutex;
        StoreListener listener;
    };

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Store>> byPath_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<SaveTimer> timer_;
    std::shared_ptr<ListenerSlot> listener_ = std::make_shared<ListenerSlot>();
};

// The registry of the process. Never destroyed, so it stays usable while the process exits.
StoreRegistry& storeRegistry();

// At exit: writes every store opened in this run once more and waits for the writes.
void saveAllStores();

}  // namespace zarn::store
