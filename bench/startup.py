#!/usr/bin/python3
"""Start-up benchmark: what the user sees from exec on, and what it costs in memory, for zarn
and for a bare WebKitGTK program showing a one-line inline page in a window of the same size.
Run inside scripts/with-desktop.sh:

    scripts/with-desktop.sh bench/startup.py [--runs N] [--zarn build/test/zarn] [--bare build/test/bench/bare-webview]

Each run starts with a fresh profile. The window's pixels are read from the X server a few ms
apart (bench/frames.py):
  first content  the first frame that is not one flat colour (the bare page's text; zarn's
                 first drawn markup)
  still          the first frame after which nothing changes for 500 ms (zarn: the sign-in
                 screen complete)
  script         the page's script has called into the program (seen through inotify: zarn's
                 boot opens its store file, the bare page's script makes the program open a file)
Memory is the RSS and PSS summed over the program's process tree (host and WebKit processes),
read once the window is still. Programs run alternately; medians and ratios are printed.
"""
import argparse
import ctypes
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frames  # noqa: E402

IN_OPEN = 0x20
libc = ctypes.CDLL("libc.so.6", use_errno=True)


def watch_open(path):
    fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    if libc.inotify_add_watch(fd, path.encode(), IN_OPEN) < 0:
        raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)
    return fd


def tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid):
    rss = pss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def one_run(command, marker, env, settle):
    """{first, still, script, rss, pss} of one start."""
    fd = watch_open(marker)
    script = [None]

    def poll_script(now):
        if script[0] is None and select.select([fd], [], [], 0)[0]:
            script[0] = now - started

    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first, still = frames.watch(proc.pid, started, on_sample=poll_script)
        time.sleep(settle)
        rss, pss = memory_kib(proc.pid)
    finally:
        os.close(fd)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return {"first": first, "still": still, "script": script[0], "rss": rss, "pss": pss}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=0.0, help="extra seconds between a still window and the memory reading")
    parser.add_argument("--zarn", default=os.path.join(ROOT, "build", "test", "zarn"))
    parser.add_argument("--bare", default=None, help="default: bench/bare-webview beside the zarn binary")
    parser.add_argument("--zarn-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for zarn's runs only (for experiments)")
    args = parser.parse_args()
    args.bare = args.bare or os.path.join(os.path.dirname(os.path.abspath(args.zarn)), "bench", "bare-webview")

    results = {"zarn": [], "bare": []}
    for i in range(args.runs):
        for name in ("bare", "zarn") if i % 2 else ("zarn", "bare"):
            home = tempfile.mkdtemp(prefix="zarn-bench-")
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                       XDG_CONFIG_HOME=home + "/config", NO_AT_BRIDGE="1")
            if name == "zarn":
                marker = os.path.join(home, "data", "com.zarn.client", "zarn-session.json")
                os.makedirs(os.path.dirname(marker))
                with open(marker, "w") as f:
                    f.write("{}")
                command = [args.zarn]
                env.update(item.split("=", 1) for item in args.zarn_env)
            else:
                marker = os.path.join(home, "ready")
                open(marker, "w").close()
                command = [args.bare, marker]
            results[name].append(one_run(command, marker, env, args.settle))
            shutil.rmtree(home, ignore_errors=True)

    def median(name, key):
        values = [r[key] for r in results[name] if r[key] is not None]
        return statistics.median(values) if values else float("nan")

    print(f"runs: {args.runs} each, alternating; medians")
    print(f"{'':8}{'first (s)':>11}{'still (s)':>11}{'script (s)':>11}{'RSS (MiB)':>11}{'PSS (MiB)':>11}")
    for name in ("bare", "zarn"):
        print(f"{name:8}{median(name, 'first'):11.3f}{median(name, 'still'):11.3f}{median(name, 'script'):11.3f}"
              f"{median(name, 'rss') / 1024:11.1f}{median(name, 'pss') / 1024:11.1f}")
    print(f"{'ratio':8}{median('zarn', 'first') / median('bare', 'first'):11.2f}"
          f"{median('zarn', 'still') / median('bare', 'still'):11.2f}"
          f"{median('zarn', 'script') / median('bare', 'script'):11.2f}"
          f"{median('zarn', 'rss') / median('bare', 'rss'):11.2f}{median('zarn', 'pss') / median('bare', 'pss'):11.2f}")
    print(f"goals: first content {median('zarn', 'first') / median('bare', 'first'):.2f} (<= 1.0), "
          f"sign-in still / bare first frame {median('zarn', 'still') / median('bare', 'first'):.2f} (<= 1.1), "
          f"RSS {median('zarn', 'rss') / median('bare', 'rss'):.2f} / PSS {median('zarn', 'pss') / median('bare', 'pss'):.2f} (<= 1.0)")


if __name__ == "__main__":
    main()
