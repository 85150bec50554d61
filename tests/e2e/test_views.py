"""The five tab views in the real window against the fake operator server. The browser tests run
the full tables of cases against the same modules; these check that each view's requests, states
and toasts hold inside the host, through the native HTTP service."""
import json
import subprocess
import unittest

from harness import E2ETestCase, screen, sign_in, start_operator, toasts, wait_until

import fake_operator

XSS = '<img src=x onerror="window.__pwned=1">'


class ViewsTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        subprocess.run(["secret-tool", "clear", "xdg:schema", "com.zarn.client.Secret"], capture_output=True)
        self.server = start_operator()
        self.addCleanup(self.server.stop)

    def shell_with(self, **me):
        self.server.set_keys([dict(fake_operator.DEFAULT_KEY, **me)], replace=True)
        app = self.start_app()
        wait_until(lambda: screen(app) == "signin", message="sign-in screen")
        sign_in(app, self.server.url, "zak_test", fake_operator.DEFAULT_SECRET)
        wait_until(lambda: screen(app) == "shell", message="the shell")
        return app

    def open_tab(self, app, tab, ready):
        app.driver.find_element("css selector", f".tabbar button[data-tab='{tab}']").click()
        wait_until(lambda: app.script(f"return !!document.querySelector({ready!r})"), message=tab)

    def text(self, app, selector):
        return app.script(f"return document.querySelector({selector!r}).textContent")

    def api_requests(self, path):
        return [r for r in self.server.requests() if r["api_path"] == path and r["method"] != "OPTIONS"]

    def test_home_summary_fallbacks_and_health(self):
        self.server.set_behaviour({"path": "/api/health", "status": 503, "json": {"ok": True}})
        app = self.shell_with(strategies=" *, grid_v2", rate_per_min=0, expires=0, tier=None, tier_label=XSS)
        self.assertEqual(self.text(app, "#h-allowed"), "∞")
        self.assertEqual(self.text(app, "#h-rate"), "∞")
        self.assertEqual(self.text(app, "#h-expires"), "Never")
        self.assertEqual(self.text(app, "#h-tier"), XSS)
        wait_until(lambda: self.text(app, "#h-server-title") == "Cannot reach server", message="unhealthy")
        self.server.clear_behaviours()
        app.driver.find_element("id", "h-recheck").click()
        wait_until(lambda: self.text(app, "#h-server-title") == "Server healthy", message="healthy after re-check")
        self.assertIsNone(app.script("return window.__pwned"))

    def test_strategies_rows_and_entitlement(self):
        app = self.shell_with(strategies="my strat,grid_v2,grid_v2")
        self.open_tab(app, "strategy", "#s-list .list-row")
        rows = app.script("""return [...document.querySelectorAll('#s-list .list-row')].map(r => [
            r.querySelector('.lr-title').textContent, r.classList.contains('tap')])""")
        self.assertEqual(len(rows), 9)
        self.assertEqual(rows[0], ["my strat", True])
        self.assertEqual(rows[1], ["Grid v2", True])
        self.assertFalse(any(tap for _, tap in rows[2:]))
        # The server may deny what the tier lists: the answer decides the toast, not the row.
        self.server.set_behaviour({"path": "/api/entitlement/*", "json": {"allowed": False}})
        app.driver.find_elements("css selector", "#s-list .list-row")[0].click()
        wait_until(lambda: self.api_requests("/api/entitlement/my%20strat"), message="the entitlement request")
        wait_until(lambda: "my strat · Not in your tier" in toasts(app), message="the denial toast")

    def test_risk_rules_and_evaluation(self):
        app = self.shell_with()
        self.open_tab(app, "risk", "#r-list .list-row")
        self.assertIn("rules", self.text(app, "#r-meta"))
        app.script("document.getElementById('ev-bid').value = ''")
        self.server.set_state(evaluate_action="halt")
        app.driver.find_element("id", "ev-run").click()
        wait_until(lambda: "→ Halt" in toasts(app), message="the halt toast")
        body = self.api_requests("/api/evaluate")[-1]["body"]
        self.assertEqual(body, '{"symbol":"BTC-USDT","bid":null,"ask":42010,"last":42005,"vol":12.5}')
        self.assertEqual(json.loads(self.text(app, "#ev-out"))["action"], "halt")

        self.server.set_behaviour({"path": "/api/rules", "status": 403})
        self.open_tab(app, "home", "#h-server-title")
        self.open_tab(app, "risk", "#r-list .empty")
        self.assertEqual(self.text(app, "#r-meta"), "server-side only")

    def test_agent_uploads_when_the_agent_is_missing(self):
        app = self.shell_with()
        self.server.set_behaviour({"path": "/api/agent/*", "status": 404})
        self.open_tab(app, "ai", "#ex-save")
        app.script("document.getElementById('ex-key').value = 'k'; document.getElementById('ex-secret').value = 's';"
                   "document.getElementById('ex-pp').value = 'pp';"
                   "const sel = document.getElementById('ex-id'); sel.value = 'binance';"
                   "sel.dispatchEvent(new Event('change'))")
        self.assertEqual(app.script("return getComputedStyle(document.getElementById('ex-pp-row')).display"), "none")
        app.driver.find_element("id", "ex-save").click()
        wait_until(lambda: "Awaiting VPS agent module" in toasts(app), message="the agent-missing toast")
        # The passphrase typed before the switch belongs to an OKX account: Binance never gets it.
        sent = self.api_requests("/api/agent/creds/exch%2Fbinance")[-1]
        self.assertEqual(json.loads(sent["body"]), {"exchange": "binance", "api_key": "k", "api_secret": "s"})
        self.assertEqual(app.script("return ['ex-key','ex-secret','ex-pp'].map(i => document.getElementById(i).value)"),
                         ["", "", ""])

        # Back on OKX the passphrase goes with its keys.
        app.script("const sel = document.getElementById('ex-id'); sel.value = 'okx'; sel.dispatchEvent(new Event('change'));"
                   "document.getElementById('ex-key').value = 'k2'; document.getElementById('ex-secret').value = 's2';"
                   "document.getElementById('ex-pp').value = 'pp2';")
        app.driver.find_element("id", "ex-save").click()
        wait_until(lambda: self.api_requests("/api/agent/creds/exch%2Fokx"), message="the OKX upload")
        self.assertEqual(json.loads(self.api_requests("/api/agent/creds/exch%2Fokx")[-1]["body"]),
                         {"exchange": "okx", "api_key": "k2", "api_secret": "s2", "passphrase": "pp2"})

    def test_profile_rows(self):
        app = self.shell_with(status="suspended", rate_per_min=0, created=None)
        self.open_tab(app, "me", "#m-kid")
        pill = app.script("const p = document.querySelector('.kv .pill'); return [p.className, p.textContent]")
        self.assertIn("pill-danger", pill[0])
        self.assertEqual(pill[1], "suspended")
        values = app.script("return [...document.querySelectorAll('.kv .kv-v')].map(v => v.textContent)")
        self.assertIn("∞ / min", values)
        self.assertIn("—", values)


if __name__ == "__main__":
    unittest.main()
