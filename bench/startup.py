#!/usr/bin/python3
"""Start-up benchmark: time from exec until the start document's script has run, and the total
resident memory of the program's processes once the document is shown, for zarn and for a bare
WebKitGTK program showing a one-line inline page. Run inside scripts/with-desktop.sh:

    scripts/with-desktop.sh bench/startup.py [--runs N] [--zarn build/release/zarn] [--bare build/release/bench/bare-webview]

The moment "the script has run" is observed the same way for both: the page's script calls back
into the program, which opens a file that this benchmark watches with inotify. For zarn that is
the store file, which the boot flow opens through the store service when it restores the session.
"""
import argparse
import ctypes
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IN_OPEN = 0x20
libc = ctypes.CDLL("libc.so.6", use_errno=True)


def watch_open(path):
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if libc.inotify_add_watch(fd, path.encode(), IN_OPEN) < 0:
        raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)
    return fd


def wait_open(fd, timeout):
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        raise TimeoutError("the page's script did not run")
    os.read(fd, 4096)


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
    fd = watch_open(marker)
    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_open(fd, 60)
        elapsed = time.monotonic() - started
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
    return elapsed, rss, pss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=1.5, help="seconds between the script and the memory reading")
    parser.add_argument("--zarn", default=os.path.join(ROOT, "build", "release", "zarn"))
    parser.add_argument("--bare", default=os.path.join(ROOT, "build", "release", "bench", "bare-webview"))
    args = parser.parse_args()

    results = {"zarn": [], "bare": []}
    for i in range(args.runs):
        for name in ("bare", "zarn") if i % 2 else ("zarn", "bare"):
            home = tempfile.mkdtemp(prefix="zarn-bench-")
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                       NO_AT_BRIDGE="1")
            if name == "zarn":
                marker = os.path.join(home, "data", "com.zarn.client", "zarn-session.json")
                os.makedirs(os.path.dirname(marker))
                with open(marker, "w") as f:
                    f.write("{}")
                command = [args.zarn]
            else:
                marker = os.path.join(home, "ready")
                open(marker, "w").close()
                command = [args.bare, marker]
            results[name].append(one_run(command, marker, env, args.settle))
            shutil.rmtree(home, ignore_errors=True)

    def median(name, index):
        return statistics.median(r[index] for r in results[name])

    print(f"runs: {args.runs} each, alternating")
    print(f"{'':8}{'start (s)':>12}{'RSS (MiB)':>12}{'PSS (MiB)':>12}")
    for name in ("bare", "zarn"):
        print(f"{name:8}{median(name, 0):12.3f}{median(name, 1) / 1024:12.1f}{median(name, 2) / 1024:12.1f}")
    print(f"{'ratio':8}{median('zarn', 0) / median('bare', 0):12.2f}"
          f"{median('zarn', 1) / median('bare', 1):12.2f}{median('zarn', 2) / median('bare', 2):12.2f}")


if __name__ == "__main__":
    main()
