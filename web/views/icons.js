// Line icons drawn in a 24-unit square, stroked with the current colour; the place where an icon
// sits decides its size. Each tab icon keeps its strokes in elements with a real area, because
// the active tab strokes them with a box-relative gradient that a flat line could not show.

function line(body, { cls = '', width = 1.7 } = {}) {
  const classAttr = cls ? ` class="${cls}"` : '';
  return (
    `<svg${classAttr} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="${width}" `
    + `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`
  );
}

const SHIELD = 'M12 3.2 19.5 6v5.6c0 4.5-3.1 8.2-7.5 9.4-4.4-1.2-7.5-4.9-7.5-9.4V6z';

/** Icon markup by name. */
export const icons = Object.freeze({
  home: line('<path d="M3.5 10.8 12 3.8l8.5 7"/><path d="M5.8 9.2v10.3h12.4V9.2"/><path d="M10 19.5v-5.2h4v5.2"/>', {
    cls: 'ico',
  }),
  strategy: line('<path d="M3.5 17.5l5.2-5.4 3.8 3.8 7.3-7.7"/><path d="M14.6 8.2h5.2v5.2"/>', { cls: 'ico' }),
  risk: line(`<path d="${SHIELD}"/><path d="M8.6 12.1l2.4 2.4 4.4-4.6"/>`, { cls: 'ico' }),
  ai: line(
    '<circle cx="12" cy="12" r="3.2"/>'
      + '<path d="M12 3v2.8M12 18.2V21M3 12h2.8M18.2 12H21M5.6 5.6l2 2M16.4 16.4l2 2M18.4 5.6l-2 2M7.6 16.4l-2 2"/>',
    { cls: 'ico' },
  ),
  me: line('<circle cx="12" cy="8.2" r="3.9"/><path d="M4.6 20.2c.7-3.7 3.6-6 7.4-6s6.7 2.3 7.4 6"/>', { cls: 'ico' }),
  check: line('<path d="M5 12.5l4.5 4.5L19 7.5"/>', { width: 2 }),
  cross: line('<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>', { width: 2 }),
  shield: line(`<path d="${SHIELD}"/>`),
  globe: line(
    '<circle cx="12" cy="12" r="9"/><path d="M3 12h18"/>'
      + '<path d="M12 3c2.4 2.5 3.7 5.5 3.7 9s-1.3 6.5-3.7 9c-2.4-2.5-3.7-5.5-3.7-9S9.6 5.5 12 3z"/>',
  ),
  copy: line(
    '<rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2.6"/>'
      + '<path d="M15.5 8.5V6.6A2.6 2.6 0 0 0 12.9 4H6.6A2.6 2.6 0 0 0 4 6.6v6.3a2.6 2.6 0 0 0 2.6 2.6h1.9"/>',
  ),
  out: line(
    '<path d="M10 4H6.5A2.5 2.5 0 0 0 4 6.5v11A2.5 2.5 0 0 0 6.5 20H10"/><path d="M10.5 12H20"/><path d="M16 8l4 4-4 4"/>',
  ),
  warn: line(
    '<path d="M10.3 4.3 2.8 17.4a2 2 0 0 0 1.7 3h15a2 2 0 0 0 1.7-3L13.7 4.3a2 2 0 0 0-3.4 0z"/>'
      + '<path d="M12 9.3v4.4"/><path d="M12 17.1h.01"/>',
  ),
  info: line('<circle cx="12" cy="12" r="9"/><path d="M12 11v5.2"/><path d="M12 7.9h.01"/>'),
  empty: line(
    '<circle cx="12" cy="12" r="9"/><path d="M8.6 14.4c.9 1.2 2 1.8 3.4 1.8s2.5-.6 3.4-1.8"/>'
      + '<circle cx="9.2" cy="10" r="1" fill="currentColor" stroke="none"/>'
      + '<circle cx="14.8" cy="10" r="1" fill="currentColor" stroke="none"/>',
    { width: 1.5 },
  ),
});

/** Hidden definitions: the gradient `tabgrad` that strokes the active tab's icon. */
export const gradientDefs =
  '<svg width="0" height="0" style="position:absolute" aria-hidden="true">'
  + '<defs><linearGradient id="tabgrad" x1="0" y1="0" x2="1" y2="1">'
  + '<stop offset="0%" stop-color="#515bd4"/><stop offset="55%" stop-color="#dd2a7b"/>'
  + '<stop offset="100%" stop-color="#f58529"/></linearGradient></defs></svg>';
