#!/usr/bin/env python3
"""The candle service under a team's load, on the loopback, side by side
with nginx serving the same reply bytes over TLS as the floor.

  warm      50 series x 1,000 candles, 64 and 256 clients (wrk): replies a
            second and p99, the service against nginx, rounds alternating;
            `fixed` is the service sending one reply's bytes (--reply: the
            server alone), `synthetic` the service answering from its own
            generator, `market` from its cache with the exchange's forming
            candle answered at once by the fake (--fast-newest)
  hostile   a legitimate warm reply alone, then while 60 idle connections
            and 200 abandoned candle requests are held
  cold      200 desktops (each from its own loopback address) x 50 series
            x 2,000 candles from an empty cache, the exchange at 50 ms a
            call: first bytes, the longest silence, upstream calls
  memory    resident memory idle, at the peak of one reply (1,000,000
            synthetic candles; 20,000 paged from the fake exchange), and
            after 16 more, 4 at a time

Usage: bench/candle_load.py [--build DIR] [--rounds N] [--seconds S] [--gzip]
                            [SCENARIO...]     (default: warm hostile memory)
Needs nginx and wrk (scripts/setup bench).
"""
import argparse
import gzip
import json
import multiprocessing
import os
import re
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERIES = [f"S{i:02d}-USDT" for i in range(50)]
CIPHERS = ("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
           "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
           "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def path_of(instrument, limit, bar="1H"):
    return f"/csv/coin?instId={instrument}&bar={bar}&limit={limit}"


class Process:
    """A child whose first line names its port."""

    def __init__(self, args, env=None):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=env)
        line = self.proc.stdout.readline()
        match = re.search(r":(\d+)\s*$", line)
        if not match:
            raise RuntimeError(f"{args[0]} did not start: {line}{self.proc.stdout.read()}")
        self.port = int(match.group(1))
        # The request log is drained so the child never blocks on it.
        self.lines = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.terminate()
            self.proc.wait(30)


class Bench:
    def __init__(self, build):
        self.build = build
        self.tmp = tempfile.mkdtemp(prefix="candle-load-")
        os.chmod(self.tmp, 0o755)
        self.certs = os.path.join(self.tmp, "certs")
        subprocess.run([os.path.join(SOURCE, "scripts/make-certs"), self.certs], check=True,
                       stdout=subprocess.DEVNULL)
        self.ca = os.path.join(self.certs, "ca.pem")
        self.context = ssl.create_default_context(cafile=self.ca)

    def fake(self, *args):
        return Process([os.path.join(self.build, "bench/bench_load_fake_okx"), *args])

    def service(self, *args, cache=None):
        cache = cache or tempfile.mkdtemp(dir=self.tmp)
        return Process([os.path.join(self.build, "services/candles/klinedesk-candles"),
                        "--port", "0", "--cert", os.path.join(self.certs, "server.pem"),
                        "--key", os.path.join(self.certs, "server.key"),
                        "--cache", cache, *args])

    def nginx(self, files):
        """nginx on a free port serving `files` (instrument -> bytes) at the
        service's paths, with its own temporary configuration."""
        root = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(root, 0o755)
        www = os.path.join(root, "www")
        os.mkdir(www)
        for name, body in files.items():
            for suffix, data in ((".json", body), (".json.gz", gzip.compress(body, 1))):
                with open(os.path.join(www, name + suffix), "wb") as out:
                    out.write(data)
                os.chmod(os.path.join(www, name + suffix), 0o644)
        port = free_port()
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as out:
            out.write(f"""
worker_processes 8;
daemon off;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 8192; }}
http {{
  access_log off;
  client_body_temp_path {root}/body;
  proxy_temp_path {root}/proxy;
  fastcgi_temp_path {root}/fastcgi;
  uwsgi_temp_path {root}/uwsgi;
  scgi_temp_path {root}/scgi;
  keepalive_requests 1000;
  keepalive_timeout 15s;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {self.certs}/server.pem;
    ssl_certificate_key {self.certs}/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers {CIPHERS};
    root {www};
    location = /csv/coin {{
      default_type application/json;
      gzip_static on;
      gzip_vary on;
      try_files /$arg_instId.json =404;
    }}
  }}
}}
""")
        proc = subprocess.Popen(["nginx", "-p", root, "-e", f"{root}/error.log", "-c", conf],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), 0.1).close()
                break
            except OSError:
                time.sleep(0.02)
        proc.port = port
        return proc

    def get(self, port, path, source=None, headers=""):
        """One request on a new connection: status, seconds to the first
        byte of the reply, the longest silence, the whole time, the body."""
        start = time.monotonic()
        raw = socket.create_connection(("127.0.0.1", port), 30,
                                       source_address=(source, 0) if source else None)
        with self.context.wrap_socket(raw, server_hostname="localhost") as tls:
            sent = time.monotonic()
            tls.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n{headers}"
                        "Connection: close\r\n\r\n".encode())
            data = bytearray()
            first = None
            last = sent
            gap = 0.0
            while True:
                piece = tls.recv(65536)
                now = time.monotonic()
                if not piece:
                    break
                if first is None:
                    first = now - sent
                gap = max(gap, now - last)
                last = now
                data += piece
        head, _, body = bytes(data).partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1]) if head else 0
        if b"chunked" in head.lower():
            body = dechunk(body)
        return status, first, gap, time.monotonic() - start, body

    def wrk(self, port, clients, seconds, paths, gzip_accepted=False):
        script = os.path.join(self.tmp, "paths.lua")
        with open(script, "w") as out:
            out.write("local paths = {" + ",".join(f'"{p}"' for p in paths) + "}\n"
                      "local i = 0\n"
                      "request = function()\n  i = i + 1\n"
                      "  return wrk.format('GET', paths[(i % #paths) + 1])\nend\n")
        threads = min(8, clients)
        header = ["-H", "Accept-Encoding: gzip"] if gzip_accepted else []
        out = subprocess.run(["wrk", "-t", str(threads), "-c", str(clients), "-d", f"{seconds}s",
                              "--latency", *header, "-s", script, f"https://127.0.0.1:{port}"],
                             capture_output=True, text=True, check=True).stdout
        rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
        p99 = to_ms(re.search(r"99%\s+([\d.]+\w+)", out).group(1))
        errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
        socket_errors = re.search(r"Socket errors: (.*)", out)
        return rate, p99, (int(errors.group(1)) if errors else 0), (
            socket_errors.group(1) if socket_errors else "")


def dechunk(body):
    out = bytearray()
    while body:
        size_line, _, rest = body.partition(b"\r\n")
        size = int(size_line, 16)
        if size == 0:
            break
        out += rest[:size]
        body = rest[size + 2:]
    return bytes(out)


def to_ms(text):
    value = float(re.match(r"[\d.]+", text).group(0))
    unit = text[len(re.match(r"[\d.]+", text).group(0)):]
    return value * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]


def rss_mb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def fill(bench, port, instruments, limit, workers=16):
    """Asks each series once, `workers` at a time; returns the replies."""
    bodies = {}
    lock = threading.Lock()
    todo = list(instruments)

    def work():
        while True:
            with lock:
                if not todo:
                    return
                name = todo.pop()
            status, _, _, _, body = bench.get(port, path_of(name, limit))
            if status != 200:
                raise RuntimeError(f"{name}: status {status}")
            with lock:
                bodies[name] = body

    threads = [threading.Thread(target=work) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return bodies


def warm(bench, args):
    print(f"## warm: 50 series x 1,000 candles, {args.rounds} rounds of {args.seconds} s, "
          f"{os.cpu_count()} cores{', gzip accepted' if args.gzip else ''}")
    paths = [path_of(name, 1000) for name in SERIES]
    # wrk's clients all come from one address.
    loose = ["--max-connections-per-client", "4096", "--max-walks", "4096",
             "--max-walks-per-client", "4096"]
    fake = bench.fake("--fast-newest")
    services = {
        "synthetic": bench.service("--source", "synthetic", *loose),
        "market": bench.service("--upstream-url", f"okx=http://127.0.0.1:{fake.port}", *loose),
    }
    # One reply's bytes, sent by the service as they are (--reply).
    sample = fill(bench, services["synthetic"].port, SERIES[:1], 1000)[SERIES[0]]
    reply_file = os.path.join(bench.tmp, "reply.json")
    with open(reply_file, "wb") as out:
        out.write(sample)
    services = {"fixed": bench.service("--reply", reply_file, *loose), **services}
    try:
        for kind, service in services.items():
            started = time.monotonic()
            bodies = fill(bench, service.port, SERIES, 1000)
            print(f"{kind}: cache filled in {time.monotonic() - started:.1f} s, "
                  f"{statistics.median(len(b) for b in bodies.values()) / 1000:.0f} kB a reply")
            floor = bench.nginx(bodies)
            try:
                for clients in (64, 256):
                    rows = {"nginx": [], "service": []}
                    for _ in range(args.rounds):
                        rows["nginx"].append(bench.wrk(floor.port, clients, args.seconds, paths,
                                                       args.gzip))
                        rows["service"].append(bench.wrk(service.port, clients, args.seconds,
                                                         paths, args.gzip))
                    med = {k: (statistics.median(r[0] for r in v),
                               statistics.median(r[1] for r in v),
                               sum(r[2] for r in v), v[-1][3]) for k, v in rows.items()}
                    print(f"{kind:9} {clients:4} clients: nginx {med['nginx'][0]:9.0f}/s "
                          f"p99 {med['nginx'][1]:7.1f} ms | service {med['service'][0]:9.0f}/s "
                          f"p99 {med['service'][1]:7.1f} ms non-2xx {med['service'][2]} "
                          f"{med['service'][3]} | ratio "
                          f"{med['service'][0] / med['nginx'][0]:.3f}")
                    print(f"          per round: nginx {[round(r[0]) for r in rows['nginx']]}"
                          f" service {[round(r[0]) for r in rows['service']]}")
            finally:
                floor.terminate()
                floor.wait(30)
    finally:
        for service in services.values():
            service.stop()
        fake.stop()


def hostile(bench, args):
    print("## hostile: 60 idle connections and 200 abandoned candle requests, each from one "
          "address")
    fake = bench.fake("--fast-newest")
    services = {
        "synthetic": bench.service("--source", "synthetic"),
        "market": bench.service("--upstream-url", f"okx=http://127.0.0.1:{fake.port}"),
    }
    try:
        for kind, service in services.items():
            # Legitimate series in the cache: one asked again and again (its
            # forming candle fresh), and fifteen asked once each after more
            # than three seconds (the forming candle asked of the exchange).
            legit = [f"L{k:02d}-USDT" for k in range(16)]
            fill(bench, service.port, legit, 1000)

            def timed(names):
                return statistics.median(
                    bench.get(service.port, path_of(name, 1000))[3] * 1000 for name in names)

            def measure():
                time.sleep(3.5)
                return timed([legit[0]] * 15), timed(legit[1:])

            fresh_alone, stale_alone = measure()
            stale_asked = time.monotonic()
            stop = threading.Event()
            idle = []
            for _ in range(60):
                idle.append(socket.create_connection(("127.0.0.1", service.port),
                                                     source_address=("127.0.0.50", 0)))
            refused = [0]

            def abandon(k):
                try:
                    raw = socket.create_connection(("127.0.0.1", service.port), 10,
                                                   source_address=("127.0.0.51", 0))
                    tls = bench.context.wrap_socket(raw, server_hostname="localhost")
                    tls.sendall(f"GET {path_of(f'H{k:03d}-USDT', 2000)} HTTP/1.1\r\n"
                                "Host: localhost\r\n\r\n".encode())
                    head = tls.recv(100)
                    if b" 429 " in head or b" 503 " in head:
                        refused[0] += 1
                    stop.wait(1)
                    tls.close()
                except OSError:
                    refused[0] += 1

            attackers = [threading.Thread(target=abandon, args=(k,)) for k in range(200)]
            for t in attackers:
                t.start()
            # The idle connections stay; the abandoned walks go on after
            # their clients left.
            fresh_during = timed([legit[0]] * 15)
            time.sleep(max(0.0, stale_asked + 3.5 - time.monotonic()))
            stale_during = timed(legit[1:])
            for t in attackers:
                t.join()
            for s in idle:
                s.close()
            print(f"{kind:9}: refused abandoned requests {refused[0]} of 200")
            print(f"           fresh forming candle: alone {fresh_alone:7.1f} ms, under attack "
                  f"{fresh_during:7.1f} ms, ratio {fresh_during / fresh_alone:.2f}")
            print(f"           stale forming candle: alone {stale_alone:7.1f} ms, under attack "
                  f"{stale_during:7.1f} ms, ratio {stale_during / stale_alone:.2f}")
    finally:
        for service in services.values():
            service.stop()
        fake.stop()


COLD_PROCESSES = 10
_COLD_BENCH = None  # the bench, inherited by the desktops' processes


def cold_desktops(port, desktops):
    """Desktops asking their 50 series one after another, each from its own
    loopback address and starting at a series of its own: one thread each."""
    results = []
    lock = threading.Lock()

    def desktop(d):
        source = f"127.0.{1 + d // 250}.{1 + d % 250}"
        for k in range(50):
            name = SERIES[(d + k) % 50]
            status, first, gap, total, body = _COLD_BENCH.get(
                port, path_of(name, 2000), source, "Accept-Encoding: identity\r\n")
            try:
                reply = json.loads(body)
                rows, msg = len(reply["data"]), reply["msg"]
            except (ValueError, KeyError):
                rows, msg = 0, "not JSON"
            with lock:
                results.append((status, first or 99, gap, total, rows, msg))

    threads = [threading.Thread(target=desktop, args=(d,)) for d in desktops]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def cold(bench, args):
    print("## cold: 200 desktops x 50 series x 2,000 candles, empty cache, 50 ms a call")
    fake = bench.fake("--count", "3000")
    service = bench.service("--upstream-url", f"okx=http://127.0.0.1:{fake.port}")
    # The desktops run in several processes: one Python process (one
    # interpreter lock) reads about 180 warm replies of 2,000 rows a second,
    # which would make the client the floor once the cache is full.
    global _COLD_BENCH
    _COLD_BENCH = bench
    groups = [list(range(g, 200, COLD_PROCESSES)) for g in range(COLD_PROCESSES)]
    started = time.monotonic()
    with multiprocessing.get_context("fork").Pool(COLD_PROCESSES) as pool:
        results = [r for part in pool.starmap(cold_desktops, [(service.port, g) for g in groups])
                   for r in part]
    wall = time.monotonic() - started
    service.stop()
    fake.proc.stdin.close()
    fake.proc.wait(30)
    counted = re.search(r"calls (\d+) newest (\d+)", "".join(fake.lines))
    calls, newest = (int(counted.group(1)), int(counted.group(2))) if counted else (0, 0)
    firsts = sorted(r[1] for r in results)
    gaps = sorted(r[2] for r in results)
    ok = sum(1 for r in results if r[0] == 200 and r[4] == 2000)
    print(f"requests {len(results)}, whole 2,000-row replies {ok}, wall {wall:.1f} s, "
          f"upstream calls {calls}, of which {newest} for the newest page (a walk's first "
          f"page or a refresh of the forming candle) and {calls - newest} for older pages")
    print(f"first byte p50 {statistics.median(firsts) * 1000:.0f} ms, p99 "
          f"{firsts[int(len(firsts) * 0.99)] * 1000:.0f} ms, max {firsts[-1] * 1000:.0f} ms; "
          f"over 1 s: {sum(1 for f in firsts if f > 1)}")
    short = {}
    for r in results:
        if r[0] != 200 or r[4] != 2000:
            short[(r[0], r[4], r[5])] = short.get((r[0], r[4], r[5]), 0) + 1
    for (status, rows, msg), n in sorted(short.items(), key=lambda item: -item[1])[:5]:
        print(f"  not whole: {n} x status {status}, {rows} rows, msg {msg!r}")
    per_second = next((line.split()[3:] for line in fake.lines
                       if line.startswith("older per second")), [])
    if per_second:
        print(f"older-page calls per second from the first: {' '.join(per_second)}")
    print(f"longest silence p50 {statistics.median(gaps) * 1000:.0f} ms, max "
          f"{gaps[-1] * 1000:.0f} ms; over 5 s: {sum(1 for g in gaps if g > 5)}")


def memory(bench, args):
    print("## memory: replies of 1,000,000 synthetic candles, and of 20,000 from the cache")
    fake = bench.fake("--delay-ms", "0", "--count", "20000")
    runs = [
        ("synthetic", 1000000, "1m", bench.service("--source", "synthetic", "--cap", "1000000")),
        ("market", 20000, "1H", bench.service("--upstream-url", f"okx=http://127.0.0.1:{fake.port}",
                                        "--cap", "20000")),
    ]
    try:
        for kind, count, bar, service in runs:
            pid = service.proc.pid
            bench.get(service.port, path_of("BTC-USDT", 10))
            time.sleep(0.5)
            idle = rss_mb(pid)
            big = path_of("BTC-USDT", count, bar)
            status, _, _, _, body = bench.get(service.port, big)
            reply = json.loads(body)
            if status != 200 or len(reply["data"]) != count:
                print(f"{kind:9}: status {status}, {len(reply['data'])} rows, {reply['msg']!r}")
            time.sleep(0.5)
            single_peak = rss_mb(pid, "VmHWM")
            after_one = rss_mb(pid)
            errors = []

            def four():
                for _ in range(4):
                    if bench.get(service.port, big)[0] != 200:
                        errors.append(1)

            threads = [threading.Thread(target=four) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            time.sleep(1.0)
            after = rss_mb(pid)
            peak = rss_mb(pid, "VmHWM")
            goal = 1.5 * idle + (single_peak - idle)
            print(f"{kind:9}: idle {idle:.1f} MB; one reply's peak {single_peak:.1f} MB (after "
                  f"it {after_one:.1f} MB); 16 more, 4 at a time: peak {peak:.1f} MB, after "
                  f"{after:.1f} MB; goal {goal:.1f} MB ({'met' if after <= goal else 'missed'})"
                  f"{'; failed replies ' + str(len(errors)) if errors else ''}")
    finally:
        for *_, service in runs:
            service.stop()
        fake.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--gzip", action="store_true",
                        help="warm clients accept gzip (nginx sends files compressed ahead)")
    parser.add_argument("scenarios", nargs="*", default=["warm", "hostile", "memory"])
    args = parser.parse_args()
    for tool in ("nginx", "wrk"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/setup bench installs it")
    bench = Bench(args.build)
    try:
        for name in args.scenarios:
            {"warm": warm, "hostile": hostile, "cold": cold, "memory": memory}[name](bench, args)
            sys.stdout.flush()
    finally:
        shutil.rmtree(bench.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
