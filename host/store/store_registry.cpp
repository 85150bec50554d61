#include "host/store/store_registry.h"

#include <optional>
#include <vector>

#include "host/util/app_dirs.h"

namespace zarn::store {

namespace {

// The name with "." and empty segments dropped, or nothing when it is not a safe relative name.
std::optional<std::string> normalisedRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out;
    std::string_view last;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view segment = name.substr(start, slash - start);
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") {
            if (!out.empty()) out += '/';
            out += segment;
        }
        last = segment;
        start = slash + 1;
    }
    // "", "." or a trailing "/" name a directory, not a file.
    if (out.empty() || last.empty() || last == ".") return std::nullopt;
    return out;
}

}  // namespace

Result<std::string> resolveStorePath(std::string_view name) {
    auto relative = normalisedRelativeName(name);
    if (!relative) return fail("invalid store path: " + std::string(name));
    auto dir = appDataDirectory();
    if (!dir) return dir.error();
    return *dir + "/" + *relative;
}

StoreRegistry::StoreRegistry(std::chrono::milliseconds saveDelay)
    : timer_(std::make_shared<SaveTimer>(saveDelay)) {}

Result<std::shared_ptr<Store>> StoreRegistry::open(std::string_view name) {
    auto path = resolveStorePath(name);
    if (!path) return path.error();
    std::lock_guard lock(mutex_);
    if (auto it = byPath_.find(*path); it != byPath_.end()) return it->second;
    StoreListener forward = [slot = listener_](const StoreChange& change) {
        StoreListener current;
        {
            std::lock_guard lock(slot->mutex);
            current = slot->listener;
        }
        if (current) current(change);
    };
    auto store = Store::load(*path, nextId_++, timer_, std::move(forward));
    byPath_.emplace(*path, store);
    return store;
}

std::shared_ptr<Store> StoreRegistry::find(std::string_view name) const {
    auto path = resolveStorePath(name);
    if (!path) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = byPath_.find(*path);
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
