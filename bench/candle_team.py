#!/usr/bin/env python3
"""Several instances of the candle service as a team runs them, side by side
with one instance on SQLite, on the loopback, the exchange a fake OKX
answering in 50 ms a call (bench_load_fake_okx).

Each setup gets a fake exchange of its own (so that its calls are counted
apart) and an empty store, then takes the same load:

  cold   200 desktops (each from its own loopback address, in 10 processes)
         x 50 series x 2,000 candles, each desktop asking its series one
         after another from a series of its own; desktop d goes to instance
         d mod N, as an L4 balancer spreading connections round robin would
  warm   the same 200 desktops again, the store full
  wrk    warm replies a second: wrk with 200 connections over the 50 paths,
         spread over the instances' ports (one wrk a port, run at once),
         the setups alternating, `--wrk-rounds` runs each after an
         unmeasured 2 s run each

Every reply is parsed: 2,000 rows of nine fields, times strictly falling by
one hour from the newest (no gap, no duplicate). The fake's calls are split
by the bench's phases and counted in every 2 s window, per endpoint.

With --kill SETUP, that setup (of several instances) runs the cold load once
more on a fresh store, and one instance is killed with SIGKILL `--kill-after`
seconds into it. A desktop whose reply is cut or refused goes on with the
next instance (a balancer taking the dead one out) and asks that series
again there; every reply from the other instances must be whole.

Setups:
  sqlite-1          one instance, SQLite in its cache folder (the floor)
  sqlite-3-shared   three instances on one shared cache folder
  sqlite-3-apart    three instances, a cache folder each
  pg-3              three instances over one PostgreSQL (--store)

The bench starts its own PostgreSQL for the pg setups (initdb and pg_ctl as
the unprivileged postgres user when run as root, a temporary folder, a free
port on 127.0.0.1), a fresh database per run prepared with
`klinedesk-candles migrate --store`, and stops everything at the end.

Usage: bench/candle_team.py [--build DIR] [--rounds N] [--threads N]
                            [--wrk-rounds N] [--wrk-seconds S]
                            [--kill SETUP] [--kill-after S] [SETUP...]
       (default setups: sqlite-1 pg-3)
Needs wrk, and PostgreSQL 15 for pg-3 (scripts/setup bench).
"""
import argparse
import json
import multiprocessing
import os
import pwd
import re
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from candle_load import SERIES, Bench, dechunk, free_port, path_of, to_ms  # noqa: E402

HOUR_MS = 3_600_000
LIMIT = 2000
DESKTOPS = 200
PROCESSES = 10
WINDOW_MS = 2000
# The published limits per 2 s and IP, counted apart per endpoint. The
# history endpoint's is given as 20 in some of OKX's documents and 10 in
# others; candles' as 40, and 20 by the strictest reading.
LIMITS = {"candles": (20, 40), "history": (10, 20)}
PG_BIN = "/usr/lib/postgresql/15/bin"
# wrk's connections all come from one address, so the per-client bounds are
# lifted; the cold desktops each have an address of their own anyway.
LOOSE = ["--max-connections-per-client", "4096", "--max-walks-per-client", "4096"]

_BENCH = None  # the bench, inherited by the desktops' processes


def check_reply(body):
    """Rows and None for a whole, sound reply; rows and the fault otherwise."""
    try:
        reply = json.loads(body)
        rows = reply["data"]
    except (ValueError, KeyError, TypeError):
        return 0, "not JSON"
    if reply.get("code") != "0":
        return len(rows), f"code {reply.get('code')} msg {reply.get('msg')!r}"
    if len(rows) != LIMIT:
        return len(rows), f"{len(rows)} rows, msg {reply.get('msg')!r}"
    try:
        times = [int(row[0]) for row in rows]
        if any(len(row) != 9 for row in rows):
            return len(rows), "a row without nine fields"
        for row in rows:
            for field in row[1:8]:
                float(field)
    except (ValueError, TypeError, IndexError):
        return len(rows), "a field that is not a number"
    for newer, older in zip(times, times[1:]):
        if newer == older:
            return len(rows), "a duplicate time"
        if newer - older != HOUR_MS:
            return len(rows), "times out of order or a gap"
    return len(rows), None


def ask(port, name, source):
    """One desktop request: ('ok', None) or ('cut', why) or ('bad', why)."""
    try:
        status, _, _, _, body = _BENCH.get(port, path_of(name, LIMIT), source,
                                           "Accept-Encoding: identity\r\n")
    except (OSError, ssl.SSLError, ValueError) as error:
        return "cut", type(error).__name__
    if status != 200:
        return "bad", f"status {status}"
    _, fault = check_reply(body)
    if fault == "not JSON":
        return "cut", "the reply ended early"
    return ("ok", None) if fault is None else ("bad", fault)


def desktops(ports, group):
    """The desktops of one process, a thread each. Each asks its 50 series one
    after another; desktop d starts at instance d mod N and, when a reply is
    cut or refused, leaves that instance for the next one and asks again.
    Returns (desktop, series, port index, outcome, fault) per reply."""
    results = []
    lock = threading.Lock()

    def desktop(d):
        source = f"127.0.{1 + d // 250}.{1 + d % 250}"
        at = d % len(ports)
        down = set()
        for k in range(50):
            name = SERIES[(d + k) % 50]
            while True:
                outcome, fault = ask(ports[at], name, source)
                with lock:
                    results.append((d, name, at, outcome, fault))
                if outcome != "cut":
                    break
                down.add(at)
                if len(down) == len(ports):
                    return
                while at in down:
                    at = (at + 1) % len(ports)

    threads = [threading.Thread(target=desktop, args=(d,)) for d in group]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def desktop_pass(ports, during=None):
    """All 200 desktops; `during` runs in this process while they ask."""
    groups = [list(range(g, DESKTOPS, PROCESSES)) for g in range(PROCESSES)]
    with multiprocessing.get_context("fork").Pool(PROCESSES) as pool:
        pending = pool.starmap_async(desktops, [(ports, g) for g in groups])
        if during:
            during()
        return [r for part in pending.get() for r in part]


def in_windows(times, start, end):
    """The most calls in any 2 s window within [start, end), and how many of
    the phase's consecutive 2 s windows hold more than each limit's figure."""
    times = sorted(t for t in times if start <= t < end)
    most, lo = 0, 0
    for hi, t in enumerate(times):
        while times[lo] <= t - WINDOW_MS:
            lo += 1
        most = max(most, hi - lo + 1)
    buckets = {}
    for t in times:
        buckets[(t - start) // WINDOW_MS] = buckets.get((t - start) // WINDOW_MS, 0) + 1
    return len(times), most, buckets


class Postgres:
    """A PostgreSQL server of the bench's own in `folder`, on a free port of
    127.0.0.1, run as the postgres user when the bench runs as root."""

    def __init__(self, folder):
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.port = free_port()
        self.runner = []
        os.makedirs(folder)
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(folder, user.pw_uid, user.pw_gid)
            self.runner = ["runuser", "-u", "postgres", "--"]
        self.run("initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "-E", "UTF8")
        self.run("pg_ctl", "-D", self.data, "-w", "-l", os.path.join(folder, "log"), "-o",
                 f"-p {self.port} -k {folder} -c listen_addresses=127.0.0.1 "
                 "-c max_connections=400 -c fsync=off", "start")
        self.databases = 0

    def run(self, tool, *args):
        subprocess.run([*self.runner, os.path.join(PG_BIN, tool), *args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

    def fresh_database(self):
        """A conninfo (without a password) for a new, empty database."""
        self.databases += 1
        name = f"candles_{self.databases}"
        self.run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", name)
        return f"postgresql://postgres@127.0.0.1:{self.port}/{name}"

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-m", "immediate", "stop")


class Instance:
    """One klinedesk-candles child: its port from the line that names it."""

    def __init__(self, args):
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.port = None
        for line in self.proc.stdout:
            self.lines.append(line)
            match = re.match(r"listening on https://[^ ]*:(\d+)\s*$", line)
            if match:
                self.port = int(match.group(1))
                break
        if self.port is None:
            raise RuntimeError(f"{args[0]} did not start: {''.join(self.lines)}")
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Run:
    """One setup: its fake exchange and its instances, with the phases'
    moments and the desktops' results."""

    def __init__(self, team, setup):
        self.setup = setup
        self.fake = team.bench.fake("--count", "3000")
        self.instances = []
        self.marks = {}
        self.results = {}
        self.times = {}
        upstream = ["--upstream-url", f"okx=http://127.0.0.1:{self.fake.port}"]
        count = 1 if setup == "sqlite-1" else 3
        stores = []
        if setup.startswith("pg"):
            conninfo = team.postgres().fresh_database()
            subprocess.run([team.binary, "migrate", "--store", conninfo], check=True,
                           stdout=subprocess.DEVNULL)
            stores = [["--store", conninfo]] * count
        elif setup == "sqlite-3-shared":
            stores = [["--cache", tempfile.mkdtemp(dir=team.bench.tmp)]] * count
        else:
            stores = [["--cache", tempfile.mkdtemp(dir=team.bench.tmp)] for _ in range(count)]
        certs = team.bench.certs
        for store in stores:
            self.instances.append(Instance([
                team.binary, "--port", "0", "--cert", os.path.join(certs, "server.pem"),
                "--key", os.path.join(certs, "server.key"), "--threads", str(team.threads),
                *store, *upstream, *LOOSE]))
        self.ports = [i.port for i in self.instances]

    def phase(self, name, work):
        start = time.monotonic()
        result = work()
        self.marks[name] = (start, time.monotonic())
        return result

    def finish(self):
        """Stops the instances and the fake, and reads the fake's call times."""
        for instance in self.instances:
            instance.stop()
        if self.fake.proc.poll() is None:
            self.fake.proc.stdin.close()
            self.fake.proc.wait(30)
        time.sleep(0.1)  # the drain thread reads the last lines
        for line in self.fake.lines:
            if line.startswith("times "):
                words = line.split()
                self.times[words[1]] = [int(w) for w in words[2:]]

    def calls(self, phase):
        """Per endpoint: (calls, the most in a 2 s window, 2 s buckets)."""
        start, end = self.marks[phase]
        return {kind: in_windows(self.times.get(kind, []), int(start * 1000), int(end * 1000))
                for kind in ("candles", "history")}


def summary(results, dead=None):
    """Counts of a desktop pass: whole replies, cut ones, faults."""
    whole = sum(1 for r in results if r[3] == "ok")
    cut_dead = sum(1 for r in results if r[3] == "cut" and r[2] == dead)
    faults = {}
    for r in results:
        if r[3] != "ok" and not (r[3] == "cut" and r[2] == dead):
            key = f"{r[3]} {r[4]} (instance {r[2]})"
            faults[key] = faults.get(key, 0) + 1
    served = {(r[0], r[1]) for r in results if r[3] == "ok"}
    return whole, cut_dead, faults, len(served)


def wrk_at_once(team, ports, seconds):
    """Warm replies a second over all `ports` at once: one wrk a port, the 200
    connections and 6 client threads split among them."""
    paths = [path_of(name, LIMIT) for name in SERIES]
    script = os.path.join(team.bench.tmp, "team_paths.lua")
    if not os.path.exists(script):
        with open(script, "w") as out:
            out.write("local paths = {" + ",".join(f'"{p}"' for p in paths) + "}\n"
                      "local i = 0\nrequest = function()\n  i = i + 1\n"
                      "  return wrk.format('GET', paths[(i % #paths) + 1])\nend\n")
    outs = []
    procs = []
    for k, port in enumerate(ports):
        clients = DESKTOPS // len(ports) + (1 if k < DESKTOPS % len(ports) else 0)
        procs.append(subprocess.Popen(
            ["wrk", "-t", str(6 // len(ports)), "-c", str(clients), "-d", f"{seconds}s",
             "--latency", "-H", "Accept-Encoding: gzip", "-s", script,
             f"https://127.0.0.1:{port}"], stdout=subprocess.PIPE, text=True))
    for proc in procs:
        outs.append(proc.communicate()[0])
    rate = sum(float(re.search(r"Requests/sec:\s+([\d.]+)", o).group(1)) for o in outs)
    p99 = max(to_ms(re.search(r"99%\s+([\d.]+\w+)", o).group(1)) for o in outs)
    bad = sum(int(m.group(1)) for o in outs
              for m in [re.search(r"Non-2xx or 3xx responses: (\d+)", o)] if m)
    return rate, p99, bad


class Team:
    def __init__(self, args):
        self.bench = Bench(args.build)
        self.binary = os.path.join(args.build, "services/candles/klinedesk-candles")
        self.threads = args.threads
        self._postgres = None
        global _BENCH
        _BENCH = self.bench

    def postgres(self):
        if self._postgres is None:
            self._postgres = Postgres(os.path.join(self.bench.tmp, "postgres"))
        return self._postgres

    def close(self):
        if self._postgres is not None:
            self._postgres.stop()
        shutil.rmtree(self.bench.tmp, ignore_errors=True)


def report_calls(run, phase):
    calls = run.calls(phase)
    parts = []
    for kind in ("candles", "history"):
        n, most, buckets = calls[kind]
        strict, loose = LIMITS[kind]
        over = [sum(1 for v in buckets.values() if v > limit) for limit in (strict, loose)]
        parts.append(f"{kind} {n:5d} (most in 2 s {most:3d}; windows over {strict}: {over[0]}, "
                     f"over {loose}: {over[1]}, of {len(buckets)})")
    both = in_windows(run.times.get("candles", []) + run.times.get("history", []),
                      int(run.marks[phase][0] * 1000), int(run.marks[phase][1] * 1000))
    return f"{'; '.join(parts)}; both most in 2 s {both[1]}", calls


def one_round(team, args, number, setups):
    print(f"## round {number}: {', '.join(setups)}; load average "
          f"{os.getloadavg()[0]:.1f}", flush=True)
    runs = {}
    figures = {}
    try:
        for setup in setups:
            run = runs[setup] = Run(team, setup)
            run.results["cold"] = run.phase("cold", lambda: desktop_pass(run.ports))
            run.results["warm"] = run.phase("warm", lambda: desktop_pass(run.ports))
        # A kept warm reply not asked for in a minute is given back, so each
        # setup first gets an unmeasured run that keeps them all again.
        for setup in setups:
            wrk_at_once(team, runs[setup].ports, 2)
        rates = {setup: [] for setup in setups}
        for k in range(args.wrk_rounds):
            order = setups if k % 2 == 0 else list(reversed(setups))
            for setup in order:
                run = runs[setup]
                start = time.monotonic()
                rates[setup].append(wrk_at_once(team, run.ports, args.wrk_seconds))
                run.marks.setdefault("wrk", (start, 0))
                run.marks["wrk"] = (run.marks["wrk"][0], time.monotonic())
    finally:
        for run in runs.values():
            run.finish()
    for setup in setups:
        run = runs[setup]
        fig = figures[setup] = {}
        for phase in ("cold", "warm"):
            whole, _, faults, _ = summary(run.results[phase])
            wall = run.marks[phase][1] - run.marks[phase][0]
            text, calls = report_calls(run, phase)
            fig[phase] = {"wall": wall, "whole": whole, "candles": calls["candles"][0],
                          "history": calls["history"][0], "candles_most": calls["candles"][1],
                          "history_most": calls["history"][1]}
            print(f"{setup:16} {phase}: wall {wall:6.1f} s, whole {whole}/"
                  f"{len(run.results[phase])}; calls {text}")
            for key, n in sorted(faults.items(), key=lambda item: -item[1])[:5]:
                print(f"{'':16}   not whole: {n} x {key}")
        fig["wrk"] = statistics.median(r[0] for r in rates[setup])
        print(f"{setup:16} wrk: {fig['wrk']:8.0f} replies/s (median of "
              f"{[round(r[0]) for r in rates[setup]]}), p99 max "
              f"{max(r[1] for r in rates[setup]):.1f} ms, non-2xx {sum(r[2] for r in rates[setup])}; "
              f"calls during wrk: {report_calls(run, 'wrk')[0]}")
    if "sqlite-1" in rates:
        for setup in setups:
            if setup != "sqlite-1":
                ratios = [a[0] / b[0] for a, b in zip(rates[setup], rates["sqlite-1"])]
                figures[setup]["ratio"] = statistics.median(ratios)
                print(f"{setup:16} warm throughput against sqlite-1: median "
                      f"{statistics.median(ratios):.2f} x ({[round(r, 2) for r in ratios]})")
    sys.stdout.flush()
    return figures


def kill_round(team, args, setup):
    print(f"## kill: {setup}, cold, one instance killed {args.kill_after:.0f} s in; load "
          f"average {os.getloadavg()[0]:.1f}", flush=True)
    run = Run(team, setup)
    dead = 0
    killed = {}

    def kill_later():
        time.sleep(args.kill_after)
        killed["at"] = time.monotonic()
        run.instances[dead].proc.kill()
        run.instances[dead].proc.wait()

    try:
        run.results["cold"] = run.phase("cold", lambda: desktop_pass(run.ports, kill_later))
    finally:
        run.finish()
    results = run.results["cold"]
    whole, cut, faults, served = summary(results, dead)
    wall = run.marks["cold"][1] - run.marks["cold"][0]
    text, calls = report_calls(run, "cold")
    history = sorted(run.times.get("history", []))
    after = [t for t in history if t >= killed["at"] * 1000]
    # The pages' pace around the kill: a walk whose lease the dead instance
    # held waits for that lease to lapse before another goes on with it.
    pause = max((b - a for a, b in zip(after, after[1:])), default=0) / 1000
    per_2s = [sum(1 for t in history if killed["at"] * 1000 + k * WINDOW_MS <= t
                  < killed["at"] * 1000 + (k + 1) * WINDOW_MS) for k in range(-3, 10)]
    from_others = sum(1 for r in results if r[3] == "ok" and r[2] != dead)
    # The requests the killed instance was answering when it died, and
    # whether each desktop then had that series whole from another.
    cut_pairs = {(r[0], r[1]) for r in results if r[3] == "cut" and r[2] == dead}
    finished = {(r[0], r[1]) for r in results if r[3] == "ok" and r[2] != dead} & cut_pairs
    print(f"{setup:16} kill: wall {wall:6.1f} s; replies whole {whole} ({from_others} from the "
          f"others), cut on the killed instance {cut}, faults elsewhere {sum(faults.values())}; "
          f"series whole per desktop {served}/{DESKTOPS * 50}")
    print(f"{'':16}   requests cut by the kill {len(cut_pairs)} over "
          f"{len({pair[1] for pair in cut_pairs})} series, whole from another instance "
          f"afterwards {len(finished)}")
    print(f"{'':16}   calls {text}; history calls after the kill {len(after)}, the longest "
          f"pause between two {pause:.1f} s; per 2 s from 6 s before the kill {per_2s}")
    for key, n in sorted(faults.items(), key=lambda item: -item[1])[:5]:
        print(f"{'':16}   not whole: {n} x {key}")
    sys.stdout.flush()


def main():
    global DESKTOPS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=2,
                        help="threads serving connections in each instance")
    parser.add_argument("--wrk-rounds", type=int, default=3)
    parser.add_argument("--wrk-seconds", type=int, default=5)
    parser.add_argument("--kill", action="append", default=[],
                        help="a setup of several instances to kill one of, mid-burst")
    parser.add_argument("--kill-after", type=float, default=15.0)
    parser.add_argument("--desktops", type=int, default=DESKTOPS,
                        help="fewer desktops for a quick try of the harness")
    parser.add_argument("setups", nargs="*", default=["sqlite-1", "pg-3"])
    args = parser.parse_args()
    DESKTOPS = args.desktops
    known = ("sqlite-1", "sqlite-3-shared", "sqlite-3-apart", "pg-3")
    for setup in args.setups + args.kill:
        if setup not in known:
            sys.exit(f"unknown setup {setup!r} (known: {' '.join(known)})")
    if not shutil.which("wrk"):
        sys.exit("wrk is missing: scripts/setup bench installs it")
    # A SIGTERM stops the bench through its clean-ups, as Ctrl-C does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    team = Team(args)
    print(f"# candle_team: {args.threads} serving threads an instance, {os.cpu_count()} cores",
          flush=True)
    rounds = []
    try:
        for number in range(1, args.rounds + 1):
            # The setups' order turns each round, so none always runs first.
            shift = (number - 1) % len(args.setups)
            rounds.append(one_round(team, args, number,
                                    args.setups[shift:] + args.setups[:shift]))
            for setup in args.kill:
                kill_round(team, args, setup)
    finally:
        team.close()
    if len(rounds) > 1:
        print(f"## medians of {len(rounds)} rounds")
        for setup in args.setups:
            pick = [r[setup] for r in rounds]
            med = {key: statistics.median(p["cold"][key] for p in pick)
                   for key in ("wall", "candles", "history", "candles_most", "history_most")}
            ratio = [p["ratio"] for p in pick if "ratio" in p]
            print(f"{setup:16} cold wall {med['wall']:6.1f} s, calls candles {med['candles']:.0f} "
                  f"history {med['history']:.0f}, most in 2 s candles {med['candles_most']:.0f} "
                  f"history {med['history_most']:.0f}; warm replies/s "
                  f"{statistics.median(p['wrk'] for p in pick):.0f}"
                  + (f", against sqlite-1 {statistics.median(ratio):.2f} x" if ratio else ""))


if __name__ == "__main__":
    main()
