// The schema of the shared candle store, as numbered migrations applied in
// order. Each version, once released, never changes: a change of the schema
// is a new entry with the next number.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kd::candles {

class PgConnection;

struct StoreMigration {
  int version;      // 1, 2, 3, ... in order
  const char* sql;  // statements that bring the schema from version - 1 to it
};

// Every migration this program knows, oldest first.
const std::vector<StoreMigration>& store_migrations();

// The newest schema version this program knows.
int latest_schema_version();

// The database's schema is newer than this program knows (a newer version
// of the service migrated it): this program must not use it. what() says so.
class SchemaTooNew : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Brings the schema of the database `connection` is on to the newest
// version: in one transaction under one advisory lock (so that services
// starting at once apply each migration once, the others waiting and then
// finding nothing to do), applies each migration the database has not
// recorded in schema_migrations, in order, and records it. Returns the
// versions applied, none when the schema was current. Throws SchemaTooNew
// (changing nothing) when the database records a version this program does
// not know, StoreFault when the database fails.
std::vector<int> apply_migrations(PgConnection& connection);

}  // namespace kd::candles
