/*
 * Turns the text of a candle file into a short list of figures. The rows are parsed, a candle
 * still forming is split off, and the closed ones go through one reading from which the lines are
 * then written in a fixed order. Text without candles ends early with "", and a file without
 * closed candles ends after the title and the forming line.
 */
#include "workflow/digest.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "market/candle_table.h"
#include "market/forming_candle.h"
#include "market/indicators.h"
#include "market/number_text.h"
#include "shell/texts.h"

namespace kd {
namespace {

using market::fixed_text;

constexpr std::string_view ABSENT = "—";

// `key`'s text with its "{}" filled by `values` in order.
std::string filled(std::string_view key, std::initializer_list<std::string> values) {
  // Each pass works on the result of the one before, so the values must come in the order of the
  // sentence's places.
  std::string text = tr(key);
  for (const std::string& value : values) text = fill(text, value);
  return text;
}

std::string optional_text(const std::optional<double>& value, int decimals) {
  return value ? fixed_text(*value, decimals) : std::string(ABSENT);
}

}  // namespace

std::string candle_digest(std::string_view csv_text, std::string_view file_name) {
  std::optional<market::CandleSeries> series = market::find_candles(csv_text);
  if (!series) return "";
  // The series is moved from here, so everything below reads `parted` instead.
  const market::ClosedCandles parted = market::without_forming(std::move(*series), file_name);
  const int price = parted.closed.price_decimals;
  // Made ahead because it has two possible places: straight after the title when no candle is
  // closed, otherwise after the period.
  std::string forming_line;
  if (parted.forming) {
    forming_line = "- " +
                   filled("digest_forming",
                          {parted.forming->time, fixed_text(parted.forming->candle.close, price)}) +
                   "\n";
  }
  const std::size_t closed_rows = parted.closed.candles.size();
  // The count leaves the forming candle out: 100 rows with the newest still forming give the
  // closed title with 99.
  std::string out = filled(parted.forming ? "digest_title_closed" : "digest_title",
                           {std::to_string(closed_rows)}) +
                    ":\n";
  // Past this point there is at least one closed candle to read.
  if (closed_rows == 0) return out + forming_line;

  const market::Reading r = market::read_series(parted.closed);
  // An absent value keeps its place in the row: 1.5, nothing and nothing at two decimals give
  // "1.50 / — / —".
  const auto prices = [price](std::initializer_list<std::optional<double>> values) {
    std::string text;
    for (const std::optional<double>& value : values) {
      if (!text.empty()) text += " / ";
      text += optional_text(value, price);
    }
    return text;
  };

  const auto line = [&out](const std::string& text) { out += "- " + text + "\n"; };
  line(filled("digest_period", {r.first_time, r.last_time}));
  out += forming_line;
  const std::string percent = r.change_percent
                                  ? market::signed_fixed_text(*r.change_percent, 2) + "%"
                                  : std::string(ABSENT);
  line(filled("digest_close", {fixed_text(r.first_close, price), fixed_text(r.last_close, price),
                               market::signed_fixed_text(r.change, price), percent}));
  line(filled("digest_extremes", {fixed_text(r.highest, price), r.highest_time,
                                  fixed_text(r.lowest, price), r.lowest_time}));
  line("SMA 20 / 50 / 200: " + prices({r.sma20, r.sma50, r.sma200}));
  line("EMA 12 / 26: " + prices({r.ema12, r.ema26}));
  if (r.macd) {
    line(filled("digest_macd", {fixed_text(r.macd->line, price), fixed_text(r.macd->signal, price),
                                fixed_text(r.macd->histogram, price)}));
  } else {
    // Three dashes for three places: with fewer values the sentence would keep an unfilled "{}".
    line(filled("digest_macd", {std::string(ABSENT), std::string(ABSENT), std::string(ABSENT)}));
  }
  line("RSI 14: " + optional_text(r.rsi14, 2));
  line("ATR 14: " + prices({r.atr14}));
  if (r.bollinger) {
    line(filled("digest_bollinger",
                {fixed_text(r.bollinger->upper, price), fixed_text(r.bollinger->middle, price),
                 fixed_text(r.bollinger->lower, price)}));
  } else {
    line(filled("digest_bollinger",
                {std::string(ABSENT), std::string(ABSENT), std::string(ABSENT)}));
  }
  // An average of zero gives the dash instead of a division by zero; a last volume of 300 against
  // an average of 200 gives "1.50".
  const std::string ratio =
      r.average_volume > 0 ? fixed_text(r.last_volume / r.average_volume, 2) : std::string(ABSENT);
  line(filled("digest_volume",
              {fixed_text(r.last_volume, r.volume_decimals), std::to_string(r.volume_rows),
               fixed_text(r.average_volume, r.volume_decimals), ratio}));
  // Passed as lists of one so that a missing level also becomes the dash.
  line(filled("digest_levels", {prices({r.support}), prices({r.resistance})}));
  return out;
}

}  // namespace kd
