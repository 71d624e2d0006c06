#include "shell/app.h"

namespace kd {

int run_app() { return 0; }

}  // namespace kd
