// Binding of the secret-storage service: the key's secret in the desktop keyring, found by the
// server address and key identifier.
import { invoke } from './core.js';

export function storeSecret(endpoint, keyId, secret) {
  return invoke('secret.storeSecret', { endpoint, keyId, secret });
}

/** The secret text, or null when no item matches. */
export function lookupSecret(endpoint, keyId) {
  return invoke('secret.lookupSecret', { endpoint, keyId });
}

export function clearSecrets() {
  return invoke('secret.clearSecrets', {});
}
