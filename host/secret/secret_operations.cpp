/*
 * Puts the keyring calls on the bridge as three operations: secret.storeSecret,
 * secret.lookupSecret and secret.clearSecrets. Each handler reads its string arguments and answers
 * at once with the first argument error. Otherwise it hands the reply on to the asynchronous
 * secret call, which answers later with JSON.
 */
#include "host/secret/secret_operations.h"

#include "host/secret/secret_service.h"

namespace zarn {

namespace {

using nlohmann::json;

// Success answers with a null JSON value and failure with the error itself, so a store and a clear
// reply in the same shape.
secret::DoneCallback answerDone(Reply reply) {
    return [reply](Result<void> result) {
        if (result)
            reply(json());
        else
            reply(result.error());
    };
}

}  // namespace

void registerSecretService(Bridge& bridge) {
    registerOperation(bridge, "secret.storeSecret", [](const json& args, const CallContext&, Reply reply) {
        auto endpoint = stringArg(args, "endpoint");
        auto keyId = stringArg(args, "keyId");
        auto value = stringArg(args, "secret");
        // All arguments are read before any is checked, so the error sent back is for the first
        // bad one in the order endpoint, keyId, secret.
        if (!endpoint) return reply(endpoint.error());
        if (!keyId) return reply(keyId.error());
        if (!value) return reply(value.error());
        secret::storeSecret(*endpoint, *keyId, *value, answerDone(std::move(reply)));
    });
    registerOperation(bridge, "secret.lookupSecret", [](const json& args, const CallContext&, Reply reply) {
        auto endpoint = stringArg(args, "endpoint");
        auto keyId = stringArg(args, "keyId");
        if (!endpoint) return reply(endpoint.error());
        if (!keyId) return reply(keyId.error());
        secret::lookupSecret(*endpoint, *keyId, [reply](Result<std::optional<std::string>> found) {
            if (!found) return reply(found.error());
            // A found secret is sent as a JSON string; when no item matches, the reply is null.
            reply(*found ? json(**found) : json());
        });
    });
    registerOperation(bridge, "secret.clearSecrets", [](const json&, const CallContext&, Reply reply) {
        secret::clearSecrets(answerDone(std::move(reply)));
    });
}

}  // namespace zarn
