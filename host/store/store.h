// One key-value store kept in memory and written whole to its JSON file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/store/save_timer.h"
#include "host/util/result.h"

namespace zarn::store {

// How long after a change, with no explicit save in between, the store writes itself.
inline constexpr std::chrono::milliseconds kSaveDelay{100};

// What a change did: the value is null and `exists` false when the key went away.
struct StoreChange {
    std::string path;
    std::uint64_t storeId = 0;
    std::string key;
    nlohmann::json value;
    bool exists = false;
};
using StoreListener = std::function<void(const StoreChange&)>;

// A store file's contents as an object: a missing, unreadable or broken file (parseStoreText rules),
// or one that is not a regular file, gives an empty object.
nlohmann::json readStoreFile(const std::string& path);

// All members are safe to call from any thread: one lock guards the contents and every write of
// the file, so two writes never overlap. save() writes the file on the calling thread; call it off
// the main thread. The listener runs on the thread that made the change, after the lock is released.
class Store : public std::enable_shared_from_this<Store> {
public:
    // Reads `path` once (parseStoreText rules: anything unusable gives an empty store). Changes
    // start or restart a delayed save on `timer` while it lives; without one, only save() writes.
    static std::shared_ptr<Store> load(std::string path, std::uint64_t id, std::weak_ptr<SaveTimer> timer = {},
                                       StoreListener listener = {});
    // The same with `contents` already read from `path` by readStoreFile.
    static std::shared_ptr<Store> withContents(std::string path, nlohmann::json contents, std::uint64_t id,
                                               std::weak_ptr<SaveTimer> timer = {}, StoreListener listener = {});

    const std::string& path() const { return path_; }
    std::uint64_t id() const { return id_; }

    // std::nullopt when the key is absent (a stored null is a value).
    std::optional<nlohmann::json> get(const std::string& key) const;
    bool has(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::vector<nlohmann::json> values() const;
    std::vector<std::pair<std::string, nlohmann::json>> entries() const;
    size_t length() const;

    void set(const std::string& key, nlohmann::json value);
    // True when the key existed.
    bool remove(const std::string& key);
    void clear();
    // A store has no defaults, so resetting empties it like clear().
    void reset();

    // Replaces the contents with what the file holds now (same rules as loading) and drops a
    // pending delayed save, since memory and file agree again.
    void reload();
    // Writes the whole store now and cancels a pending delayed save. The error is the OS text.
    Result<void> save();

    // How many times the file has been written (tried), by save() or by a delayed save.
    std::uint64_t fileWrites() const;

private:
    Store(std::string path, nlohmann::json contents, std::uint64_t id, std::weak_ptr<SaveTimer> timer,
          StoreListener listener);
    void changedLocked();
    void runDelayedSave();
    Result<void> writeLocked();
    void notify(const std::vector<StoreChange>& changes) const;

    const std::string path_;
    const std::uint64_t id_;
    const std::weak_ptr<SaveTimer> timer_;
    const StoreListener listener_;

    mutable std::mutex mutex_;
    nlohmann::json contents_;  // always an object
    bool delayedSaveDue_ = false;
    std::uint64_t fileWrites_ = 0;
};

}  // namespace zarn::store
