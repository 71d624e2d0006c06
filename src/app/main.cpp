#include <fcntl.h>
#include <unistd.h>

#include "app/app.h"

int main() {
  // Standard input, output and error may have been closed by whoever started
  // the program. Hold their places with /dev/null, so no file that the
  // program opens later can take one of them and receive console lines.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  return kd::run_app();
}
