/*
 * Exposes the store service to documents over the bridge: each operation reaches a Store through a
 * numbered handle resource, and store.load and store.getStore create those handles. Operations
 * that touch only memory run directly through storeOperation, while load, reload and save do their
 * file work through runOnWorker and reply from its completion callback. Handles hold shared
 * pointers, so a store stays alive while any handle names it, and the registry gives every handle
 * of one file the same Store.
 */
#include "host/store/store_operations.h"

#include "host/store/store_registry.h"
#include "host/util/worker.h"

namespace zarn {

namespace {

using nlohmann::json;
using store::Store;

// The kind under which every store handle is added and looked up.
constexpr const char* kStoreKind = "store";

// A document's handle on a store; several handles (or documents) may share one store.
struct StoreHandle {
    std::shared_ptr<Store> store;
};

void answer(Reply& reply, Result<void> result) {
    if (result)
        reply(json());
    else
        reply(result.error());
}

// A rid that handleArg rejects gives its error, and an unknown rid gives a text such as "store
// handle 7 is not open" for rid 7.
Result<std::shared_ptr<Store>> storeArg(const Bridge& bridge, const json& args) {
    auto rid = handleArg(args, "rid");
    if (!rid) return rid.error();
    auto handle = findResource<StoreHandle>(bridge.resources, *rid, kStoreKind);
    if (!handle) return fail("store handle " + std::to_string(*rid) + " is not open");
    return handle->store;
}

// Registers one operation that works on an open store on the main thread.
template <class Body>
void storeOperation(Bridge& bridge, const char* key, Body body) {
    // The body gets a plain reference, which stays valid because the shared pointer from storeArg
    // lives until reply returns; an error result from the body goes to reply unchanged.
    registerOperation(bridge, key, [&bridge, body](const json& args, const CallContext&, Reply reply) {
        auto store = storeArg(bridge, args);
        if (!store) return reply(store.error());
        reply(body(**store, args));
    });
}

// This is the shared start of every operation keyed by "key": a key that stringArg rejects becomes
// the reply error, and body is then never called.
Result<json> withKey(const json& args, const std::function<json(const std::string&)>& body) {
    auto key = stringArg(args, "key");
    if (!key) return key.error();
    return body(*key);
}

}  // namespace

void registerStoreService(Bridge& bridge) {
    // Opening reads the file, so it runs on the worker pool; the handle is made on the main thread.
    registerOperation(bridge, "store.load", [&bridge](const json& args, const CallContext&, Reply reply) {
        auto path = stringArg(args, "path");
        if (!path) return reply(path.error());
        // Loading the same name twice gives two handles on one Store, because the registry returns
        // the store that is already open.
        runOnWorker<Result<std::shared_ptr<Store>>>([name = *path] { return store::storeRegistry().open(name); },
                                                    [&bridge, reply](Result<std::shared_ptr<Store>> opened) mutable {
            if (!opened) return reply(opened.error());
            auto handle = std::make_shared<StoreHandle>(StoreHandle{std::move(opened.value())});
            reply(json(addResource(bridge.resources, kStoreKind, handle)));
        });
    });
    registerOperation(bridge, "store.getStore", [&bridge](const json& args, const CallContext&, Reply reply) {
        auto path = stringArg(args, "path");
        if (!path) return reply(path.error());
        // Resolving first turns an invalid name into an error reply, while a valid name that is
        // not open replies null; find never reads the file.
        auto resolved = store::resolveStorePath(*path);
        if (!resolved) return reply(resolved.error());
        auto open = store::storeRegistry().find(*path);
        if (!open) return reply(json());
        reply(json(addResource(bridge.resources, kStoreKind, std::make_shared<StoreHandle>(StoreHandle{open}))));
    });

    storeOperation(bridge, "store.get", [](Store& s, const json& args) {
        return withKey(args, [&](const std::string& key) {
            auto value = s.get(key);
            // The pair tells a stored null, [null, true], apart from an absent key, [null, false].
            return value ? json::array({*value, true}) : json::array({nullptr, false});
        });
    });
    storeOperation(bridge, "store.set", [](Store& s, const json& args) -> Result<json> {
        auto key = stringArg(args, "key");
        if (!key) return key.error();
        auto value = args.find("value");
        // A call without "value" stores null, so the key then exists with a null value.
        s.set(*key, value == args.end() ? json() : *value);
        return json();
    });
    storeOperation(bridge, "store.has", [](Store& s, const json& args) {
        return withKey(args, [&](const std::string& key) { return json(s.has(key)); });
    });
    storeOperation(bridge, "store.delete", [](Store& s, const json& args) {
        return withKey(args, [&](const std::string& key) { return json(s.remove(key)); });
    });
    storeOperation(bridge, "store.clear", [](Store& s, const json&) -> Result<json> {
        s.clear();
        return json();
    });
    storeOperation(bridge, "store.reset", [](Store& s, const json&) -> Result<json> {
        s.reset();
        return json();
    });
    storeOperation(bridge, "store.keys", [](Store& s, const json&) -> Result<json> { return json(s.keys()); });
    storeOperation(bridge, "store.values", [](Store& s, const json&) -> Result<json> { return json(s.values()); });
    storeOperation(bridge, "store.entries", [](Store& s, const json&) -> Result<json> {
        json entries = json::array();
        for (auto& [key, value] : s.entries()) entries.push_back(json::array({key, value}));
        return entries;
    });
    storeOperation(bridge, "store.length", [](Store& s, const json&) -> Result<json> { return json(s.length()); });

    // Reading and writing the file wait on the disk: worker pool.
    for (const char* key : {"store.reload", "store.save"}) {
        // The key picks the body: store.save replies with the OS error text from save() when it
        // fails, and store.reload always replies null.
        const bool save = std::string_view(key) == "store.save";
        registerOperation(bridge, key, [&bridge, save](const json& args, const CallContext&, Reply reply) {
            auto store = storeArg(bridge, args);
            if (!store) return reply(store.error());
            runOnWorker<Result<void>>(
                [s = *store, save]() -> Result<void> {
                    if (save) return s->save();
                    s->reload();
                    return {};
                },
                [reply](Result<void> result) mutable { answer(reply, std::move(result)); });
        });
    }
}

}  // namespace zarn
