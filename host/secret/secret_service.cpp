#include "host/secret/secret_service.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/secret/keyring_watch.h"
#include "host/util/gobject_ptr.h"

namespace zarn::secret {

namespace {

struct HashTableUnref {
    void operator()(GHashTable* t) const {
        if (t) g_hash_table_unref(t);
    }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// Attribute tables own their strings so they stay valid for the whole operation.
HashTablePtr attributeTable(const std::string& endpoint, const std::string& keyId) {
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("endpoint"), g_strdup(endpoint.c_str()));
    g_hash_table_insert(table.get(), g_strdup("keyId"), g_strdup(keyId.c_str()));
    return table;
}

// No attributes: with the schema this matches every item of the client and nothing else.
HashTablePtr everyItemOfTheClient() { return HashTablePtr(g_hash_table_new(g_str_hash, g_str_equal)); }

Error errorOf(const GErrorPtr& error) {
    return fail(error && error->message ? error->message : "secret service error");
}

// libsecret takes C strings, which would end such a text at its first NUL: the keyring would store
// or look up something other than what was asked for.
using NamedText = std::pair<const char*, const std::string*>;
std::optional<Error> refuseCutShortText(std::initializer_list<NamedText> args) {
    for (const auto& [name, text] : args) {
        if (text->find('\0') != std::string::npos)
            return fail(std::string("invalid args: `") + name + "` must not contain a NUL character");
    }
    return std::nullopt;
}

// Every operation has a cancellable of its own, and one answer: libsecret's, or the keyring watch's
// when the keyring leaves the bus first. libsecret would then never answer, and what it holds for
// the operation stays with it; the cancel keeps any later step from asking a keyring the bus might
// start anew (a prompt nobody is waiting for), and a late answer is dropped.
using CancellablePtr = GObjectPtr<GCancellable>;

CancellablePtr newCancellable() { return CancellablePtr(g_cancellable_new()); }

template <class Value>
std::function<void(Value)> answeredOnce(std::function<void(Value)> done, GCancellable* cancellable) {
    struct Pending {
        std::function<void(Value)> done;
        CancellablePtr cancellable;
        std::uint64_t watch = 0;
    };
    auto pending =
        std::make_shared<Pending>(Pending{std::move(done), CancellablePtr(G_CANCELLABLE(g_object_ref(cancellable)))});
    pending->watch = whenTheKeyringEnds([pending] {
        g_cancellable_cancel(pending->cancellable.get());
        if (auto tell = std::exchange(pending->done, nullptr)) tell(Value(fail(kServiceEndedText)));
    });
    return [pending](Value value) {
        forgetKeyringEnd(pending->watch);
        if (auto tell = std::exchange(pending->done, nullptr)) tell(std::move(value));
    };
}

using PendingAnswer = std::function<void()>;

gboolean giveAnswer(gpointer data) {
    (*static_cast<PendingAnswer*>(data))();
    return G_SOURCE_REMOVE;
}

void dropAnswer(gpointer data) { delete static_cast<PendingAnswer*>(data); }

// Answers a call that never reached the keyring the way the keyring's answers come: later, from
// the calling thread's main context.
template <class Callback, class Value>
void answerSoon(Callback done, Value value) {
    auto* answer =
        new PendingAnswer([done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); });
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_callback(source, giveAnswer, answer, dropAnswer);
    g_source_attach(source, g_main_context_get_thread_default());
}

// A secret in memory, overwritten before the memory is given back.
struct WipedText {
    std::string text;
    ~WipedText() {
        if (!text.empty()) explicit_bzero(text.data(), text.size());
    }
};

// The client's items in the keyring, found with the unlock (and its prompt) asked for. Each is a
// SecretItem, or an item of libsecret's local file store (in a sandbox), which is none.
using ItemList = std::vector<GObjectPtr<GObject>>;
using FoundCallback = std::function<void(Result<ItemList>)>;

HashTablePtr attributesOf(GObject* item) {
    if (SECRET_IS_ITEM(item)) return HashTablePtr(secret_item_get_attributes(SECRET_ITEM(item)));
    return HashTablePtr(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item)));
}

// Whether an item the search returned is the client's own. A Secret Service matches the schema
// itself, but libsecret's file store keeps no schema name and answers a search with a schema and
// no attributes with every item it holds, other programs' included; those must never be touched.
bool isTheClientsItem(GObject* item) {
    HashTablePtr attributes = attributesOf(item);
    const auto* schema = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "xdg:schema"));
    return (!schema || g_strcmp0(schema, kSchemaName) == 0) && g_hash_table_contains(attributes.get(), "endpoint") &&
           g_hash_table_contains(attributes.get(), "keyId");
}

void onFound(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FoundCallback> found(static_cast<FoundCallback*>(data));
    GError* raw = nullptr;
    GList* items = secret_password_search_finish(result, &raw);
    GErrorPtr error(raw);
    if (error) return (*found)(errorOf(error));
    ItemList list;
    for (GList* at = items; at; at = at->next) {
        GObjectPtr<GObject> item(G_OBJECT(at->data));  // takes the list's reference
        if (isTheClientsItem(item.get())) list.push_back(std::move(item));
    }
    g_list_free(items);
    (*found)(std::move(list));
}

// `withSecrets` loads each SecretItem's secret too (secret_item_get_secret).
void findEveryItemOfTheClient(GCancellable* cancellable, bool withSecrets, FoundCallback found) {
    HashTablePtr everyItem = everyItemOfTheClient();
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (withSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    secret_password_searchv(clientSchema(), everyItem.get(), static_cast<SecretSearchFlags>(flags), cancellable,
                            onFound, new FoundCallback(std::move(found)));
}

bool sameAttribute(GHashTable* a, GHashTable* b, const char* name) {
    return g_strcmp0(static_cast<const char*>(g_hash_table_lookup(a, name)),
                     static_cast<const char*>(g_hash_table_lookup(b, name))) == 0;
}

// Deleting items one by one. libsecret's own clear passes over items of a locked collection and
// still reports success, so a sign-out would leave the secret in the keyring; an item that stays
// locked fails its deletion here, and the caller hears of it.
struct Deletion {
    DoneCallback done;
    int pending = 0;
    std::optional<Error> failure;
};

// One deletion has answered: the first failure is kept, and the last answer finishes the run.
void deletionAnswered(Deletion* run, GError* raw) {
    GErrorPtr error(raw);
    if (error && !run->failure) run->failure = errorOf(error);
    if (--run->pending > 0) return;
    std::unique_ptr<Deletion> owned(run);
    if (owned->failure)
        owned->done(*owned->failure);
    else
        owned->done(Result<void>());
}

void onItemDeleted(GObject* item, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    secret_item_delete_finish(SECRET_ITEM(item), result, &raw);
    deletionAnswered(static_cast<Deletion*>(data), raw);
}

void onFileItemCleared(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    secret_password_clear_finish(result, &raw);
    deletionAnswered(static_cast<Deletion*>(data), raw);
}

void deleteItems(const ItemList& items, GCancellable* cancellable, DoneCallback done) {
    auto* run = new Deletion{std::move(done), 1, std::nullopt};  // held until every deletion has started
    for (const auto& item : items) {
        ++run->pending;
        if (SECRET_IS_ITEM(item.get())) {
            secret_item_delete(SECRET_ITEM(item.get()), cancellable, onItemDeleted, run);
        } else {
            // An item of the file store cannot be deleted by itself; its own attributes (the schema
            // name among them, hence no schema given) name it and any twin, and that store has
            // nothing to lock.
            HashTablePtr attributes = attributesOf(item.get());
            secret_password_clearv(nullptr, attributes.get(), cancellable, onFileItemCleared, run);
        }
    }
    deletionAnswered(run, nullptr);  // every deletion has started
}

struct StoreOperation {
    CancellablePtr cancellable;
    HashTablePtr attributes;
    std::string label;
    WipedText secret;
    DoneCallback done;
};

bool holdsTheSecret(SecretValue* value, const WipedText& secret) {
    if (!value) return false;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    return length == secret.text.size() && std::memcmp(bytes, secret.text.data(), length) == 0;
}

bool sameKey(GObject* item, GHashTable* attributes) {
    HashTablePtr held = attributesOf(item);
    return sameAttribute(held.get(), attributes, "endpoint") && sameAttribute(held.get(), attributes, "keyId");
}

// The new item is what counts: one item of this key that holds exactly the secret (an item of
// libsecret's file store, which replaces by attributes alone, is taken as it is). Every other item
// of the client goes: other keys', and a stale twin of this key in another collection, which a
// look-up might otherwise find first. Their deletion no longer decides the answer: the secret is
// stored, and an earlier item that stayed locked was refused before anything changed.
void onStoreVerified(std::unique_ptr<StoreOperation> op, Result<ItemList> found) {
    if (!found) return op->done(found.error());
    ItemList others;
    bool kept = false;
    for (auto& item : found.value()) {
        bool isNew = false;
        if (!kept && sameKey(item.get(), op->attributes.get())) {
            if (SECRET_IS_ITEM(item.get())) {
                g_autoptr(SecretValue) value = secret_item_get_secret(SECRET_ITEM(item.get()));
                isNew = holdsTheSecret(value, op->secret);
            } else {
                isNew = true;
            }
        }
        if (isNew)
            kept = true;
        else
            others.push_back(std::move(item));
    }
    if (!kept) return op->done(fail(kNotStoredText));
    deleteItems(others, op->cancellable.get(), [done = std::move(op->done)](Result<void>) { done(Result<void>()); });
}

// Success from the store is no proof: a Secret Service whose creation prompt is dismissed answers
// with no item and libsecret still reports success. Only the item read back counts.
void onStored(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StoreOperation> op(static_cast<StoreOperation*>(data));
    GError* raw = nullptr;
    secret_password_store_finish(result, &raw);
    GErrorPtr error(raw);
    if (error) return op->done(errorOf(error));
    StoreOperation* next = op.release();
    findEveryItemOfTheClient(next->cancellable.get(), /*withSecrets=*/true, [next](Result<ItemList> found) {
        onStoreVerified(std::unique_ptr<StoreOperation>(next), std::move(found));
    });
}

// The new item is made (an item of the same key in the default collection is replaced) before the
// others go: were they deleted first, a store that then failed would have lost the earlier secret,
// perhaps the subscriber's only copy. A store is refused, with nothing changed, while an earlier
// item stays locked, since it could not be deleted afterwards.
void storeAfterFinding(std::unique_ptr<StoreOperation> op, Result<ItemList> found) {
    if (!found) return op->done(found.error());
    for (const auto& item : found.value()) {
        if (SECRET_IS_ITEM(item.get()) && secret_item_get_locked(SECRET_ITEM(item.get())))
            return op->done(fail(kEarlierItemLockedText));
    }
    StoreOperation* next = op.release();
    secret_password_storev(clientSchema(), next->attributes.get(), SECRET_COLLECTION_DEFAULT, next->label.c_str(),
                           next->secret.text.c_str(), next->cancellable.get(), onStored, next);
}

struct LookupOperation {
    CancellablePtr cancellable;
    HashTablePtr attributes;
    LookupCallback done;
};

void onLookedUp(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LookupOperation> op(static_cast<LookupOperation*>(data));
    GError* raw = nullptr;
    gchar* password = secret_password_lookup_finish(result, &raw);
    GErrorPtr error(raw);
    if (error) {
        secret_password_free(password);
        op->done(errorOf(error));
        return;
    }
    if (!password) {
        op->done(std::optional<std::string>());
        return;
    }
    std::optional<std::string> found(password);
    secret_password_free(password);  // wipes the library's copy
    op->done(std::move(found));
}

}  // namespace

const SecretSchema* clientSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"endpoint", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"keyId", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;  // attributes[2] stays zero: the end of the list
    }();
    return &schema;
}

void storeSecret(const std::string& endpoint, const std::string& keyId, const std::string& secret, DoneCallback done) {
    if (auto refused = refuseCutShortText({{"endpoint", &endpoint}, {"keyId", &keyId}, {"secret", &secret}}))
        return answerSoon(std::move(done), Result<void>(*refused));
    CancellablePtr cancellable = newCancellable();
    auto answer = answeredOnce(std::move(done), cancellable.get());
    auto* op = new StoreOperation{std::move(cancellable), attributeTable(endpoint, keyId),
                                  "Zarn subscription key (" + keyId + ")", WipedText{secret}, std::move(answer)};
    // The search answers exactly once, and hands the operation on with its answer.
    findEveryItemOfTheClient(op->cancellable.get(), /*withSecrets=*/false, [op](Result<ItemList> found) {
        storeAfterFinding(std::unique_ptr<StoreOperation>(op), std::move(found));
    });
}

void lookupSecret(const std::string& endpoint, const std::string& keyId, LookupCallback done) {
    if (auto refused = refuseCutShortText({{"endpoint", &endpoint}, {"keyId", &keyId}}))
        return answerSoon(std::move(done), Result<std::optional<std::string>>(*refused));
    CancellablePtr cancellable = newCancellable();
    auto answer = answeredOnce(std::move(done), cancellable.get());
    auto* op = new LookupOperation{std::move(cancellable), attributeTable(endpoint, keyId), std::move(answer)};
    secret_password_lookupv(clientSchema(), op->attributes.get(), op->cancellable.get(), onLookedUp, op);
}

void clearSecrets(DoneCallback done) {
    CancellablePtr cancellable = newCancellable();
    // The answer holds a reference to the cancellable for as long as the operation runs.
    auto answer = answeredOnce(std::move(done), cancellable.get());
    findEveryItemOfTheClient(cancellable.get(), /*withSecrets=*/false,
                             [cancellable = cancellable.get(), answer](Result<ItemList> found) {
        if (!found) return answer(found.error());
        deleteItems(found.value(), cancellable, answer);
    });
}

}  // namespace zarn::secret
