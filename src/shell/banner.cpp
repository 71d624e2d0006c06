#include "shell/banner.h"

#include <cstdio>
#include <mutex>

#include "shell/texts.h"

namespace kd {

std::string banner_text() {
  return "\n=== \xF0\x9F\x9A\x80 " + tr("title") + " ===\n" + std::string(50, '=') + "\n";
}

void write_stdout(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::clearerr(stdout);
}

}  // namespace kd
