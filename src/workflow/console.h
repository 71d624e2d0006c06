// Step lines on standard output: the console's view of a run, kept also in
// a log file once the program has opened one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kd {

enum class Step { download, success, analyze, error, warning, notice };

// The icon of a step: "📥" download, "✅" success, "🧠" analyze, "❌" error,
// "⚠" warning (a start-up that carries on in another way than configured),
// "📢" notice (what the candle service says about the candles it sent).
std::string_view step_icon(Step step);

// Writes a line break, the step's icon, a space, `message` and a line break
// to standard output, and flushes it. Lines from several threads never mix:
// each is written whole under one lock. Standard output may be closed or a
// pipe nobody reads any more; the line is then dropped, and this neither
// fails nor raises SIGPIPE.
void print_step(Step step, std::string_view message);

// Writes `text` to standard output whole and flushes it, with the same
// guarantees as print_step.
void write_console(std::string_view text);

// The log file's name in the working folder, and the size at which it is
// rotated: it then becomes "<name>.1" (replacing the one before) and a new
// log begins, so the log never takes more than about twice this size.
inline constexpr const char* STEP_LOG_FILE = "klinedesk.log";
inline constexpr std::size_t STEP_LOG_ROTATE_BYTES = std::size_t{1} << 20;

// From now on, every step line is also appended to the log file `path`, as
// one line: the local date and time, the icon and the message. The log is
// a help for the user, never a reason for a run to fail: a line that cannot
// be written is dropped. An empty `path` ends the logging.
void log_steps_to(std::string path, std::size_t rotate_bytes = STEP_LOG_ROTATE_BYTES);

// Appends a line to the log (when there is one) that names the file just
// written at `path` with its full path, so that the user can find it.
void log_file_written(std::string_view path);

}  // namespace kd
