/*
 * Hands control to run_app and returns its result as exit status.
 */
#include "shell/app.h"

int main() {
  return kd::run_app();
}
