/*
 * Keeps one JSON object in memory, backed by the file at path_ and guarded by one mutex. Each
 * change made under the lock calls changedLocked, which marks a delayed save as due and restarts
 * this store's entry in the shared SaveTimer. The timer later reaches runDelayedSave through a
 * weak pointer, so a store already destroyed is skipped. save and reload clear the mark and cancel
 * the entry. Listeners hear of each change only after the lock is released.
 */
#include "host/store/store.h"

#include "host/store/store_text.h"
#include "host/util/atomic_file.h"

namespace zarn::store {

using json = nlohmann::json;

// A missing or unreadable file is an empty store, like a broken one.
json readStoreFile(const std::string& path) {
    auto text = readWholeFile(path);
    return text ? parseStoreText(*text) : json::object();
}

Store::Store(std::string path, json contents, std::uint64_t id, std::weak_ptr<SaveTimer> timer, StoreListener listener)
    : path_(std::move(path)),
      id_(id),
      timer_(std::move(timer)),
      listener_(std::move(listener)),
      contents_(std::move(contents)) {}

std::shared_ptr<Store> Store::load(std::string path, std::uint64_t id, std::weak_ptr<SaveTimer> timer,
                                   StoreListener listener) {
    json contents = readStoreFile(path);
    return withContents(std::move(path), std::move(contents), id, std::move(timer), std::move(listener));
}

std::shared_ptr<Store> Store::withContents(std::string path, json contents, std::uint64_t id,
                                           std::weak_ptr<SaveTimer> timer, StoreListener listener) {
    // The store must be owned by a shared_ptr, because changedLocked takes weak_from_this, which
    // is empty for a Store owned by nothing.
    return std::shared_ptr<Store>(
        new Store(std::move(path), std::move(contents), id, std::move(timer), std::move(listener)));
}

std::optional<json> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = contents_.find(key);
    if (it == contents_.end()) return std::nullopt;
    return *it;
}

bool Store::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return contents_.contains(key);
}

std::vector<std::string> Store::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(contents_.size());
    // Keys come out sorted, since nlohmann::json keeps objects in a std::map; values() and
    // entries() follow the same order.
    for (const auto& [key, value] : contents_.items()) out.push_back(key);
    return out;
}

std::vector<json> Store::values() const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    out.reserve(contents_.size());
    for (const auto& [key, value] : contents_.items()) out.push_back(value);
    return out;
}

std::vector<std::pair<std::string, json>> Store::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, json>> out;
    out.reserve(contents_.size());
    for (const auto& [key, value] : contents_.items()) out.emplace_back(key, value);
    return out;
}

size_t Store::length() const {
    std::lock_guard lock(mutex_);
    return contents_.size();
}

void Store::set(const std::string& key, json value) {
    // The change is built first, with its own copy of value, because value is moved into the
    // contents next.
    StoreChange change{path_, id_, key, value, true};
    {
        std::lock_guard lock(mutex_);
        contents_[key] = std::move(value);
        changedLocked();
    }
    // Listeners run without the lock held, so a listener may call back into this store without
    // deadlocking on the non-recursive mutex.
    notify({std::move(change)});
}

bool Store::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        // Removing a missing key changes nothing, so no save is scheduled and no listener is told.
        if (contents_.erase(key) == 0) return false;
        changedLocked();
    }
    notify({StoreChange{path_, id_, key, nullptr, false}});
    return true;
}

void Store::clear() {
    std::vector<StoreChange> changes;
    {
        std::lock_guard lock(mutex_);
        // One removal change is made per key that was present. Clearing an empty store still
        // schedules a save but tells no one.
        for (const auto& [key, value] : contents_.items()) changes.push_back({path_, id_, key, nullptr, false});
        contents_ = json::object();
        changedLocked();
    }
    notify(changes);
}

void Store::reset() { clear(); }

void Store::reload() {
    // The file is read before the lock is taken. Unsaved changes are dropped, and the delayed save
    // that would have written them is called off. Listeners are not told.
    json fresh = readStoreFile(path_);
    std::lock_guard lock(mutex_);
    contents_ = std::move(fresh);
    delayedSaveDue_ = false;
    if (auto timer = timer_.lock()) timer->cancel(id_);
}

Result<void> Store::save() {
    std::lock_guard lock(mutex_);
    delayedSaveDue_ = false;
    // The pending delayed write is cancelled, so the same contents are not written a second time
    // after this immediate write.
    if (auto timer = timer_.lock()) timer->cancel(id_);
    return writeLocked();
}

std::uint64_t Store::fileWrites() const {
    std::lock_guard lock(mutex_);
    return fileWrites_;
}

void Store::changedLocked() {
    auto timer = timer_.lock();
    // Without a live timer nothing is scheduled; changes reach the file only through save.
    if (!timer) return;
    delayedSaveDue_ = true;
    // Called with mutex_ held, and the timer then takes its own lock. The timer thread never holds
    // its lock while running a task, which takes mutex_, so this lock order cannot deadlock.
    timer->restart(id_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runDelayedSave();
    });
}

void Store::runDelayedSave() {
    std::lock_guard lock(mutex_);
    // An explicit save or a reload may have come in while the timer was handing over.
    if (!delayedSaveDue_) return;
    delayedSaveDue_ = false;
    (void)writeLocked();  // nobody waits for a delayed save; its failure has no one to reach
}

Result<void> Store::writeLocked() {
    // The count includes failed writes, since it is raised before the write is tried.
    ++fileWrites_;
    return writeFileAtomically(path_, formatStoreText(contents_));
}

void Store::notify(const std::vector<StoreChange>& changes) const {
    if (!listener_) return;
    for (const auto& change : changes) listener_(change);
}

}  // namespace zarn::store
