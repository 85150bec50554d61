/*
 * Sources of three document scripts as raw string literals. Each is a function run at once that
 * only adds listeners. Two of them reach the host through window.__zarnBridge and drop any
 * rejected invoke. Without the bridge, they let events pass untouched.
 */
#include "host/app/document_scripts.h"

namespace zarn {

// Left button only. A detail of 2 is the second press of a double click, which toggles maximize
// instead of starting a drag. composedPath lets a region inside a shadow root count.
const char* const kWindowDragScript = R"JS((() => {
  const bridge = () => window.__zarnBridge;
  const region = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof Element && node.hasAttribute('data-zarn-drag-region')) return node;
    }
    return null;
  };
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !region(event) || !bridge()) return;
    event.preventDefault();
    if (event.detail === 2) bridge().invoke('window.internalToggleMaximize').catch(() => {});
    else bridge().invoke('window.startDragging').catch(() => {});
  });
})();)JS";

// A plain left click on a link without target=_blank navigates as usual. Clicks the page already
// handled, clicks with Meta or Alt held, and unparsable hrefs are left alone.
const char* const kLinkOpenerScript = R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!schemes.includes(url.protocol) || !window.__zarnBridge) return;
    event.preventDefault();
    window.__zarnBridge.invoke('opener.openUrl', { url: link.href }).catch(() => {});
  });
})();)JS";

// Capture-phase listeners on window act before any page handler. Read-only or disabled fields, and
// inputs such as checkboxes, refuse drops too.
const char* const kDropGuardScript = R"JS((() => {
  const takesText = (node) => {
    if (!(node instanceof Element)) return false;
    if (node.isContentEditable) return true;
    if (node.readOnly || node.disabled) return false;
    return node instanceof HTMLTextAreaElement ||
      (node instanceof HTMLInputElement && /^(text|search|url|tel|email|password|number)$/.test(node.type));
  };
  // Cancelling dragover with no effect tells the engine the place takes nothing, so no drop
  // happens there at all; cancelling the drop itself stops the engine's own handling of it.
  const refuse = (event) => {
    if (takesText(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
  };
  for (const type of ['dragenter', 'dragover', 'drop']) window.addEventListener(type, refuse, true);
})();)JS";

}  // namespace zarn
