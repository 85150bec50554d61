#!/usr/bin/python3
"""HTTP benchmark: latency of one signed GET of a small JSON body from a loopback server through
the whole path (page signs -> bridge -> HTTP service -> server -> body chunks -> page), next to
the curl command fetching the same URL in the same run, each with a fresh connection as the
service uses. Two servers: plain http (Python) and https (nginx with the test authority's
leaf, HTTP/2, a full handshake on every request). curl trusts the same roots the program has
compiled in (the Mozilla list and the test authority) through --cacert.
Needs the test build (-DZARN_AUTOMATION=ON -DZARN_TEST_CA=...), inside scripts/with-desktop.sh:

    scripts/with-desktop.sh bench/http_latency.py [--requests N] [--zarn build/test/zarn]

The two are measured alternately in batches of ten; medians of the per-request batch means.
"""
import argparse
import glob
import http.server
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

BODY = b'{"ok":true,"version":"1.4.2","uptime_s":86400}'
BATCH = 10
SECRET = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"

# One request as the API client makes it: signed (the key imported afresh for each request), sent
# through the page's own binding of the HTTP service (the module the program serves), body read.
MEASURE = """
const [url, count, secret, stage, binding] = [arguments[0], arguments[1], arguments[2], arguments[3], arguments[4]];
const done = arguments[arguments.length - 1];
const invoke = (op, args) => window.__zarnBridge.invoke(op, args);
const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
const secretBytes = new Uint8Array(secret.match(/../g).map((h) => parseInt(h, 16)));
async function signed(path) {
  const ts = String(Math.floor(Date.now() / 1000));
  const key = await crypto.subtle.importKey('raw', secretBytes, {name: 'HMAC', hash: 'SHA-256'}, false, ['sign']);
  const mac = await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(`GET\\n${path}\\n${ts}\\n`));
  return [['X-Zarn-Ts', ts], ['X-Zarn-Auth', hex(mac)], ['X-Zarn-Key-Id', 'bench']];
}
(async () => {
  const { fetch } = await import(binding);
  const stages = {
    get: async () => (await fetch(url, { headers: await signed(new URL(url).pathname) })).json(),
    sign: () => signed(new URL(url).pathname),
    // The binding's round trips as no-op calls: create, send, then the two body reads together.
    roundTrips: async () => {
      await invoke('app.name');
      await invoke('app.name');
      await Promise.all([invoke('app.name'), invoke('app.name')]);
    },
  };
  // The page's timer is coarse: time the whole batch and report the per-request mean.
  const run = stages[stage];
  const t = performance.now();
  for (let i = 0; i < count; i++) await run();
  done((performance.now() - t) / count);
})().catch((e) => done({error: String(e)}));
"""

NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {dir}/client_body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        ssl_certificate {pki}/server.pem;
        ssl_certificate_key {pki}/server.key;
        ssl_session_cache off;
        ssl_session_tickets off;
        location = /api/health {{
            default_type application/json;
            return 200 '{body}';
        }}
    }}
}}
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_ca_of(binary):
    """The extra authority the test build trusts (ZARN_TEST_CA in its CMake cache)."""
    cache = os.path.join(os.path.dirname(os.path.abspath(binary)), "CMakeCache.txt")
    with open(cache) as f:
        for line in f:
            if line.startswith("ZARN_TEST_CA:"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"{binary} was not built with ZARN_TEST_CA")


def start_nginx(work, pki):
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(dir=work, port=port, pki=pki, body=BODY.decode()))
    proc = subprocess.Popen(["nginx", "-p", work, "-e", os.path.join(work, "error.log"), "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not start")


def curl_batch(url, roots, count):
    """Mean of curl's own time_total (connect to last byte, process start excluded), in ms."""
    command = ["curl", "-s", "-o", "/dev/null", "--noproxy", "*", "-w", "%{time_total}",
               "-H", "X-Zarn-Ts: 1700000000", "-H", "X-Zarn-Auth: " + "0" * 64, "-H", "X-Zarn-Key-Id: bench"]
    if roots:
        command += ["--cacert", roots]
    total = 0.0
    for _ in range(count):
        out = subprocess.run(command + [url], check=True, capture_output=True, text=True)
        total += float(out.stdout) * 1000
    return total / count


def binding_module(binary):
    """The path the program serves its HTTP binding module under (named by the build)."""
    found = glob.glob(os.path.join(os.path.dirname(os.path.abspath(binary)), "web-dist", "assets", "http-*.js"))
    if len(found) != 1:
        sys.exit(f"no single HTTP binding module next to {binary}: {found}")
    return "/assets/" + os.path.basename(found[0])


def measure(app, url, roots, requests, binding):
    page, curl = [], []
    app.driver.execute_async_script(MEASURE, url, 2 * BATCH, SECRET, "get", binding)  # warm-up
    curl_batch(url, roots, BATCH)
    for i in range(requests // BATCH):
        # Alternate which goes first so neither always follows the other.
        steps = [lambda: page.append(app.driver.execute_async_script(MEASURE, url, BATCH, SECRET, "get", binding)),
                 lambda: curl.append(curl_batch(url, roots, BATCH))]
        for step in steps if i % 2 == 0 else reversed(steps):
            step()
        if isinstance(page[-1], dict):
            sys.exit(page[-1]["error"])
    return statistics.median(page), statistics.median(curl)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--zarn", default=os.path.join(ROOT, "build", "test", "zarn"))
    args = parser.parse_args()
    os.environ["ZARN_BINARY"] = args.zarn
    import harness

    test_ca = test_ca_of(args.zarn)
    binding = binding_module(args.zarn)
    work = tempfile.mkdtemp(prefix="zarn-bench-http-")
    roots = os.path.join(work, "roots.pem")
    with open(roots, "w") as out:
        for path in sorted(glob.glob("/usr/share/ca-certificates/mozilla/*.crt")) + [test_ca]:
            with open(path) as f:
                out.write(f.read().strip() + "\n")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    nginx, tls_port = start_nginx(work, os.path.dirname(test_ca))
    cases = [("http", f"http://127.0.0.1:{server.server_address[1]}/api/health", None),
             ("https", f"https://localhost:{tls_port}/api/health", roots),
             # The same, with curl trusting the test authority alone: the handshake without the
             # cost of reading a root list.
             ("https-1ca", f"https://localhost:{tls_port}/api/health", test_ca)]

    profile = harness.Profile()
    app = harness.App(profile)
    results = {}
    try:
        app.driver.get("zarn://localhost/")
        harness.wait_until(lambda: app.script("return document.readyState") == "complete")
        app.driver.set_script_timeout(300)
        for name, url, case_roots in cases:
            results[name] = measure(app, url, case_roots, args.requests, binding)
        # Where the page's time goes: the same batches of signing alone and of four no-op calls.
        stages = {stage: statistics.median(app.driver.execute_async_script(MEASURE, cases[0][1], BATCH, SECRET, stage,
                                                                           binding)
                                           for _ in range(args.requests // BATCH))
                  for stage in ("sign", "roundTrips")}
    finally:
        app.quit()
        profile.cleanup()
        server.shutdown()
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"{args.requests} signed GETs of a {len(BODY)}-byte JSON body from loopback, fresh connection each,"
          f" alternating in batches of {BATCH}; medians of batch means")
    print(f"{'':10}{'page (ms)':>11}{'curl (ms)':>11}{'ratio':>8}")
    for name, _, _ in cases:
        zarn, cli = results[name]
        print(f"{name:10}{zarn:11.2f}{cli:11.2f}{zarn / cli:8.2f}")
    print("(https-1ca: curl given only the test authority instead of the program's whole root list)")
    rest = results["http"][0] - stages["sign"] - stages["roundTrips"]
    print(f"http page figure: signing {stages['sign']:.2f} ms, the binding's bridge round trips as no-op calls"
          f" (create, send, two reads together) {stages['roundTrips']:.2f} ms, the rest (request checks, worker,"
          f" connection, server, body hand-over) {rest:.2f} ms")
    print("(curl: its own time_total, connect to last byte, without starting the process; the page figure"
          " includes signing, the binding's round trips and the page's promise chain)")


if __name__ == "__main__":
    main()
