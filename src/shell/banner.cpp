/*
 * Looks the title up per call, so it follows the language.
 */
#include "shell/banner.h"

#include "shell/texts.h"

namespace kd {

std::string banner_text() {
  return "\n=== \xF0\x9F\x9A\x80 " + tr("title") + " ===\n" + std::string(50, '=') + "\n";
}

}  // namespace kd
