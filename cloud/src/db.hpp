// SQLite through prepared statements with bound values only, a small pool of connections per
// database file, transactions and numbered migrations.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumora::cloud {

// A value bound to a statement parameter. Texts are viewed, not copied: the value must outlive
// the call that binds it, which a temporary in the same full expression does.
struct SqlValue {
  enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;

  SqlValue(std::nullptr_t) {}
  SqlValue(int v) : kind(Kind::Integer), integer(v) {}
  SqlValue(long v) : kind(Kind::Integer), integer(v) {}
  SqlValue(long long v) : kind(Kind::Integer), integer(v) {}
  SqlValue(bool v) : kind(Kind::Integer), integer(v ? 1 : 0) {}
  SqlValue(double v) : kind(Kind::Real), real(v) {}
  SqlValue(std::string_view v) : kind(Kind::Text), text(v) {}
  SqlValue(const std::string& v) : kind(Kind::Text), text(v) {}
  SqlValue(const char* v) : kind(Kind::Text), text(v) {}
  SqlValue(const std::optional<std::int64_t>& v) {
    if (v) kind = Kind::Integer, integer = *v;
  }
};

// One result row; valid only inside the row callback.
struct Row {
  sqlite3_stmt* stmt;
  bool isNull(int column) const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt, column); }
  double real(int column) const { return sqlite3_column_double(stmt, column); }
  std::string text(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
  }
};

struct SqlStatus {
  int code = SQLITE_OK;
  std::string message;
  bool ok() const { return code == SQLITE_OK; }
  bool constraint() const { return (code & 0xff) == SQLITE_CONSTRAINT; }
  bool busy() const { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
};

struct Database;

struct Connection {
  sqlite3* handle = nullptr;
  Database* owner = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements;  // prepared once per connection
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
};

using RowFn = std::function<void(const Row&)>;

// Runs one statement with its values bound in order, calling eachRow for every result row.
SqlStatus run(Connection& c, std::string_view sql, std::initializer_list<SqlValue> values = {},
              const RowFn& eachRow = nullptr);
std::int64_t lastInsertId(Connection& c);
int changedRows(Connection& c);

// The connections of one database file. Connections are opened on demand and kept idle for the
// next request, up to a few per file and a bound over all files.
struct Database {
  std::string path;
  std::mutex mutex;
  // Held by the write transaction under way. Writers of this process queue here in turn instead
  // of polling SQLite's lock with sleeps, which leaves some of them waiting far longer than others.
  std::mutex writer;
  std::vector<std::unique_ptr<Connection>> idle;
  explicit Database(std::string p) : path(std::move(p)) {}
  ~Database();
};

class Lease {
 public:
  Lease(Database& db);
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();
  explicit operator bool() const { return conn_ != nullptr; }
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }
  const SqlStatus& status() const { return status_; }

 private:
  Database& db_;
  std::unique_ptr<Connection> conn_;
  SqlStatus status_;
};

// A write transaction, taken at its start (BEGIN IMMEDIATE) so that two writers never both
// read and then collide at commit; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  SqlStatus begin();
  SqlStatus commit();

 private:
  Connection& c_;
  std::unique_lock<std::mutex> turn_;
  bool open_ = false;
};

// One numbered step of a module's schema. Only fixed DDL: no value is ever written into it.
struct Migration {
  int version;
  std::string_view sql;
};

// Applies the steps of one module that the database has not seen yet, each in its own
// transaction, in order. Refuses a database that holds a step this program does not know.
SqlStatus migrate(Connection& c, std::string_view module, const std::vector<Migration>& steps);

}  // namespace lumora::cloud
