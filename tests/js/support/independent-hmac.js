// HMAC-SHA256 computed by Python's hmac module: an implementation independent
// of the web crypto one that the client signs with.
import { execFileSync } from 'node:child_process';

const SCRIPT =
  'import sys,hmac,hashlib;'
  + 'print(hmac.new(bytes.fromhex(sys.argv[1]), sys.stdin.buffer.read(), hashlib.sha256).hexdigest())';

/**
 * @param {string} secretHex
 * @param {Uint8Array|string} message bytes, or text taken as UTF-8
 */
export function independentHmac(secretHex, message) {
  const input = typeof message === 'string' ? Buffer.from(message, 'utf8') : message;
  return execFileSync('/usr/bin/python3', ['-c', SCRIPT, secretHex], { input }).toString().trim();
}
