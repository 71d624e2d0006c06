#include "workflow/candle_rows.h"

#include <algorithm>
#include <stdexcept>

#include "shell/texts.h"
#include "workflow/local_time_text.h"

namespace kd {

namespace {

// The number of a row as the messages show it, counting from 1.
std::string row_number(std::size_t row) {
  return std::to_string(row + 1);
}

// "<candle row N>: <what>", where `what` is the text of `key` holding `value`.
std::string row_problem(std::size_t row, const char* key, const std::string& value) {
  return fill(tr("candle_row"), row_number(row)) + ": " + fill(tr(key), value);
}

// The size of the blocks that hold the rows' texts: large enough that the
// blocks cost nothing to keep track of, small enough that the last one,
// partly used, costs little.
constexpr std::size_t TEXT_BLOCK = std::size_t{1} << 20;

}  // namespace

const CandleRows::Row& CandleRows::checked_row(std::size_t row) const {
  const Row& r = rows_.at(row);
  if (r.fault != 0 && faults_[r.fault - 1].row == RowFault::not_list) {
    throw std::runtime_error(fill(tr("row_not_list"), row_number(row)));
  }
  return r;
}

void CandleRows::throw_time_fault(std::size_t row, const Fault& fault) const {
  switch (fault.time) {
    case TimeFault::no_time:
      throw std::runtime_error(fill(tr("row_no_time"), row_number(row)));
    case TimeFault::out_of_range:
      throw std::runtime_error(row_problem(row, "time_out_of_range", fault.time_shown));
    case TimeFault::not_integer:
    case TimeFault::none:
      break;
  }
  throw std::runtime_error(row_problem(
      row, "time_not_integer", fault.time_nested ? tr("list_or_object") : fault.time_shown));
}

std::int64_t CandleRows::time_ms(std::size_t row) const {
  const Row& r = checked_row(row);
  if (r.fault != 0 && faults_[r.fault - 1].time != TimeFault::none) {
    throw_time_fault(row, faults_[r.fault - 1]);
  }
  return r.time_ms;
}

void CandleRows::append_csv_row(std::string& out, std::size_t row) const {
  const Row& r = checked_row(row);
  if (r.fault != 0) {
    const Fault& fault = faults_[r.fault - 1];
    if (fault.row == RowFault::too_short) {
      // Both values are digits, so the first cannot hold the second's "{}".
      throw std::runtime_error(
          fill(fill(tr("row_too_short"), row_number(row)), std::to_string(fault.detail)));
    }
    if (fault.row == RowFault::nested) {
      throw std::runtime_error(row_problem(row, "entry_nested", std::to_string(fault.detail)));
    }
    if (fault.time != TimeFault::none) throw_time_fault(row, fault);
  }
  char time[64];
  const std::size_t time_size = format_local_time(r.time_ms, time, sizeof time);
  if (time_size == 0) {
    throw std::runtime_error(row_problem(row, "its_time_not_local", std::to_string(r.time_ms)));
  }
  out.append(time, time_size);
  if (r.size != 0) out.append(blocks_[r.block], r.offset, r.size);
  out += "\r\n";
}

CandleRows::Row CandleRows::store(std::string_view text) {
  Row row{0, 0, 0, static_cast<std::uint32_t>(text.size()), 0};
  if (text.empty()) return row;
  if (blocks_.empty() || blocks_.back().size() + text.size() > blocks_.back().capacity()) {
    blocks_.emplace_back().reserve(std::max(TEXT_BLOCK, text.size()));
  }
  std::string& block = blocks_.back();
  row.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  row.offset = static_cast<std::uint32_t>(block.size());
  block += text;
  return row;
}

void CandleRows::clear() {
  rows_.clear();
  blocks_.clear();
  faults_.clear();
}

}  // namespace kd
