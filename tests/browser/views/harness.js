// Test page: the real style sheet and view modules, with a small driver on
// window.harness that builds one view against a real ApiClient.
import '../../../web/style.css';
import { ApiClient } from '../../../web/core/api.js';
import { currentLanguage, formatDate, setLanguage, translate } from '../../../web/core/i18n.js';
import { gradientDefs, icons } from '../../../web/views/icons.js';
import { buildAgentView } from '../../../web/views/agent.js';
import { buildHomeView } from '../../../web/views/home.js';
import { buildProfileView } from '../../../web/views/profile.js';
import { buildRiskView } from '../../../web/views/risk.js';
import { buildStrategiesView } from '../../../web/views/strategies.js';

document.body.insertAdjacentHTML('afterbegin', gradientDefs);

const builders = {
  home: ({ api, session }) => buildHomeView({ api, session }),
  strategy: ({ api, session }) => buildStrategiesView({ api, session }),
  risk: ({ api }) => buildRiskView({ api }),
  ai: ({ api }) => buildAgentView({ api }),
  me: ({ session }) =>
    buildProfileView({
      session,
      onSignout: () => {
        window.__signouts = (window.__signouts ?? 0) + 1;
      },
    }),
};

// Every toast that ever appears, so tests can read them after they left.
window.__toasts = [];
new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeType !== 1 || !node.classList.contains('toast')) continue;
      window.__toasts.push({
        text: node.textContent,
        kind: node.classList.contains('err') ? 'err' : node.classList.contains('ok') ? 'ok' : '',
      });
    }
  }
}).observe(document.getElementById('toast-host'), { childList: true });

window.harness = {
  /** Whether the element's first child is exactly the named icon. */
  holdsIcon(element, name) {
    const template = document.createElement('template');
    template.innerHTML = icons[name];
    return element?.firstElementChild?.isEqualNode(template.content.firstElementChild) ?? false;
  },
  translate,
  formatDate,
  currentLanguage,
  setLanguage,
  /**
   * Builds a view into the content area, as the shell would; forgets earlier toasts.
   * @param {'home'|'strategy'|'risk'|'ai'|'me'} tab
   * @param {{endpoint: string, keyId?: string, secretHex?: string, me?: object}} session
   */
  mount(tab, session) {
    const api = new ApiClient({ endpoint: session.endpoint, keyId: session.keyId, secretHex: session.secretHex });
    const view = builders[tab]({ api, session });
    document.getElementById('content').replaceChildren(view);
    window.__signouts = 0;
    window.__toasts = [];
  },
};
document.documentElement.dataset.harness = 'ready';
