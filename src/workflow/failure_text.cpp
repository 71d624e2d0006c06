#include "workflow/failure_text.h"

#include "net/net_error.h"
#include "shell/texts.h"

namespace kd {

std::string failure_text(const std::exception& failure) {
  if (const auto* net = dynamic_cast<const NetError*>(&failure)) {
    return net->compose([](std::string_view name) { return tr(name); });
  }
  return failure.what();
}

}  // namespace kd
