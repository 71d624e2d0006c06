#!/usr/bin/env python3
"""Cold start of KlineDesk to its mapped main window, and its idle memory,
against a bare wish script that builds the same window (bare_main_window.tcl).

Run under a desktop with a window manager (scripts/with-desktop): a window
counts as mapped when the window manager adds it to the root window's
_NET_CLIENT_LIST, which `xprop -spy` reports as it happens, for both programs
alike. Rounds alternate between the two; each gives the time from starting
the process to that moment, and the resident memory one second later.

Usage: bench/cold_start.py BUILD_DIR [ROUNDS]
"""
import json
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))


def client_lists():
    """Yields (time, number of managed windows) as the list changes."""
    spy = subprocess.Popen(["xprop", "-spy", "-root", "_NET_CLIENT_LIST"],
                           stdout=subprocess.PIPE, text=True)
    changes = queue.Queue()

    def read():
        for line in spy.stdout:
            count = line.count("0x")
            changes.put((time.monotonic(), count))

    threading.Thread(target=read, daemon=True).start()
    return spy, changes


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def one_start(command, cwd, env, changes, managed):
    while not changes.empty():
        managed = changes.get()[1]
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        at, count = changes.get(timeout=30)
        if count > managed:
            break
    mapped_ms = (at - start) * 1000
    time.sleep(1)
    memory = resident_mb(process.pid)
    process.terminate()
    process.wait()
    # Wait until the window manager has let the window go.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            at, count = changes.get(timeout=1)
        except queue.Empty:
            break
        if count <= managed:
            break
    return mapped_ms, memory


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    spy, changes = client_lists()
    time.sleep(0.3)
    managed = 0
    while not changes.empty():
        managed = changes.get()[1]
    work = tempfile.mkdtemp(prefix="kd_cold_")
    with open(os.path.join(work, "config.json"), "w") as config:
        json.dump({"API_KEY": "sk-bench", "BASE_URL": "https://127.0.0.1:9/v1",
                   "MODEL": "m", "WINDOW_POS_FILE": "window_positions.json"}, config)
    env = dict(os.environ)
    program = [os.path.join(build, "src", "klinedesk")]
    wish = ["wish", os.path.join(BENCH, "bare_main_window.tcl"), "Liberation Sans"]
    times = {"klinedesk": [], "wish": []}
    memory = {"klinedesk": [], "wish": []}
    for round_ in range(rounds + 1):
        order = [("klinedesk", program), ("wish", wish)]
        if round_ % 2:
            order.reverse()
        for name, command in order:
            ms, mb = one_start(command, work, env, changes, managed)
            if round_ > 0:  # the first round warms the caches
                times[name].append(ms)
                memory[name].append(mb)
    spy.terminate()
    ratios = [k / w for k, w in zip(times["klinedesk"], times["wish"])]
    mem_ratios = [k / w for k, w in zip(memory["klinedesk"], memory["wish"])]
    print(f"{rounds} rounds, interleaved; medians (worst)")
    for name in ("klinedesk", "wish"):
        print(f"{name:10s} mapped {statistics.median(times[name]):7.1f} ms "
              f"({max(times[name]):7.1f})  resident {statistics.median(memory[name]):6.1f} MB")
    print(f"cold start ratio {statistics.median(ratios):.2f} (goal 1.1); "
          f"idle memory ratio {statistics.median(mem_ratios):.2f} (goal 1.2)")


if __name__ == "__main__":
    main()
