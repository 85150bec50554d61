#!/usr/bin/python3
"""HTTP benchmark: latency of one GET of a small JSON body from a loopback server through the
whole path (page -> bridge -> HTTP service -> server -> body chunks -> page), next to the curl
command fetching the same URL in the same run, each with a fresh connection as the service uses.
Needs the test build (-DZARN_AUTOMATION=ON), inside scripts/with-desktop.sh:

    scripts/with-desktop.sh bench/http_latency.py [--requests N] [--zarn build/test/zarn]
"""
import argparse
import http.server
import os
import statistics
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

BODY = b'{"ok":true,"version":"1.4.2","uptime_s":86400}'

# The same calls the page's HTTP binding makes for one request.
MEASURE = """
const [url, count] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
const invoke = (op, args) => window.__zarnBridge.invoke(op, args);
async function get() {
  const rid = await invoke('http.fetch', {method: 'GET', url, headers: []});
  const head = await invoke('http.fetchSend', {rid});
  let text = '';
  for (;;) {
    const chunk = atob(await invoke('http.fetchReadBody', {rid: head.rid}));
    if (chunk === '\\u0001') break;
    text += chunk.slice(0, -1);
  }
  return JSON.parse(text);
}
(async () => {
  for (let i = 0; i < 20; i++) await get();
  // The page's timer is coarse: time batches of ten and report per-request figures from them.
  const times = [];
  for (let i = 0; i < count; i += 10) {
    const t = performance.now();
    for (let j = 0; j < 10; j++) await get();
    times.push((performance.now() - t) / 10);
  }
  done(times);
})().catch((e) => done({error: String(e)}));
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--zarn", default=os.path.join(ROOT, "build", "test", "zarn"))
    args = parser.parse_args()
    os.environ["ZARN_BINARY"] = args.zarn
    import harness

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/api/health"

    curl = []
    for i in range(20 + args.requests):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "--noproxy", "*", "-w", "%{time_total}", url],
                             check=True, capture_output=True, text=True)
        if i >= 20:
            curl.append(float(out.stdout) * 1000)

    profile = harness.Profile()
    app = harness.App(profile)
    try:
        app.driver.get("zarn://localhost/")
        harness.wait_until(lambda: app.script("return document.readyState") == "complete")
        app.driver.set_script_timeout(300)
        page = app.driver.execute_async_script(MEASURE, url, args.requests)
    finally:
        app.quit()
        profile.cleanup()
        server.shutdown()
    if isinstance(page, dict):
        sys.exit(page["error"])
    zarn, cli = statistics.median(page), statistics.median(curl)
    print(f"{args.requests} GETs of a {len(BODY)}-byte JSON body from a loopback server, fresh connection each")
    print(f"page through the host: median {zarn:.2f} ms   curl command: median {cli:.2f} ms   ratio {zarn / cli:.2f}")
    print("(curl's own time_total: connect to last byte, without starting the process; the page figure"
          " includes the four bridge round trips and the start of the page's promise chain)")


if __name__ == "__main__":
    main()
