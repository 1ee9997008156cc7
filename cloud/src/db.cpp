#include "db.hpp"

#include <atomic>
#include <cctype>

namespace lumora::cloud {

namespace {

// Idle connections kept per file and over all files. Each connection holds three descriptors
// (database, write-ahead log, shared memory); a service with hundreds of test companies must not
// run out of them.
constexpr std::size_t kIdlePerDatabase = 4;
constexpr long kIdleOverall = 64;
std::atomic<long> gIdleOverall{0};

constexpr int kBusyTimeoutMs = 10'000;

SqlStatus failure(sqlite3* db, int code) {
  return {code == SQLITE_OK ? SQLITE_ERROR : code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

SqlStatus openConnection(const std::string& path, std::unique_ptr<Connection>& out) {
  auto c = std::make_unique<Connection>();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &c->handle, flags, nullptr);
  if (rc != SQLITE_OK) return failure(c->handle, rc);
  sqlite3_extended_result_codes(c->handle, 1);
  sqlite3_busy_timeout(c->handle, kBusyTimeoutMs);
  // WAL lets readers go on while one writer writes; FULL keeps a confirmed write (a recorded
  // operation identifier above all) through a power cut, not only through a crash.
  // Reads map the file instead of copying each page through a read call: a list that walks an
  // index and fetches rows in another order touches thousands of pages beyond the page cache.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                             "PRAGMA foreign_keys=ON", "PRAGMA trusted_schema=OFF",
                             "PRAGMA mmap_size=1073741824"}) {
    rc = sqlite3_exec(c->handle, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failure(c->handle, rc);
  }
  out = std::move(c);
  return {};
}

SqlStatus bindAll(sqlite3_stmt* stmt, std::initializer_list<SqlValue> values) {
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(values.size()))
    return {SQLITE_MISUSE, "wrong number of bound values"};
  int i = 1;
  for (const SqlValue& v : values) {
    int rc = SQLITE_OK;
    switch (v.kind) {
      case SqlValue::Kind::Null: rc = sqlite3_bind_null(stmt, i); break;
      case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(stmt, i, v.integer); break;
      case SqlValue::Kind::Real: rc = sqlite3_bind_double(stmt, i, v.real); break;
      case SqlValue::Kind::Text:
        rc = sqlite3_bind_text64(stmt, i, v.text.data(), v.text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    }
    if (rc != SQLITE_OK) return failure(sqlite3_db_handle(stmt), rc);
    ++i;
  }
  return {};
}

}  // namespace

std::string Row::text(int column) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
  if (handle) sqlite3_close_v2(handle);
}

SqlStatus run(Connection& c, std::string_view sql, std::initializer_list<SqlValue> values,
              const RowFn& eachRow) {
  std::string key(sql);
  sqlite3_stmt* stmt = nullptr;
  if (auto found = c.statements.find(key); found != c.statements.end()) {
    stmt = found->second;
  } else {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(c.handle, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) return failure(c.handle, rc);
    for (; tail && tail < sql.data() + sql.size(); ++tail) {
      if (!std::isspace(static_cast<unsigned char>(*tail))) {
        sqlite3_finalize(stmt);
        return {SQLITE_MISUSE, "one statement per call"};
      }
    }
    c.statements.emplace(std::move(key), stmt);
  }
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{stmt};
  if (auto st = bindAll(stmt, values); !st.ok()) return st;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return failure(c.handle, rc);
    if (eachRow) eachRow(Row{stmt});
  }
}

std::int64_t lastInsertId(Connection& c) { return sqlite3_last_insert_rowid(c.handle); }
int changedRows(Connection& c) { return sqlite3_changes(c.handle); }

Database::~Database() {
  gIdleOverall -= static_cast<long>(idle.size());
}

Lease::Lease(Database& db) : db_(db) {
  {
    std::lock_guard lock(db.mutex);
    if (!db.idle.empty()) {
      conn_ = std::move(db.idle.back());
      db.idle.pop_back();
      --gIdleOverall;
      return;
    }
  }
  status_ = openConnection(db.path, conn_);
  if (!status_.ok()) conn_.reset();
  else conn_->owner = &db;
}

Lease::~Lease() {
  if (!conn_) return;
  // A connection left inside a transaction by a failed step must not carry it to the next user.
  if (!sqlite3_get_autocommit(conn_->handle))
    sqlite3_exec(conn_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard lock(db_.mutex);
  if (db_.idle.size() < kIdlePerDatabase && gIdleOverall.load() < kIdleOverall) {
    db_.idle.push_back(std::move(conn_));
    ++gIdleOverall;
  }
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(c_.handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

SqlStatus Transaction::begin() {
  if (c_.owner) turn_ = std::unique_lock(c_.owner->writer);
  // Another process on the same files is still kept out by SQLite's own lock.
  auto st = run(c_, "BEGIN IMMEDIATE");
  open_ = st.ok();
  if (!open_ && turn_.owns_lock()) turn_.unlock();
  return st;
}

SqlStatus Transaction::commit() {
  auto st = run(c_, "COMMIT");
  if (st.ok()) {
    open_ = false;
    if (turn_.owns_lock()) turn_.unlock();
  }
  return st;
}

SqlStatus migrate(Connection& c, std::string_view module, const std::vector<Migration>& steps) {
  auto st = run(c,
                "CREATE TABLE IF NOT EXISTS migracoes (modulo TEXT NOT NULL, versao INTEGER NOT "
                "NULL, aplicada_em INTEGER NOT NULL, PRIMARY KEY (modulo, versao))");
  if (!st.ok()) return st;
  int known = 0;
  for (const auto& step : steps) known = std::max(known, step.version);
  for (const auto& step : steps) {
    Transaction tx(c);
    if (st = tx.begin(); !st.ok()) return st;
    bool applied = false;
    int newest = 0;
    st = run(c, "SELECT versao FROM migracoes WHERE modulo = ?", {module}, [&](const Row& r) {
      int v = static_cast<int>(r.integer(0));
      newest = std::max(newest, v);
      if (v == step.version) applied = true;
    });
    if (!st.ok()) return st;
    if (newest > known)
      return {SQLITE_ERROR, "database has step " + std::to_string(newest) + " of module " +
                                std::string(module) + ", newer than this program"};
    if (applied) continue;
    // Fixed DDL of the program, possibly several statements; no value ever enters it.
    std::string script(step.sql);
    char* message = nullptr;
    int rc = sqlite3_exec(c.handle, script.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      SqlStatus failed{rc, std::string(module) + " step " + std::to_string(step.version) + ": " +
                               (message ? message : sqlite3_errstr(rc))};
      sqlite3_free(message);
      return failed;
    }
    st = run(c, "INSERT INTO migracoes (modulo, versao, aplicada_em) VALUES (?, ?, CAST(strftime('%s', 'now') AS INTEGER))",
             {module, step.version});
    if (!st.ok()) return st;
    if (st = tx.commit(); !st.ok()) return st;
  }
  return {};
}

}  // namespace lumora::cloud
