// Transient messages at the bottom of the window, stacked oldest first.

const EXIT_MS = 260;
const DOT =
  '<svg class="tdot" viewBox="0 0 16 16" aria-hidden="true"><circle cx="8" cy="8" r="6" fill="currentColor"/></svg>';

/**
 * Shows `text` (never parsed as markup) for `durationMs`, then plays the exit and removes it.
 * @param {string} text
 * @param {'ok'|'err'} [kind]
 * @param {number} [durationMs]
 */
export function showToast(text, kind = 'ok', durationMs = 2200) {
  const host = document.getElementById('toast-host');
  if (!host) return;
  const toast = document.createElement('div');
  toast.className = `toast ${kind === 'err' ? 'err' : 'ok'}`;
  // Announced when it appears: a failure interrupts, a confirmation waits its turn.
  toast.setAttribute('role', kind === 'err' ? 'alert' : 'status');
  toast.innerHTML = DOT;
  const label = document.createElement('span');
  label.textContent = String(text);
  toast.append(label);
  host.append(toast);
  setTimeout(() => {
    toast.classList.add('out');
    setTimeout(() => toast.remove(), EXIT_MS);
  }, durationMs);
}
