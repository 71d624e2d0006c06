#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "workflow/candle_service_settings.h"

namespace {

constexpr const char* USAGE = R"(Usage: klinedesk

Downloads the candles of a crypto-currency pair into a CSV file in the
current folder and, if asked, has a chat model analyse them. Everything is
chosen in its windows; config.json in the current folder keeps the chat
settings.

Environment:
  KLINEDESK_CANDLE_SERVICE_URL  the candle service's https:// origin, in place
                                of the one built in (%s)
  KLINEDESK_CANDLE_SERVICE_CA   a PEM file of authorities to trust for it,
                                besides the system's (built in: %s)
  KLINEDESK_CANDLE_SERVICE_CERT a PEM client certificate, and
  KLINEDESK_CANDLE_SERVICE_KEY  its PEM private key (readable by you only),
                                for a candle service that lets in only
                                clients with a certificate; both or neither,
                                and shown to that service alone

All are checked at start-up; certificates are always verified.

Options:
  --help     show this text
  --version  show the version
)";

}  // namespace

int main(int argc, char** argv) {
  // The process holds the chat service's API key: no core dump, and no
  // other process of the same user, may read its memory.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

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

  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("klinedesk %s\n", KLINEDESK_VERSION);
    return 0;
  }
  if (argc > 1) {
    const bool help =
        argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    const kd::CandleService built_in = kd::default_candle_service();
    std::fprintf(help ? stdout : stderr, USAGE, built_in.origin.c_str(),
                 built_in.ca_file.empty() ? "none" : built_in.ca_file.c_str());
    return help ? 0 : 2;
  }
  return kd::run_app();
}
