#include "chat/analyst.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "chat/text_pieces.h"

namespace kd::chat {
namespace {

constexpr int kMaxPriceDecimals = 10;
constexpr int kMaxVolumeDecimals = 4;
constexpr std::size_t kShortPeriod = 20;
constexpr std::size_t kLongPeriod = 50;
constexpr std::size_t kRsiPeriod = 14;
constexpr std::size_t kVolumeRows = 20;
// Swing points are looked for among this many newest candles, with this many
// neighbours on each side.
constexpr std::size_t kSwingRows = 60;
constexpr std::size_t kSwingReach = 2;
// Without moving averages, a change within this many percent is sideways.
constexpr double kFlatPercent = 1.0;

// ---- Reading the CSV ----------------------------------------------------

// The fields of one CSV line. A field may be double-quoted, with a double
// quote inside written twice; blanks around a field are dropped. Nothing when
// a quote is not closed or text follows a closing quote.
std::optional<std::vector<std::string>> split_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      if (!closed) return std::nullopt;
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i < line.size() && line[i] != ',') return std::nullopt;
      field = std::string(trim_blanks(field));
    } else {
      std::size_t end = line.find(',', i);
      if (end == std::string_view::npos) end = line.size();
      field = std::string(trim_blanks(line.substr(i, end - i)));
      i = end;
    }
    fields.push_back(std::move(field));
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

bool digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD", optionally followed by " HH:MM" (or "THH:MM") and ":SS".
bool is_time(std::string_view text) {
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return false;
  if (!digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
      !digits_at(text, 8, 2)) {
    return false;
  }
  if (text.size() == 10) return true;
  if ((text[10] != ' ' && text[10] != 'T') || !digits_at(text, 11, 2) || text[13] != ':' ||
      !digits_at(text, 14, 2)) {
    return false;
  }
  return text.size() == 16 || (text[16] == ':' && digits_at(text, 17, 2));
}

// How many decimals a number text shows: the digits after the point, less
// the exponent ("1.25e-05" has 7).
int decimals_of(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find('.');
  int decimals =
      point == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  if (e != std::string_view::npos) {
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
    int value = 0;
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    decimals -= std::clamp(value, -100, 100);
  }
  return std::max(decimals, 0);
}

// A finite, non-negative number filling the whole text.
std::optional<double> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0) {
    return std::nullopt;
  }
  return value;
}

enum class RowKind { candle, broken, other };

struct Row {
  RowKind kind = RowKind::other;
  Candle candle;
  int price_decimals = 0;
  int volume_decimals = 0;
};

Row read_row(const std::optional<std::vector<std::string>>& fields) {
  Row row;
  if (!fields || fields->empty() || !is_time((*fields)[0])) return row;
  row.kind = RowKind::broken;
  if (fields->size() < 6) return row;
  double* const targets[] = {&row.candle.open, &row.candle.high, &row.candle.low, &row.candle.close,
                             &row.candle.volume};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string& text = (*fields)[i + 1];
    const std::optional<double> value = read_number(text);
    if (!value) return row;
    *targets[i] = *value;
    const int decimals = decimals_of(text);
    if (i < 4) {
      row.price_decimals = std::max(row.price_decimals, std::min(decimals, kMaxPriceDecimals));
    } else {
      row.volume_decimals = std::min(decimals, kMaxVolumeDecimals);
    }
  }
  row.candle.time = (*fields)[0];
  row.kind = RowKind::candle;
  return row;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view without_bom(std::string_view line) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  return line;
}

bool is_chinese_header(const std::vector<std::string>& fields) {
  static constexpr std::string_view kNames[] = {"时间", "开盘",   "最高",  "最低",
                                                "收盘", "成交量", "成交额"};
  for (const std::string& field : fields) {
    for (const std::string_view name : kNames) {
      if (field.find(name) != std::string::npos) return true;
    }
  }
  return false;
}

// ---- Figures ------------------------------------------------------------

// Swing lows (or highs, with `highs`) among the newest kSwingRows candles.
std::vector<double> swing_points(const std::vector<Candle>& candles, bool highs) {
  std::vector<double> points;
  const std::size_t n = candles.size();
  const std::size_t start = n > kSwingRows ? n - kSwingRows : 0;
  const auto value = [&](std::size_t i) { return highs ? candles[i].high : candles[i].low; };
  for (std::size_t i = start + kSwingReach; i + kSwingReach < n; ++i) {
    bool swing = true;
    for (std::size_t j = i - kSwingReach; j <= i + kSwingReach && swing; ++j) {
      if (j != i) swing = highs ? value(i) >= value(j) : value(i) <= value(j);
    }
    if (swing) points.push_back(value(i));
  }
  return points;
}

// ---- Writing ------------------------------------------------------------

std::string fixed(double value, int decimals) {
  char text[512];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "?";
  std::string out(text, end);
  // A negative value that rounds to zero is written without its sign.
  if (out.starts_with('-') && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string signed_fixed(double value, int decimals) {
  std::string out = fixed(value, decimals);
  if (value > 0 && !out.starts_with('-')) out.insert(out.begin(), '+');
  return out;
}

// Writes the reading in one language, one member function per section.
class Writer {
 public:
  explicit Writer(const Reading& reading)
      : r_(reading), zh_(reading.language == Language::chinese) {}

  std::string text() {
    line(zh_ ? "## K线技术分析" : "## K-line technical reading");
    overview();
    averages();
    momentum();
    volume();
    levels();
    conclusion();
    risk();
    return out_;
  }

 private:
  void line(const std::string& text) {
    out_ += text;
    out_ += '\n';
  }
  void heading(const char* zh, const char* en) {
    out_ += '\n';
    line(std::string("### ") + (zh_ ? zh : en));
  }
  std::string price(double value) const { return fixed(value, r_.price_decimals); }
  std::string count(std::size_t n) const { return std::to_string(n); }
  std::string not_enough(std::size_t needed) const {
    return zh_ ? "数据不足（需要 " + count(needed) + " 行，现有 " + count(r_.rows) + " 行）"
               : "not enough data (needs " + count(needed) + " rows, has " + count(r_.rows) + ")";
  }
  std::string side_of(double average) const {
    if (r_.last_close > average) return zh_ ? "价格位于其上方" : "price is above it";
    if (r_.last_close < average) return zh_ ? "价格位于其下方" : "price is below it";
    return zh_ ? "价格与其持平" : "price is at it";
  }
  // The level a move must break to weaken the trend's view.
  std::string support_text() const { return price(r_.support.value_or(r_.support1)); }
  std::string resistance_text() const { return price(r_.resistance.value_or(r_.resistance1)); }

  void overview() {
    heading("数据概况", "Overview");
    if (zh_) {
      line("- 数据行数：" + count(r_.rows) + " 行，时间范围 " + r_.first_time + " 至 " +
           r_.last_time);
      line("- 最新收盘价：" + price(r_.last_close));
    } else {
      line("- Rows: " + count(r_.rows) + ", from " + r_.first_time + " to " + r_.last_time);
      line("- Last close: " + price(r_.last_close));
    }
    std::string change = signed_fixed(r_.change, r_.price_decimals);
    if (r_.change_percent) {
      change += (zh_ ? "（" : " (") + signed_fixed(*r_.change_percent, 2) + (zh_ ? "%）" : "%)");
    }
    line(zh_ ? "- 区间涨跌：" + change + "，起始收盘价 " + price(r_.first_close)
             : "- Change over the period: " + change + " from the first close " +
                   price(r_.first_close));
    line(zh_ ? "- 区间最高价：" + price(r_.highest) + "（" + r_.highest_time + "）"
             : "- Highest high: " + price(r_.highest) + " at " + r_.highest_time);
    line(zh_ ? "- 区间最低价：" + price(r_.lowest) + "（" + r_.lowest_time + "）"
             : "- Lowest low: " + price(r_.lowest) + " at " + r_.lowest_time);
    if (r_.skipped_rows > 0) {
      line(zh_ ? "- 无法读取而略过的行数：" + count(r_.skipped_rows)
               : "- Rows left out because they could not be read: " + count(r_.skipped_rows));
    }
  }

  void averages() {
    heading("均线", "Moving averages");
    const auto average_line = [&](const char* name, const std::optional<double>& value,
                                  std::size_t period) {
      const std::string text =
          value ? price(*value) + (zh_ ? "，" : ", ") + side_of(*value) : not_enough(period);
      line(std::string("- ") + name + (zh_ ? "：" : ": ") + text);
    };
    average_line(zh_ ? "SMA20" : "SMA 20", r_.sma20, kShortPeriod);
    average_line(zh_ ? "SMA50" : "SMA 50", r_.sma50, kLongPeriod);
    line((zh_ ? "- 趋势：" : "- Trend: ") + trend_name() + (zh_ ? "，" : ": ") + trend_reason());
  }

  std::string trend_name() const {
    switch (r_.trend) {
      case Trend::up:
        return zh_ ? "上涨" : "up";
      case Trend::down:
        return zh_ ? "下跌" : "down";
      case Trend::sideways:
        break;
    }
    return zh_ ? "震荡" : "sideways";
  }

  std::string trend_reason() const {
    if (r_.sma20 && r_.sma50) {
      if (r_.trend == Trend::up)
        return zh_ ? "价格在SMA20之上，且SMA20在SMA50之上（多头排列）"
                   : "price is above SMA 20 and SMA 20 is above SMA 50";
      if (r_.trend == Trend::down)
        return zh_ ? "价格在SMA20之下，且SMA20在SMA50之下（空头排列）"
                   : "price is below SMA 20 and SMA 20 is below SMA 50";
      const bool short_above = *r_.sma20 > *r_.sma50;
      return zh_ ? std::string("价格与均线方向不一致，SMA20") +
                       (short_above ? "在SMA50之上" : "不高于SMA50")
                 : std::string("price and the averages disagree; SMA 20 is ") +
                       (short_above ? "above" : "not above") + " SMA 50";
    }
    if (r_.sma20) {
      if (r_.trend == Trend::up)
        return zh_ ? "价格在SMA20之上，且区间上涨"
                   : "price is above SMA 20 and rose over the period";
      if (r_.trend == Trend::down)
        return zh_ ? "价格在SMA20之下，且区间下跌"
                   : "price is below SMA 20 and fell over the period";
      return zh_ ? "价格相对SMA20的位置与区间涨跌不一致"
                 : "price against SMA 20 and the change over the period disagree";
    }
    return zh_ ? "数据不足以计算均线，仅依据区间涨跌判断"
               : "too few rows for the averages; judged by the change over the period only";
  }

  void momentum() {
    heading("动能", "Momentum");
    std::string text;
    if (!r_.rsi14) {
      text = not_enough(kRsiPeriod + 1);
    } else {
      const double rsi = *r_.rsi14;
      text = fixed(rsi, 2) + (zh_ ? "，" : ", ");
      if (rsi >= 70) {
        text += zh_ ? "处于超买区（70及以上），回调风险较高"
                    : "overbought (70 or above); the risk of a pullback is higher";
      } else if (rsi <= 30) {
        text += zh_ ? "处于超卖区（30及以下），可能出现反弹，但抛压未必结束"
                    : "oversold (30 or below); a rebound is possible, but selling may not be over";
      } else if (rsi > 50) {
        text += zh_ ? "高于50，多方动能占优" : "above 50, momentum favours buyers";
      } else if (rsi < 50) {
        text += zh_ ? "低于50，空方动能占优" : "below 50, momentum favours sellers";
      } else {
        text += zh_ ? "处于中性" : "neutral";
      }
    }
    line((zh_ ? "- RSI14（Wilder）：" : "- RSI 14 (Wilder): ") + text);
  }

  std::optional<double> volume_ratio() const {
    if (r_.average_volume <= 0) return std::nullopt;
    return r_.last_volume / r_.average_volume;
  }

  void volume() {
    heading("成交量", "Volume");
    const std::string last = fixed(r_.last_volume, r_.volume_decimals);
    const std::string average = fixed(r_.average_volume, r_.volume_decimals);
    const std::string rows = count(r_.volume_rows);
    const std::optional<double> ratio = volume_ratio();
    if (!ratio) {
      line(zh_ ? "- 最新成交量：" + last + "，近 " + rows + " 行均量为 0，无法比较"
               : "- Last volume: " + last + "; the " + rows +
                     "-row average is 0, so there is nothing to compare");
      return;
    }
    const char* wording = nullptr;
    if (*ratio >= 1.5) {
      wording = zh_ ? "明显放量" : "well above average (heavy volume)";
    } else if (*ratio >= 1.1) {
      wording = zh_ ? "温和放量" : "above average";
    } else if (*ratio > 0.9) {
      wording = zh_ ? "与均量持平" : "close to average";
    } else if (*ratio > 0.5) {
      wording = zh_ ? "缩量" : "below average";
    } else {
      wording = zh_ ? "明显缩量" : "well below average (thin volume)";
    }
    line(zh_ ? "- 最新成交量：" + last + "，为近 " + rows + " 行均量 " + average + " 的 " +
                   fixed(*ratio, 2) + " 倍，" + wording
             : "- Last volume: " + last + ", " + fixed(*ratio, 2) + "x the " + rows +
                   "-row average of " + average + ": " + wording);
  }

  void levels() {
    heading("支撑与阻力", "Support and resistance");
    line(r_.support ? (zh_ ? "- 最近支撑：" : "- Nearest support: ") + price(*r_.support) +
                          (zh_ ? "（近期低点）" : " (recent lows)")
                    : (zh_ ? "- 最近支撑：近期没有低于最新收盘价的低点"
                           : "- Nearest support: no recent low below the last close"));
    line(r_.resistance ? (zh_ ? "- 最近阻力：" : "- Nearest resistance: ") + price(*r_.resistance) +
                             (zh_ ? "（近期高点）" : " (recent highs)")
                       : (zh_ ? "- 最近阻力：近期没有高于最新收盘价的高点"
                              : "- Nearest resistance: no recent high above the last close"));
    line((zh_ ? "- 最新K线枢轴位：S1 " : "- Pivot levels of the newest candle: S1 ") +
         price(r_.support1) + (zh_ ? "，P " : ", P ") + price(r_.pivot) +
         (zh_ ? "，R1 " : ", R1 ") + price(r_.resistance1));
  }

  void conclusion() {
    heading("结论", "Conclusion");
    std::string text;
    switch (r_.trend) {
      case Trend::up:
        text = zh_ ? "整体趋势向上。" : "The trend is up.";
        break;
      case Trend::down:
        text = zh_ ? "整体趋势向下。" : "The trend is down.";
        break;
      case Trend::sideways:
        text = zh_ ? "行情暂无明确方向。" : "The market has no clear direction.";
        break;
    }
    if (r_.rsi14 && *r_.rsi14 >= 70) {
      text += zh_ ? "RSI处于超买区，价格可能先回调至支撑位附近。"
                  : " RSI is overbought, so a pullback toward support is possible.";
    } else if (r_.rsi14 && *r_.rsi14 <= 30) {
      text += zh_ ? "RSI处于超卖区，存在反弹可能。" : " RSI is oversold, so a rebound is possible.";
    }
    const std::optional<double> ratio = volume_ratio();
    if (ratio && *ratio >= 1.5) {
      text += zh_ ? "最新K线明显放量，其走势更具参考意义。"
                  : " The heavy volume of the last candle gives its move more weight.";
    } else if (ratio && *ratio <= 0.5) {
      text += zh_ ? "最新K线明显缩量，其走势参考意义有限。"
                  : " The thin volume of the last candle gives its move little weight.";
    }
    switch (r_.trend) {
      case Trend::up:
        text += zh_ ? "若收盘跌破 " + support_text() + "，需警惕趋势转弱。"
                    : " A close below " + support_text() + " would weaken this view.";
        break;
      case Trend::down:
        text += zh_ ? "若收盘站上 " + resistance_text() + "，下跌趋势可能结束。"
                    : " A close above " + resistance_text() + " would weaken this view.";
        break;
      case Trend::sideways:
        text += zh_ ? "关注价格突破 " + resistance_text() + " 或跌破 " + support_text() +
                          " 后的方向选择。"
                    : " A break above " + resistance_text() + " or below " + support_text() +
                          " would show the next direction.";
        break;
    }
    line(text);
  }

  void risk() {
    heading("风险提示", "Risk note");
    line(zh_ ? "- 警告：以上分析仅根据历史K线数据计算，不构成投资建议。加密货币价格波动剧烈，"
               "请合理控制仓位并设置止损，注意风险。"
             : "- Warning: this reading is computed from past candles only and is not investment "
               "advice. Crypto prices are volatile; size positions carefully and use stop losses "
               "to limit the risk.");
  }

  const Reading& r_;
  const bool zh_;
  std::string out_;
};

// True when the text has Chinese characters and no Japanese kana or Korean
// hangul, so a reply in Chinese suits it.
bool reads_as_chinese(std::string_view text) {
  bool han = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_char_length(text, pos);
    std::uint32_t code = 0;
    if (length == 3) {
      code = (static_cast<unsigned char>(text[pos]) & 0x0F) << 12 |
             (static_cast<unsigned char>(text[pos + 1]) & 0x3F) << 6 |
             (static_cast<unsigned char>(text[pos + 2]) & 0x3F);
    }
    pos += length;
    if (code >= 0x4E00 && code <= 0x9FFF) han = true;
    if ((code >= 0x3040 && code <= 0x30FF) || (code >= 0xAC00 && code <= 0xD7AF)) return false;
  }
  return han;
}

}  // namespace

std::optional<CandleSeries> find_candles(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  CandleSeries series;
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = without_bom(lines[i]);
    if (first && trim_blanks(line).empty()) continue;
    const Row row = read_row(split_csv_line(line));
    if (!first) {
      if (row.kind != RowKind::candle) continue;
      first = i;
    }
    if (row.kind == RowKind::other) break;
    if (row.kind == RowKind::broken) {
      ++series.skipped_rows;
      continue;
    }
    series.candles.push_back(row.candle);
    series.price_decimals = std::max(series.price_decimals, row.price_decimals);
    series.volume_decimals = std::max(series.volume_decimals, row.volume_decimals);
  }
  if (!first) return std::nullopt;

  for (std::size_t i = *first; i-- > 0;) {
    const std::string_view line = without_bom(lines[i]);
    if (trim_blanks(line).empty()) continue;
    const auto header = split_csv_line(line);
    if (header && header->size() >= 6 && is_chinese_header(*header)) {
      series.language = Language::chinese;
    }
    break;
  }

  std::vector<Candle>& candles = series.candles;
  if (candles.front().time > candles.back().time) std::reverse(candles.begin(), candles.end());
  return series;
}

std::optional<double> simple_average(const std::vector<double>& values, std::size_t period) {
  if (period == 0 || values.size() < period) return std::nullopt;
  double sum = 0;
  for (std::size_t i = values.size() - period; i < values.size(); ++i) sum += values[i];
  return sum / static_cast<double>(period);
}

std::optional<double> wilder_rsi(const std::vector<double>& values, std::size_t period) {
  if (period == 0 || values.size() < period + 1) return std::nullopt;
  const double p = static_cast<double>(period);
  double gain = 0, loss = 0;
  for (std::size_t i = 1; i <= period; ++i) {
    const double change = values[i] - values[i - 1];
    (change > 0 ? gain : loss) += std::abs(change);
  }
  gain /= p;
  loss /= p;
  for (std::size_t i = period + 1; i < values.size(); ++i) {
    const double change = values[i] - values[i - 1];
    gain = (gain * (p - 1) + std::max(change, 0.0)) / p;
    loss = (loss * (p - 1) + std::max(-change, 0.0)) / p;
  }
  if (loss == 0) return gain == 0 ? 50.0 : 100.0;
  return 100.0 - 100.0 / (1.0 + gain / loss);
}

Reading read_series(const CandleSeries& series) {
  const std::vector<Candle>& candles = series.candles;
  Reading r;
  r.language = series.language;
  r.rows = candles.size();
  r.skipped_rows = series.skipped_rows;
  r.price_decimals = series.price_decimals;
  r.volume_decimals = series.volume_decimals;
  if (candles.empty()) return r;

  const Candle& oldest = candles.front();
  const Candle& newest = candles.back();
  r.first_time = oldest.time;
  r.last_time = newest.time;
  r.first_close = oldest.close;
  r.last_close = newest.close;
  r.change = r.last_close - r.first_close;
  if (r.first_close != 0) r.change_percent = r.change / r.first_close * 100.0;

  r.highest = oldest.high;
  r.highest_time = oldest.time;
  r.lowest = oldest.low;
  r.lowest_time = oldest.time;
  std::vector<double> closes;
  closes.reserve(candles.size());
  for (const Candle& candle : candles) {
    closes.push_back(candle.close);
    if (candle.high > r.highest) {
      r.highest = candle.high;
      r.highest_time = candle.time;
    }
    if (candle.low < r.lowest) {
      r.lowest = candle.low;
      r.lowest_time = candle.time;
    }
  }

  r.sma20 = simple_average(closes, kShortPeriod);
  r.sma50 = simple_average(closes, kLongPeriod);
  r.rsi14 = wilder_rsi(closes, kRsiPeriod);

  const double close = r.last_close;
  if (r.sma20 && r.sma50) {
    if (close > *r.sma20 && *r.sma20 > *r.sma50) r.trend = Trend::up;
    if (close < *r.sma20 && *r.sma20 < *r.sma50) r.trend = Trend::down;
  } else if (r.sma20) {
    if (close > *r.sma20 && r.change > 0) r.trend = Trend::up;
    if (close < *r.sma20 && r.change < 0) r.trend = Trend::down;
  } else if (r.change_percent) {
    if (*r.change_percent > kFlatPercent) r.trend = Trend::up;
    if (*r.change_percent < -kFlatPercent) r.trend = Trend::down;
  }

  r.last_volume = newest.volume;
  r.volume_rows = std::min(kVolumeRows, candles.size());
  double volume = 0;
  for (std::size_t i = candles.size() - r.volume_rows; i < candles.size(); ++i)
    volume += candles[i].volume;
  r.average_volume = volume / static_cast<double>(r.volume_rows);

  const std::size_t recent = std::min(kShortPeriod, candles.size());
  double recent_low = newest.low, recent_high = newest.high;
  for (std::size_t i = candles.size() - recent; i < candles.size(); ++i) {
    recent_low = std::min(recent_low, candles[i].low);
    recent_high = std::max(recent_high, candles[i].high);
  }
  for (const double low : swing_points(candles, false)) {
    if (low < close && (!r.support || low > *r.support)) r.support = low;
  }
  if (!r.support && recent_low < close) r.support = recent_low;
  for (const double high : swing_points(candles, true)) {
    if (high > close && (!r.resistance || high < *r.resistance)) r.resistance = high;
  }
  if (!r.resistance && recent_high > close) r.resistance = recent_high;

  r.pivot = (newest.high + newest.low + newest.close) / 3.0;
  r.support1 = 2 * r.pivot - newest.high;
  r.resistance1 = 2 * r.pivot - newest.low;
  return r;
}

std::string write_reading(const Reading& reading) {
  return Writer(reading).text();
}

std::string analyst_answer(std::string_view user_message) {
  if (const std::optional<CandleSeries> series = find_candles(user_message)) {
    return write_reading(read_series(*series));
  }
  if (reads_as_chinese(user_message)) {
    return "抱歉，您的消息中没有找到K线数据。请发送K线CSV（表头如 "
           "时间,开盘,最高,最低,收盘,成交量,"
           "成交额，其后每行一根K线，最新的在前），我会为您分析。\n";
  }
  return "Sorry, I could not find any candle data in your message. Please send the K-line CSV "
         "(a header such as time,open,high,low,close,volume,amount, then one row per candle, "
         "newest first) and I will analyze it.\n";
}

}  // namespace kd::chat
