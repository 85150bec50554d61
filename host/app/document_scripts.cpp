#include "host/app/document_scripts.h"

namespace zarn {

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

}  // namespace zarn
