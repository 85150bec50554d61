#include "host/secret/secret_service.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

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

// The one answer of an operation: libsecret's, or the keyring watch's when the keyring leaves the
// bus first. libsecret would then never answer, and what it holds for the operation stays with it.
template <class Value>
std::function<void(Value)> answeredOnce(std::function<void(Value)> done) {
    struct Pending {
        std::function<void(Value)> done;
        std::uint64_t watch = 0;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(done)});
    pending->watch = whenTheKeyringEnds([pending] {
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

// Deleting every item of the client. libsecret's own clear passes over items of a locked
// collection and still reports success, so a sign-out would leave the secret in the keyring, and
// a store would leave the old key's item beside the new one once its prompt had unlocked the
// collection. The items are found with the unlock (and its prompt) asked for, and each is deleted
// by itself: an item that stays locked fails the deletion, and the caller hears of it.
struct DeleteAll {
    DoneCallback done;
    int pending = 0;
    std::optional<Error> failure;
};

void finishDeleteAll(DeleteAll* run) {
    std::unique_ptr<DeleteAll> owned(run);
    if (owned->failure)
        owned->done(*owned->failure);
    else
        owned->done(Result<void>());
}

// One deletion has answered: the first failure is kept, and the last answer finishes the run.
void deletionAnswered(DeleteAll* run, GError* raw) {
    GErrorPtr error(raw);
    if (error && !run->failure) run->failure = errorOf(error);
    if (--run->pending == 0) finishDeleteAll(run);
}

void onItemDeleted(GObject* item, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    secret_item_delete_finish(SECRET_ITEM(item), result, &raw);
    deletionAnswered(static_cast<DeleteAll*>(data), raw);
}

void onOthersCleared(GObject*, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    secret_password_clear_finish(result, &raw);
    deletionAnswered(static_cast<DeleteAll*>(data), raw);
}

void onFoundToDelete(GObject*, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<DeleteAll*>(data);
    GError* raw = nullptr;
    GList* items = secret_password_search_finish(result, &raw);
    GErrorPtr error(raw);
    if (error) {
        run->failure = errorOf(error);
        return finishDeleteAll(run);
    }
    run->pending = 1;  // held until every deletion has started
    bool others = false;
    for (GList* at = items; at; at = at->next) {
        if (!SECRET_IS_ITEM(at->data)) {
            others = true;
            continue;
        }
        ++run->pending;
        secret_item_delete(SECRET_ITEM(at->data), nullptr, onItemDeleted, run);
    }
    g_list_free_full(items, g_object_unref);
    // Items of libsecret's local file store (in a sandbox) are no Secret Service items; its own
    // clear deletes those, and they have no collection to be locked.
    if (others) {
        ++run->pending;
        HashTablePtr everyItem = everyItemOfTheClient();
        secret_password_clearv(clientSchema(), everyItem.get(), nullptr, onOthersCleared, run);
    }
    deletionAnswered(run, nullptr);  // every deletion has started
}

void deleteEveryItemOfTheClient(DoneCallback done) {
    HashTablePtr everyItem = everyItemOfTheClient();
    secret_password_searchv(clientSchema(), everyItem.get(),
                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
                            onFoundToDelete, new DeleteAll{std::move(done), 0, std::nullopt});
}

struct StoreOperation {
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

// The item is read back in place and compared there, so no further copy of the secret is made.
void onStoreVerified(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StoreOperation> op(static_cast<StoreOperation*>(data));
    GError* raw = nullptr;
    g_autoptr(SecretValue) value = secret_password_lookup_binary_finish(result, &raw);
    GErrorPtr error(raw);
    if (error)
        op->done(errorOf(error));
    else if (!holdsTheSecret(value, op->secret))
        op->done(fail(kNotStoredText));
    else
        op->done(Result<void>());
}

// Success from the store is no proof: a Secret Service whose creation prompt is dismissed answers
// with no item and libsecret still reports success. Only the item read back counts.
void onStored(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StoreOperation> op(static_cast<StoreOperation*>(data));
    GError* raw = nullptr;
    secret_password_store_finish(result, &raw);
    GErrorPtr error(raw);
    if (error) {
        op->done(errorOf(error));
        return;
    }
    StoreOperation* next = op.release();
    secret_password_lookupv(clientSchema(), next->attributes.get(), nullptr, onStoreVerified, next);
}

void storeAfterDeleting(std::unique_ptr<StoreOperation> op, Result<void> deleted) {
    if (!deleted) return op->done(deleted.error());
    StoreOperation* next = op.release();
    secret_password_storev(clientSchema(), next->attributes.get(), SECRET_COLLECTION_DEFAULT, next->label.c_str(),
                           next->secret.text.c_str(), nullptr, onStored, next);
}

struct LookupOperation {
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
    auto* op = new StoreOperation{attributeTable(endpoint, keyId), "Zarn subscription key (" + keyId + ")",
                                  WipedText{secret}, answeredOnce(std::move(done))};
    // The deletion answers exactly once, and hands the operation on with its answer.
    deleteEveryItemOfTheClient(
        [op](Result<void> deleted) { storeAfterDeleting(std::unique_ptr<StoreOperation>(op), std::move(deleted)); });
}

void lookupSecret(const std::string& endpoint, const std::string& keyId, LookupCallback done) {
    if (auto refused = refuseCutShortText({{"endpoint", &endpoint}, {"keyId", &keyId}}))
        return answerSoon(std::move(done), Result<std::optional<std::string>>(*refused));
    auto* op = new LookupOperation{attributeTable(endpoint, keyId), answeredOnce(std::move(done))};
    secret_password_lookupv(clientSchema(), op->attributes.get(), nullptr, onLookedUp, op);
}

void clearSecrets(DoneCallback done) { deleteEveryItemOfTheClient(answeredOnce(std::move(done))); }

}  // namespace zarn::secret
