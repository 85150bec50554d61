// Handles that services hand to the document (requests, response bodies, stores). The table owns
// them; closing a handle, or the document going away, releases the object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zarn {

struct ResourceSlot {
    std::string kind;  // e.g. "http.request"; a handle is only ever used as its own kind
    std::shared_ptr<void> object;
};

struct ResourceTable {
    std::map<uint32_t, ResourceSlot> slots;
    uint32_t nextId = 1;
};

uint32_t addResource(ResourceTable& table, std::string kind, std::shared_ptr<void> object);

template <class T>
std::shared_ptr<T> findResource(const ResourceTable& table, uint32_t id, const std::string& kind) {
    auto it = table.slots.find(id);
    if (it == table.slots.end() || it->second.kind != kind) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
}

// True when the handle existed.
bool closeResource(ResourceTable& table, uint32_t id);
void closeAllResources(ResourceTable& table);

}  // namespace zarn
