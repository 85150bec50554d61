#include "host/bridge/resources.h"

namespace zarn {

uint32_t addResource(ResourceTable& table, std::string kind, std::shared_ptr<void> object) {
    uint32_t id = table.nextId++;
    if (table.nextId == 0) table.nextId = 1;
    table.slots[id] = ResourceSlot{std::move(kind), std::move(object)};
    return id;
}

bool closeResource(ResourceTable& table, uint32_t id) {
    auto node = table.slots.extract(id);
    return !node.empty();  // the object is released here, outside the map
}

void closeAllResources(ResourceTable& table) {
    auto slots = std::move(table.slots);
    table.slots.clear();
    // `slots` goes out of scope last, after the table is consistent again.
}

}  // namespace zarn
