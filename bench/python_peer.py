#!/usr/bin/env python3
"""The script a trader would write instead: one candle request, its JSON
parsed, the CSV written newest first, with nothing but the standard library
(urllib, json, csv). It asks for the same compression as KlineDesk (gzip,
deflate), trusts the same authorities (the system's roots and an extra PEM
file) and writes the same layout (CRLF rows, minimal quoting, local time).

Usage: python_peer.py ORIGIN CA_FILE LIMIT OUT_FILE
Prints the milliseconds from before the request to the closed file, then
the CPU milliseconds (user and system) the script took meanwhile.
"""
import csv
import datetime
import gzip
import json
import ssl
import sys
import time
import urllib.parse
import urllib.request
import zlib


def main():
    origin, ca_file, limit, out_file = sys.argv[1:5]
    started = time.perf_counter()
    cpu_started = time.process_time()
    context = ssl.create_default_context()
    context.load_verify_locations(ca_file)
    query = urllib.parse.urlencode({"instId": "BTC-USDT", "bar": "1m", "limit": limit})
    request = urllib.request.Request(
        origin + "/csv/coin?" + query,
        headers={"Accept-Encoding": "gzip, deflate", "User-Agent": "peer"})
    # The benchmark's service takes 9 to 12 s for the first byte of a
    # million candles on a loaded machine; the run waits as long.
    with urllib.request.urlopen(request, context=context, timeout=60) as reply:
        body = reply.read()
        encoding = reply.headers.get("Content-Encoding", "")
    if encoding == "gzip":
        body = gzip.decompress(body)
    elif encoding == "deflate":
        body = zlib.decompress(body)
    rows = json.loads(body).get("data", [])
    if not rows:
        raise SystemExit("empty data")
    if int(rows[0][0]) < int(rows[-1][0]):
        rows.reverse()
    with open(out_file, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\r\n")
        writer.writerow(["Time", "Open", "High", "Low", "Close", "Volume", "Amount"])
        for row in rows:
            when = datetime.datetime.fromtimestamp(int(row[0]) / 1000)
            writer.writerow([when.strftime("%Y-%m-%d %H:%M:%S"),
                             row[1], row[2], row[3], row[4], row[5], row[7]])
    print("%.3f %.3f" % ((time.perf_counter() - started) * 1000,
                         (time.process_time() - cpu_started) * 1000))


if __name__ == "__main__":
    main()
