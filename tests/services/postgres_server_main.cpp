// Starts and stops the PostgreSQL server that a whole test run shares:
//
//   kd_test_postgres start STATE_FILE   starts one, and writes STATE_FILE
//   kd_test_postgres stop STATE_FILE    stops it, removes its folder and STATE_FILE
//
// ctest runs these as the fixture around the tests that need the server, so
// that the many test processes share one cluster instead of each making its
// own; they find it through KD_TEST_POSTGRES=STATE_FILE.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "services/postgres_server.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "start" && std::string(argv[1]) != "stop")) {
    std::fprintf(stderr, "usage: kd_test_postgres start|stop STATE_FILE\n");
    return 2;
  }
  const std::filesystem::path state = argv[2];
  try {
    std::error_code missing;
    if (std::filesystem::exists(state, missing)) {
      // A run that ended before its clean-up left a server behind: it goes
      // first.
      try {
        kd::test::PostgresServer::attach(state);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
      }
      std::filesystem::remove(state, missing);
    }
    if (std::string(argv[1]) == "stop") return 0;
    kd::test::PostgresServer server;
    server.save(state);
    server.release();
    std::printf("PostgreSQL on 127.0.0.1:%d in %s\n", server.port(), server.folder().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kd_test_postgres: %s\n", error.what());
    return 1;
  }
}
