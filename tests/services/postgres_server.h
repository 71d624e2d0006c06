// A PostgreSQL server of the tests' own on the loopback: made with initdb in
// a temporary folder, started with pg_ctl on a free port (as the
// unprivileged `postgres` user when the tests run as root), and stopped and
// removed at the end. Tests take a fresh database of it each.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kd::test {

class PostgresServer;

// A database of its own on a PostgreSQL server, dropped (its sessions ended)
// when it goes out of scope.
class PostgresDatabase {
 public:
  PostgresDatabase(const PostgresServer& server, std::string name);
  ~PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  const std::string& name() const { return name_; }
  // The libpq connection string of this database (no password: the server
  // trusts the loopback).
  const std::string& conninfo() const { return conninfo_; }

 private:
  const PostgresServer& server_;
  std::string name_;
  std::string conninfo_;
};

class PostgresServer {
 public:
  // Makes a new cluster in a temporary folder and starts it on a free port
  // of 127.0.0.1, its socket in that folder. Throws std::runtime_error with
  // the tools' output when it cannot.
  PostgresServer();
  // Stops the server and removes its folder, unless it was released; only
  // in the process that started or attached to it (a forked child leaves
  // it alone).
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The server that `state_file` (written by save()) describes, running
  // already. Throws std::runtime_error when the file cannot be read.
  static std::unique_ptr<PostgresServer> attach(const std::filesystem::path& state_file);

  // The server of the whole test run: the one whose state file the
  // environment's KD_TEST_POSTGRES names (ctest starts it once for all test
  // processes), or else one started for this process alone and stopped
  // when the process exits.
  static PostgresServer& shared();

  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }

  // The connection string of database `database` on this server.
  std::string conninfo(const std::string& database = "postgres") const;

  // A new empty database with a name no other test uses.
  std::unique_ptr<PostgresDatabase> fresh_database() const;

  // Stops the server (fast shutdown: sessions are ended) and starts it
  // again on the same port and folder. Throws std::runtime_error when
  // pg_ctl fails.
  void stop();
  void start();

  // Writes what attach() needs into `state_file`.
  void save(const std::filesystem::path& state_file) const;
  // Leaves the server running when this object goes (the ctest fixture
  // that starts it for the run).
  void release() { released_ = true; }

 private:
  struct Attached {};
  explicit PostgresServer(Attached) {}
  // Runs the server program `tool` with `args`, as the `postgres` user when
  // running as root; throws with its output when it fails.
  void run_tool(const std::string& tool, const std::vector<std::string>& args) const;

  std::filesystem::path folder_;
  int port_ = 0;
  pid_t owner_ = 0;
  bool released_ = false;
};

}  // namespace kd::test
