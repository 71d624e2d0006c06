/*
 * Picks a free file name and writes the candle rows under it. Header and rows gather in one
 * buffer, which goes to the AtomicFile whenever it reaches BLOCK_SIZE and once more at the end. A
 * row that throws ends the writing before the commit.
 */
#include "workflow/candle_file_writer.h"

#include <unistd.h>

#include <cstddef>

#include "shell/files.h"
#include "shell/texts.h"
#include "workflow/csv_header.h"
#include "workflow/saving_progress.h"

namespace kd {

namespace {

// The CSV text is built in memory a block at a time and handed to the file
// whenever a block is full.
constexpr std::size_t BLOCK_SIZE = 1 << 16;

}  // namespace

std::string free_name(const std::string& name) {
  std::string candidate = name;
  // Each pass tests the previous candidate: n = 2 tests `name` itself, n = 3 tests
  // numbered_name(name, 2).
  for (int n = 2; n <= 10000 && ::access(candidate.c_str(), F_OK) == 0; ++n) {
    candidate = numbered_name(name, n);
  }
  return candidate;
}

std::string write_candle_file(const std::string& name, const CandleRows& rows, bool reverse,
                              ProgressView& progress) {
  AtomicFile file(name, 0666);
  std::string out;
  out.reserve(BLOCK_SIZE + BLOCK_SIZE / 4);
  out += csv_header_row();
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    // With n = 3, `reverse` takes rows 2, 1, 0.
    rows.append_csv_row(out, reverse ? n - 1 - i : i);
    if (out.size() >= BLOCK_SIZE) {
      file.write(out);
      out.clear();
    }
    if (const auto percent = saving_percent(i, n)) {
      progress.update(tr("saving_data"),
                      tr("processed") + " " + std::to_string(i + 1) + "/" + std::to_string(n) +
                          " " + tr("items"),
                      *percent);
    }
  }
  // Writes what is left below a full block; without rows, just the header.
  file.write(out);
  return file.commit_without_replacing();
}

}  // namespace kd
