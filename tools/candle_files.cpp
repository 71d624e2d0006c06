/*
 * Turns generated candles into the service's JSON, parses that as a run parses a reply, and builds
 * the whole CSV in memory before writing it.
 */
#include "candle_files.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "candles/candle_generator.h"
#include "candles/candle_service.h"
#include "workflow/candle_reply_reader.h"
#include "workflow/csv_header.h"

namespace kd::tools {

void write_candle_file(const std::string& path, std::size_t count, std::string_view bar) {
  // Checked before the file is opened, so an unknown interval leaves an existing file untouched.
  const candles::Interval* interval = candles::find_interval(bar);
  if (interval == nullptr) throw std::runtime_error("unknown interval " + std::string(bar));
  const auto instrument = candles::parse_instrument("BTC-USDT");
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const CandleRows rows = parse_candle_reply(
      candles::candles_json(candles::generate_candles(*instrument, *interval, count, now)));
  std::string bytes = csv_header_row();
  for (std::size_t i = 0; i < rows.size(); ++i) rows.append_csv_row(bytes, i);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing brings out write errors the destructor would swallow; a failed open also ends up
  // here.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace kd::tools
