#!/usr/bin/env python3
"""Writes the candle file market_candles.csv and computes its figures on its own.

The figures are worked out here from their textbook definitions, in plain
Python and independently of the program, so that the tests can compare the
program's indicator library against them. The tests never run this script:
its output is pasted into them. Run it from this folder:

    python3 market_figures.py

It rewrites market_candles.csv (the same bytes every time) and
market_digest_en.txt, the English digest of the file, and prints the figures.
"""

import math

ROWS = 260


def make_candles():
    """Deterministic hourly candles from 2024-05-01 00:00:00, oldest first."""
    candles = []
    state = 12345
    close = 1000.0
    for i in range(ROWS):
        state = (state * 1103515245 + 12345) % (2 ** 31)
        step = (state % 2001 - 1000) / 100.0  # -10.00 .. +10.00
        trend = 1.5 * math.sin(i / 17.0)
        open_ = close
        close = round(max(1.0, open_ + step + trend), 2)
        state = (state * 1103515245 + 12345) % (2 ** 31)
        high = round(max(open_, close) + (state % 700) / 100.0, 2)
        state = (state * 1103515245 + 12345) % (2 ** 31)
        low = round(min(open_, close) - (state % 700) / 100.0, 2)
        state = (state * 1103515245 + 12345) % (2 ** 31)
        volume = round(50 + (state % 100000) / 1000.0, 3)
        day, hour = divmod(i, 24)
        time = "2024-05-%02d %02d:00:00" % (1 + day, hour)
        candles.append((time, round(open_, 2), high, low, close, volume))
    return candles


def write_file(candles):
    with open("market_candles.csv", "w", newline="") as f:
        f.write("Time,Open,High,Low,Close,Volume,Amount\r\n")
        for time, o, h, l, c, v in reversed(candles):
            f.write("%s,%.2f,%.2f,%.2f,%.2f,%.3f,%.2f\r\n" % (time, o, h, l, c, v, v * c))


def sma(values, n):
    return sum(values[-n:]) / n


def ema_series(values, n):
    """EMA at every index from n - 1 on, seeded with the first n values' mean."""
    k = 2 / (n + 1)
    out = [None] * (n - 1)
    out.append(sum(values[:n]) / n)
    for v in values[n:]:
        out.append(out[-1] + k * (v - out[-1]))
    return out


def rsi(values, n):
    changes = [b - a for a, b in zip(values, values[1:])]
    gain = sum(c for c in changes[:n] if c > 0) / n
    loss = sum(-c for c in changes[:n] if c < 0) / n
    for c in changes[n:]:
        gain = (gain * (n - 1) + max(c, 0)) / n
        loss = (loss * (n - 1) + max(-c, 0)) / n
    return 100 - 100 / (1 + gain / loss)


def atr(candles, n):
    ranges = []
    for i, (_, _, h, l, _, _) in enumerate(candles):
        if i == 0:
            ranges.append(h - l)
        else:
            pc = candles[i - 1][4]
            ranges.append(max(h - l, abs(h - pc), abs(l - pc)))
    value = sum(ranges[:n]) / n
    for r in ranges[n:]:
        value = (value * (n - 1) + r) / n
    return value


def swing_levels(candles, close):
    recent = candles[-60:]
    lows = [c[3] for c in recent]
    highs = [c[2] for c in recent]
    support = None
    resistance = None
    for i in range(2, len(recent) - 2):
        around = list(range(i - 2, i + 3))
        if all(lows[i] <= lows[j] for j in around) and lows[i] < close:
            support = lows[i] if support is None else max(support, lows[i])
        if all(highs[i] >= highs[j] for j in around) and highs[i] > close:
            resistance = highs[i] if resistance is None else min(resistance, highs[i])
    return support, resistance


def main():
    candles = make_candles()
    write_file(candles)
    closes = [c[4] for c in candles]
    fast = ema_series(closes, 12)
    slow = ema_series(closes, 26)
    line = [f - s for f, s in zip(fast[25:], slow[25:])]
    signal = ema_series(line, 9)[-1]
    middle = sma(closes, 20)
    deviation = math.sqrt(sum((c - middle) ** 2 for c in closes[-20:]) / 20)
    volumes = [c[5] for c in candles]
    average_volume = sum(volumes[-20:]) / 20
    highest = max(candles, key=lambda c: c[2])
    lowest = min(candles, key=lambda c: c[3])
    support, resistance = swing_levels(candles, closes[-1])
    figures = {
        "sma20": middle,
        "sma50": sma(closes, 50),
        "sma200": sma(closes, 200),
        "ema12": fast[-1],
        "ema26": slow[-1],
        "macd": line[-1],
        "signal": signal,
        "histogram": line[-1] - signal,
        "rsi14": rsi(closes, 14),
        "atr14": atr(candles, 14),
        "upper": middle + 2 * deviation,
        "lower": middle - 2 * deviation,
        "average_volume": average_volume,
        "support": support,
        "resistance": resistance,
    }
    for name, value in figures.items():
        print("%-15s %.12f" % (name, value))
    first, last = closes[0], closes[-1]
    lines = []
    add = lines.append
    add("Figures computed from all %d rows of the file:" % len(candles))
    add("- Period: %s to %s" % (candles[0][0], candles[-1][0]))
    add("- Close: first %.2f, last %.2f, change %+.2f (%+.2f%%)"
        % (first, last, last - first, (last - first) / first * 100))
    add("- Highest high %.2f at %s; lowest low %.2f at %s"
        % (highest[2], highest[0], lowest[3], lowest[0]))
    add("- SMA 20 / 50 / 200: %.2f / %.2f / %.2f"
        % (figures["sma20"], figures["sma50"], figures["sma200"]))
    add("- EMA 12 / 26: %.2f / %.2f" % (figures["ema12"], figures["ema26"]))
    add("- MACD (12, 26, 9): %.2f, signal %.2f, histogram %.2f"
        % (figures["macd"], figures["signal"], figures["histogram"]))
    add("- RSI 14: %.2f" % figures["rsi14"])
    add("- ATR 14: %.2f" % figures["atr14"])
    add("- Bollinger bands (20, 2): upper %.2f, middle %.2f, lower %.2f"
        % (figures["upper"], figures["sma20"], figures["lower"]))
    add("- Last volume %.3f, average of the last 20 rows %.3f (%.2fx)"
        % (volumes[-1], average_volume, volumes[-1] / average_volume))
    add("- Support %.2f; resistance %.2f" % (support, resistance))
    with open("market_digest_en.txt", "w", newline="") as f:
        f.write("".join(text + "\n" for text in lines))


if __name__ == "__main__":
    main()
