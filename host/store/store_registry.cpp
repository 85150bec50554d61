#include "host/store/store_registry.h"

#include <vector>

#include "host/util/app_dirs.h"

namespace zarn::store {

namespace {

// A store is one file directly in the data directory: a name with "/" could reach other
// programs' files there (WebKit keeps its own storage under the same directory).
bool isSingleFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::string> resolveStorePath(std::string_view name) {
    if (!isSingleFileName(name)) return fail("invalid store path: " + std::string(name));
    auto dir = appDataDirectory();
    if (!dir) return dir.error();
    return *dir + "/" + std::string(name);
}

StoreRegistry::StoreRegistry(std::chrono::milliseconds saveDelay) : timer_(std::make_shared<SaveTimer>(saveDelay)) {}

Result<std::shared_ptr<Store>> StoreRegistry::open(std::string_view name) {
    auto path = resolveStorePath(name);
    if (!path) return path.error();
    if (auto open = findByPath(*path)) return open;
    // Read without the registry's lock: a slow file must hold up neither the other stores nor
    // the save at exit.
    nlohmann::json contents = readStoreFile(*path);
    std::lock_guard lock(mutex_);
    // Another call may have opened the same file meanwhile; its store stays the only one.
    if (auto it = byPath_.find(*path); it != byPath_.end()) return it->second;
    StoreListener forward = [slot = listener_](const StoreChange& change) {
        StoreListener current;
        {
            std::lock_guard lock(slot->mutex);
            current = slot->listener;
        }
        if (current) current(change);
    };
    auto store = Store::withContents(*path, std::move(contents), nextId_++, timer_, std::move(forward));
    byPath_.emplace(*path, store);
    return store;
}

std::shared_ptr<Store> StoreRegistry::find(std::string_view name) const {
    auto path = resolveStorePath(name);
    return path ? findByPath(*path) : nullptr;
}

std::shared_ptr<Store> StoreRegistry::findByPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = byPath_.find(path);
    return it == byPath_.end() ? nullptr : it->second;
}

std::shared_ptr<Store> StoreRegistry::findById(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [path, store] : byPath_)
        if (store->id() == id) return store;
    return nullptr;
}

void StoreRegistry::setChangeListener(StoreListener listener) {
    std::lock_guard lock(listener_->mutex);
    listener_->listener = std::move(listener);
}

void StoreRegistry::saveAll() {
    std::vector<std::shared_ptr<Store>> stores;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, store] : byPath_) stores.push_back(store);
    }
    for (const auto& store : stores) (void)store->save();
}

StoreRegistry& storeRegistry() {
    static StoreRegistry* registry = new StoreRegistry();
    return *registry;
}

void saveAllStores() { storeRegistry().saveAll(); }

}  // namespace zarn::store
