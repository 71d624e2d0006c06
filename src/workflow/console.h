// Step lines on standard output: the console's view of a run.
#pragma once

#include <string_view>

namespace kd {

enum class Step { download, success, analyze, error, warning };

// The icon of a step: "📥" download, "✅" success, "🧠" analyze, "❌" error,
// "⚠" warning (a start-up that carries on in another way than configured).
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

}  // namespace kd
