#!/usr/bin/python3
"""Bridge benchmark: round-trip latency and calls per second of a trivial granted operation
(app.name) from the page, next to a bare script-message echo (no decoding of the call, no key or
permission check) in the same run. Needs the test build (-DZARN_AUTOMATION=ON), inside
scripts/with-desktop.sh:

    scripts/with-desktop.sh bench/bridge.py [--calls N] [--zarn build/test/zarn]
"""
import argparse
import os
import statistics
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
  // Rounds alternate which goes first, so neither always runs on the warmer or the busier machine.
  const results = {echo: [], bridge: []};
  for (let round = 0; round < arguments[2]; round++) {
    const order = round % 2 === 0 ? ['echo', 'bridge'] : ['bridge', 'echo'];
    for (const name of order) results[name].push(await measure(name === 'echo' ? echo : bridge));
  }
  done(results);
})().catch((e) => done({error: String(e)}));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=5000)
    parser.add_argument("--batch", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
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
        r = app.driver.execute_async_script(MEASURE, args.calls, args.batch, args.rounds)
    finally:
        app.quit()
        profile.cleanup()
    if "error" in r:
        sys.exit(r["error"])
    print(f"{args.calls} sequential calls each (latency from batches of {args.batch}), then {args.calls} concurrent;"
          f" {args.rounds} alternating rounds, medians")
    print(f"{'':8}{'p50 (ms)':>10}{'p99 (ms)':>10}{'calls/s':>10}{'concurrent/s':>14}")
    keys = ("p50", "p99", "perSecond", "concurrentPerSecond")
    med = {name: {key: statistics.median(run[key] for run in r[name]) for key in keys} for name in ("echo", "bridge")}
    for name in ("echo", "bridge"):
        m = med[name]
        print(f"{name:8}{m['p50']:10.3f}{m['p99']:10.3f}{m['perSecond']:10.0f}{m['concurrentPerSecond']:14.0f}")
    ratio = {key: med["bridge"][key] / med["echo"][key] for key in keys}
    print(f"{'ratio':8}{ratio['p50']:10.2f}{ratio['p99']:10.2f}{ratio['perSecond']:10.2f}{ratio['concurrentPerSecond']:14.2f}")
    print("(ratio: bridge / echo; for calls per second higher is better, for latency lower)")


if __name__ == "__main__":
    main()
