/*
 * Turns the figures of a reading into headed bullet lines in Chinese or English. A Writer made for
 * one call runs its sections in a fixed order, and each appends to one shared string through
 * line() and heading(). The sections calculate almost nothing: they choose a wording from the
 * figures, and an absent optional value selects a sentence that says so. The thresholds for RSI
 * and volume appear both in their own sections and in the conclusion, so the two places have to
 * agree. When there is a forming candle but no closed one, the text ends after a short overview.
 */
#include "chat/prose.h"

#include "market/number_text.h"

namespace kd::chat {
namespace {

using market::fixed_text;
using market::Language;
using market::LONG_PERIOD;
using market::RSI_PERIOD;
using market::SHORT_PERIOD;
using market::signed_fixed_text;
using market::Trend;

// Writes the reading in one language, one member function per section.
class Writer {
 public:
  Writer(const Reading& reading, const std::optional<market::FormingCandle>& forming)
      : r_(reading), forming_(forming), zh_(reading.language == Language::chinese) {}

  // Call it once per Writer: out_ is never cleared, so a second call would append the whole text
  // again.
  std::string text() {
    line(zh_ ? "## K线技术分析" : "## K-line technical reading");
    // With no closed rows the figures are still at their defaults, and the later sections would
    // present zeros as prices. forming() needs just the candle itself and the decimals of the
    // reading.
    if (r_.rows == 0 && forming_) {
      heading("数据概况", "Overview");
      forming();
      line(zh_ ? "- 没有已收盘的K线可供分析。" : "- There is no closed candle to read.");
      return out_;
    }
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
  // The empty line before each heading is added here, so sections need not end with one.
  void heading(const char* zh, const char* en) {
    out_ += '\n';
    line(std::string("### ") + (zh_ ? zh : en));
  }
  std::string price(double value) const { return fixed_text(value, r_.price_decimals); }
  std::string count(std::size_t n) const { return std::to_string(n); }
  // With 12 rows and 20 needed, the English text is "not enough data (needs 20 rows, has 12)".
  std::string not_enough(std::size_t needed) const {
    return zh_ ? "数据不足（需要 " + count(needed) + " 行，现有 " + count(r_.rows) + " 行）"
               : "not enough data (needs " + count(needed) + " rows, has " + count(r_.rows) + ")";
  }
  // Compares the unrounded values, so a close can be called above an average that prints with the
  // same digits.
  std::string side_of(double average) const {
    if (r_.last_close > average) return zh_ ? "价格位于其上方" : "price is above it";
    if (r_.last_close < average) return zh_ ? "价格位于其下方" : "price is below it";
    return zh_ ? "价格与其持平" : "price is at it";
  }
  // The level a move must break to weaken the trend's view.
  std::string support_text() const { return price(r_.support.value_or(r_.support1)); }
  // Like support_text(), this falls back to the pivot level when no swing level was found, so the
  // conclusion has a price to name even where levels() reports that there is none.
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
    // Adds nothing when no candle is forming. It follows the last close so that the two prices can
    // be told apart.
    forming();
    std::string change = signed_fixed_text(r_.change, r_.price_decimals);
    // The percentage is absent when the first close is 0, since there is nothing to divide by; the
    // absolute change then stands alone.
    if (r_.change_percent) {
      change +=
          (zh_ ? "（" : " (") + signed_fixed_text(*r_.change_percent, 2) + (zh_ ? "%）" : "%)");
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

  // The newest candle, set apart because it had not closed at the download.
  void forming() {
    if (!forming_) return;
    line(zh_ ? "- 最新一根K线（" + forming_->time + " 开始）在下载时尚未收盘：其目前价格 " +
                   price(forming_->candle.close) + " 与成交量均未计入本分析的各项数据。"
             : "- The newest candle, from " + forming_->time +
                   ", was still forming when the file was downloaded: its price so far, " +
                   price(forming_->candle.close) +
                   ", and its volume are left out of every figure here.");
  }

  void averages() {
    heading("均线", "Moving averages");
    // Prints either the average with the side the price is on, or how many rows it needs. `period`
    // serves the second case alone and has to match the average passed with it.
    const auto average_line = [&](const char* name, const std::optional<double>& value,
                                  std::size_t period) {
      const std::string text =
          value ? price(*value) + (zh_ ? "，" : ", ") + side_of(*value) : not_enough(period);
      line(std::string("- ") + name + (zh_ ? "：" : ": ") + text);
    };
    average_line(zh_ ? "SMA20" : "SMA 20", r_.sma20, SHORT_PERIOD);
    average_line(zh_ ? "SMA50" : "SMA 50", r_.sma50, LONG_PERIOD);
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
    // Sideways leaves the switch to end here, which also gives the function a return value after
    // the switch.
    return zh_ ? "震荡" : "sideways";
  }

  // Explains a trend that was already decided in the reading; it does not decide it again. The
  // branches go from most data to least: both averages, SMA 20 alone, then neither. If the rule
  // that sets the trend changes, these sentences must change with it.
  std::string trend_reason() const {
    if (r_.sma20 && r_.sma50) {
      if (r_.trend == Trend::up)
        return zh_ ? "价格在SMA20之上，且SMA20在SMA50之上（多头排列）"
                   : "price is above SMA 20 and SMA 20 is above SMA 50";
      if (r_.trend == Trend::down)
        return zh_ ? "价格在SMA20之下，且SMA20在SMA50之下（空头排列）"
                   : "price is below SMA 20 and SMA 20 is below SMA 50";
      // Reached when the trend is sideways although both averages exist. Equal averages count as
      // "not above", which is why the wording does not say "below".
      const bool short_above = *r_.sma20 > *r_.sma50;
      return zh_ ? std::string("价格与均线方向不一致，SMA20") +
                       (short_above ? "在SMA50之上" : "不高于SMA50")
                 : std::string("price and the averages disagree; SMA 20 is ") +
                       (short_above ? "above" : "not above") + " SMA 50";
    }
    // SMA 20 without SMA 50 means 20 to 49 closes, for example 30 rows. The change over the period
    // then takes the place of the second average in the reason.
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
      // The RSI works on changes between closes, and n changes need n + 1 closes.
      text = not_enough(RSI_PERIOD + 1);
    } else {
      const double rsi = *r_.rsi14;
      text = fixed_text(rsi, 2) + (zh_ ? "，" : ", ");
      // The outer zones are tested first, because an RSI of 72 is also above 50. Both limits are
      // inclusive, as the wording says, and exactly 50 falls through to neutral. conclusion()
      // tests the same 70 and 30.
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

  // Absent when the average is 0, which avoids a division by zero. volume() and conclusion() both
  // use it, so they judge the same number.
  std::optional<double> volume_ratio() const {
    if (r_.average_volume <= 0) return std::nullopt;
    return r_.last_volume / r_.average_volume;
  }

  void volume() {
    heading("成交量", "Volume");
    const std::string last = fixed_text(r_.last_volume, r_.volume_decimals);
    const std::string average = fixed_text(r_.average_volume, r_.volume_decimals);
    const std::string rows = count(r_.volume_rows);
    const std::optional<double> ratio = volume_ratio();
    if (!ratio) {
      line(zh_ ? "- 最新成交量：" + last + "，近 " + rows + " 行均量为 0，无法比较"
               : "- Last volume: " + last + "; the " + rows +
                     "-row average is 0, so there is nothing to compare");
      return;
    }
    const char* wording = nullptr;
    // The steps run from high to low, so each test relies on the ones before it having failed. A
    // last volume of 360 against an average of 300 gives 1.2, "above average"; a ratio of exactly
    // 0.9 is already "below average", and exactly 0.5 is thin volume. The unrounded ratio is
    // compared, while the line shows two decimals.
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
                   fixed_text(*ratio, 2) + " 倍，" + wording
             : "- Last volume: " + last + ", " + fixed_text(*ratio, 2) + "x the " + rows +
                   "-row average of " + average + ": " + wording);
  }

  void levels() {
    heading("支撑与阻力", "Support and resistance");
    // States openly that a swing level is missing; the pivot levels have their own line below and
    // are not put in its place here.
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

  // Builds one paragraph: the trend, then remarks on RSI and volume if they stand out, then the
  // price that would change the view. Each English sentence after the first starts with a space
  // because they are joined directly; the Chinese ones need none.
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
    // An absent RSI, or one between 30 and 70, adds no sentence.
    if (r_.rsi14 && *r_.rsi14 >= 70) {
      text += zh_ ? "RSI处于超买区，价格可能先回调至支撑位附近。"
                  : " RSI is overbought, so a pullback toward support is possible.";
    } else if (r_.rsi14 && *r_.rsi14 <= 30) {
      text += zh_ ? "RSI处于超卖区，存在反弹可能。" : " RSI is oversold, so a rebound is possible.";
    }
    const std::optional<double> ratio = volume_ratio();
    // These limits match the heaviest and thinnest steps in volume(). Ratios in between, or an
    // absent ratio, add nothing.
    if (ratio && *ratio >= 1.5) {
      text += zh_ ? "最新K线明显放量，其走势更具参考意义。"
                  : " The heavy volume of the last candle gives its move more weight.";
    } else if (ratio && *ratio <= 0.5) {
      text += zh_ ? "最新K线明显缩量，其走势参考意义有限。"
                  : " The thin volume of the last candle gives its move little weight.";
    }
    // A second switch on the trend, so that the level comes after the remarks. An uptrend is put
    // in doubt by losing support, a downtrend by passing resistance, and a sideways market can
    // leave its range at either end.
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

  // Depends on the language alone, not on the figures, and closes every full reading.
  void risk() {
    heading("风险提示", "Risk note");
    line(zh_ ? "- 警告：以上分析仅根据历史K线数据计算，不构成投资建议。加密货币价格波动剧烈，"
               "请合理控制仓位并设置止损，注意风险。"
             : "- Warning: this reading is computed from past candles only and is not investment "
               "advice. Crypto prices are volatile; size positions carefully and use stop losses "
               "to limit the risk.");
  }

  // This and forming_ are references, so both arguments must outlive the Writer.
  const Reading& r_;
  const std::optional<market::FormingCandle>& forming_;
  const bool zh_;
  std::string out_;
};

}  // namespace

std::string write_reading(const Reading& reading,
                          const std::optional<market::FormingCandle>& forming) {
  // The Writer is a temporary that is gone when this returns, so its references stay valid even
  // for the defaulted `forming` argument.
  return Writer(reading, forming).text();
}

}  // namespace kd::chat
