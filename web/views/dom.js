// Markup helpers shared by every view: build elements from markup text, escape values that go
// into it, find elements, and fill the texts marked with a message key.
import { translate } from '../core/i18n.js';

/** The first element of the trimmed markup, parsed through a template element. */
export function fromHtml(markup) {
  const template = document.createElement('template');
  template.innerHTML = String(markup).trim();
  return template.content.firstElementChild;
}

const ESCAPES = Object.freeze({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' });

/** The value's text, safe inside element content and quoted attributes; none gives "". */
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

/** The first match inside the root, or null. */
export function query(selector, root = document) {
  return root.querySelector(selector);
}

/** Replaces the whole text of every element carrying data-i with its translation. */
export function fillTexts(element) {
  const marked = [...element.querySelectorAll('[data-i]')];
  if (element.hasAttribute?.('data-i')) marked.unshift(element);
  for (const node of marked) node.textContent = translate(node.getAttribute('data-i'));
}
