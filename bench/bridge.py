#!/usr/bin/python3
"""Bridge benchmark: round-trip latency and calls per second of a trivial granted operation
(app.name) from the page, next to a bare script-message echo (no decoding of the call, no key or
permission check) in the same run. Needs the test build (-DZARN_AUTOMATION=ON), inside
scripts/with-desktop.sh:

    scripts/with-desktop.sh bench/bridge.py [--calls N] [--zarn build/test/zarn]
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

MEASURE = """
const [calls, batch] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
const bridge = () => window.__zarnBridge.invoke('app.name');
const echo = () => window.webkit.messageHandlers.zarnEcho.postMessage('{"operation":"app.name"}');
async function measure(call) {
  for (let i = 0; i < 300; i++) await call();            // warm-up
  const perCall = [];
  const start = performance.now();
  for (let i = 0; i < calls; i += batch) {                // timer resolution is coarse: time batches
    const t = performance.now();
    for (let j = 0; j < batch; j++) await call();
    perCall.push((performance.now() - t) / batch);
  }
  const total = performance.now() - start;
  perCall.sort((a, b) => a - b);
  const at = (q) => perCall[Math.min(perCall.length - 1, Math.floor(q * perCall.length))];
  const concurrentStart = performance.now();
  await Promise.all(Array.from({length: calls}, call));
  const concurrent = performance.now() - concurrentStart;
  return {p50: at(0.5), p99: at(0.99), perSecond: calls / (total / 1000), concurrentPerSecond: calls / (concurrent / 1000)};
}
(async () => {
  const results = {};
  for (const [name, call] of [['echo', echo], ['bridge', bridge], ['echo2', echo], ['bridge2', bridge]]) results[name] = await measure(call);
  done(results);
})().catch((e) => done({error: String(e)}));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=5000)
    parser.add_argument("--batch", type=int, default=10)
    parser.add_argument("--zarn", default=os.path.join(ROOT, "build", "test", "zarn"))
    args = parser.parse_args()
    os.environ["ZARN_BINARY"] = args.zarn
    import harness

    profile = harness.Profile()
    app = harness.App(profile)
    try:
        app.driver.get("zarn://localhost/")
        harness.wait_until(lambda: app.script("return document.readyState") == "complete")
        app.driver.set_script_timeout(300)
        r = app.driver.execute_async_script(MEASURE, args.calls, args.batch)
    finally:
        app.quit()
        profile.cleanup()
    if "error" in r:
        sys.exit(r["error"])
    print(f"{args.calls} sequential calls each (latency from batches of {args.batch}), then {args.calls} concurrent")
    print(f"{'':8}{'p50 (ms)':>10}{'p99 (ms)':>10}{'calls/s':>10}{'concurrent/s':>14}")
    for name in ("echo", "bridge"):
        best = min((r[name], r[name + "2"]), key=lambda x: x["p50"])
        print(f"{name:8}{best['p50']:10.3f}{best['p99']:10.3f}{best['perSecond']:10.0f}{best['concurrentPerSecond']:14.0f}")
        r[name] = best
    print(f"{'ratio':8}{r['bridge']['p50'] / r['echo']['p50']:10.2f}{r['bridge']['p99'] / r['echo']['p99']:10.2f}"
          f"{r['bridge']['perSecond'] / r['echo']['perSecond']:10.2f}"
          f"{r['bridge']['concurrentPerSecond'] / r['echo']['concurrentPerSecond']:14.2f}")
    print("(ratio: bridge / echo; for calls per second higher is better, for latency lower)")


if __name__ == "__main__":
    main()
