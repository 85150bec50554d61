// The client's secret in the desktop keyring (Secret Service API through libsecret).
// At most one item of the client exists; it is found by the attributes `endpoint` and `keyId`.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <libsecret/secret.h>

#include "host/util/result.h"

namespace zarn::secret {

inline constexpr const char* kSchemaName = "com.zarn.client.Secret";

// The failure of a store that the keyring answered as done but does not hold afterwards (its
// prompt was dismissed, or the item holds something else).
inline constexpr const char* kNotStoredText = "the keyring did not keep the secret";

// The failure of a store while an earlier item of the client stays locked (its unlock prompt was
// dismissed): that item could not be deleted once the new one was stored.
inline constexpr const char* kEarlierItemLockedText = "an earlier item of the client is locked";

// The failure of an operation whose keyring left the session bus before answering (it crashed or
// was stopped while its prompt was shown).
inline constexpr const char* kServiceEndedText = "the keyring ended before it answered";

// The schema of the client's items: the attributes `endpoint` and `keyId`, both strings.
const SecretSchema* clientSchema();

using DoneCallback = std::function<void(Result<void>)>;
using LookupCallback = std::function<void(Result<std::optional<std::string>>)>;

// All three start at once and finish asynchronously: `done` runs in the thread-default main
// context of the calling thread (so the caller's thread must run that context), exactly once.
// Failures are the keyring's own message as plain text; a text with a NUL character is refused
// with "invalid args: ..." before the keyring is asked. Secrets are never logged.
// A Secret Service whose prompt completes with a result that is not an object path leaves
// libsecret (0.20.5) without an answer, so `done` never runs; there is deliberately no time limit,
// because a real unlock prompt may wait for the user as long as it takes. A service that leaves
// the bus while its prompt is open would leave libsecret without an answer too; that operation
// fails with kServiceEndedText.

// Stores `secret` as one item of the default collection (replacing an item of the same endpoint
// and key id there) and reads it back: success only when an item of this key then holds exactly
// `secret` (else kNotStoredText). Only then is every other item of the client deleted (whether
// those deletions succeed no longer changes the answer), so a failed store leaves every earlier
// item as it was. The items are first found with their collections' unlock asked for; one that
// stays locked fails the store (kEarlierItemLockedText) before anything changes.
void storeSecret(const std::string& endpoint, const std::string& keyId, const std::string& secret, DoneCallback done);
// The secret of the item with these attributes, or std::nullopt when there is none.
void lookupSecret(const std::string& endpoint, const std::string& keyId, LookupCallback done);
// Deletes every item of the client, asking to unlock the collections that hold them; fails when
// an item stays (its collection still locked), instead of leaving it behind unreported.
void clearSecrets(DoneCallback done);

}  // namespace zarn::secret
