#pragma once

namespace kd {

// Runs the whole program on the calling thread, which becomes the GUI thread.
int run_app();

}  // namespace kd
