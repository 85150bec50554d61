// Binding of the opener service: hands a URL to the desktop's default handler.
import { invoke } from './core.js';

/** Opens `url` with the default handler; `openWith` names another program (the client never does). */
export function openUrl(url, openWith) {
  const args = { url: String(url) };
  if (openWith !== undefined) args.with = openWith;
  return invoke('opener.openUrl', args);
}

export function revealItemInDir(path) {
  return invoke('opener.revealItemInDir', { path: String(path) });
}
