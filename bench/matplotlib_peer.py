#!/usr/bin/env python3
"""The chart a trader would make instead: matplotlib (Agg) draws the candles
of a candle CSV file, their volume, the simple averages of 20 and 50 closes
and a Wilder RSI (14) pane into a PNG of the chart window's size. It draws
as fast as matplotlib allows: the wicks as one LineCollection and the bodies
and volume bars as PolyCollections (what mplfinance does), not a patch per
candle.

Usage: matplotlib_peer.py CSV_FILE OUT_PNG WIDTH HEIGHT
Prints the milliseconds from before the file is read to the closed PNG.
"""
import csv
import sys
import time


def main():
    path, out, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    started = time.perf_counter()
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.collections import LineCollection, PolyCollection

    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))[1:]
    rows.reverse()  # oldest first
    prices = np.array([[float(r[1]), float(r[2]), float(r[3]), float(r[4]), float(r[5])]
                       for r in rows])
    o, h, l, c, v = prices.T
    n = len(c)
    x = np.arange(n)

    def sma(period):
        out = np.full(n, np.nan)
        sums = np.cumsum(c)
        out[period - 1:] = (sums[period - 1:] - np.concatenate(([0], sums[:-period]))) / period
        return out

    change = np.diff(c)
    gains, losses = np.maximum(change, 0), np.maximum(-change, 0)
    rsi = np.full(n, np.nan)
    gain, loss = gains[:14].mean(), losses[:14].mean()
    for i in range(14, n):
        if i > 14:
            gain = (gain * 13 + gains[i - 1]) / 14
            loss = (loss * 13 + losses[i - 1]) / 14
        rsi[i] = 100.0 if loss == 0 else 100 - 100 / (1 + gain / loss)

    fig, (price, volume, pane) = plt.subplots(
        3, 1, sharex=True, figsize=(width / 100, height / 100), dpi=100,
        gridspec_kw={"height_ratios": [3, 1, 1]})
    up = c >= o
    colours = np.where(up, "#00e676", "#ff5252")
    price.add_collection(LineCollection(np.stack([np.stack([x, l], 1), np.stack([x, h], 1)], 1),
                                        colors=colours, linewidths=0.5))
    low, high = np.minimum(o, c), np.maximum(o, c)
    bodies = np.stack([np.stack([x - 0.35, low], 1), np.stack([x - 0.35, high], 1),
                       np.stack([x + 0.35, high], 1), np.stack([x + 0.35, low], 1)], 1)
    price.add_collection(PolyCollection(bodies, facecolors=colours, edgecolors="none"))
    price.plot(x, sma(20), color="#ffd54f", linewidth=1)
    price.plot(x, sma(50), color="#4fc3f7", linewidth=1)
    price.set_xlim(-1, n)
    price.set_ylim(l.min(), h.max())
    bars = np.stack([np.stack([x - 0.35, 0 * v], 1), np.stack([x - 0.35, v], 1),
                     np.stack([x + 0.35, v], 1), np.stack([x + 0.35, 0 * v], 1)], 1)
    volume.add_collection(PolyCollection(bars, facecolors=colours, edgecolors="none"))
    volume.set_ylim(0, v.max())
    pane.plot(x, rsi, color="#ce93d8", linewidth=1)
    pane.set_ylim(0, 100)
    fig.savefig(out)
    plt.close(fig)
    print(f"{(time.perf_counter() - started) * 1e3:.1f}")


if __name__ == "__main__":
    main()
