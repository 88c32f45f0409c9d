#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>

#include "units/SqlConnection.h"

// The "Unit Database" setting names a line database by a libpq connection string:
// postgresql://user@host:port/dbname?... (or postgres://). A password in it is refused, so that
// it never sits in config.ini or a log: libpq takes it from PGPASSWORD, PGPASSFILE or
// ~/.pgpass. Empty, or why the setting cannot be used (without repeating it).
std::string LineDatabaseSettingProblem(const std::string& setting);
bool IsLineDatabaseSetting(const std::string& setting);
// The setting as it may be shown or logged: as it is when it can be used, else a description
// that does not repeat it.
std::string RedactedConnection(const std::string& setting);

// ISqlConnection over libpq. "?" parameters become $1, $2, ...; BeginWrite starts a
// transaction and takes the line's row lock, which serialises every write of the line as
// BEGIN IMMEDIATE does on one station. A connection that was lost is made again at the next
// BeginWrite (and at the next statement outside a transaction).
class CPgConnection final : public ISqlConnection {
 public:
  CPgConnection() = default;
  ~CPgConnection() override;
  CPgConnection(const CPgConnection&) = delete;
  CPgConnection& operator=(const CPgConnection&) = delete;

  // Connects with TCP keepalives, so that the server notices a station that has gone away and
  // the station a server that has; lockTimeoutMs bounds every wait for another station's lock.
  // Throws CSqlError.
  void Connect(const std::string& setting, uint32_t lockTimeoutMs);

  using ISqlConnection::Query;
  std::vector<CSqlRow> Query(const std::string& sql, const std::vector<CSqlValue>& params) override;
  void BeginWrite() override;
  void Commit() override;
  void Rollback() noexcept override;

  // A transaction of its own for the schema: serialised by an advisory lock, as the line row
  // does not exist yet.
  void BeginSchema();

 private:
  // Makes the connection again when it was lost (or, evenIfOk, when a statement failed on it).
  void EnsureConnected(bool evenIfOk = false);
  [[noreturn]] void Throw(PGresult* result);
  void Configure();

  PGconn* m_conn = nullptr;
  uint32_t m_lockTimeoutMs = 10000;
  bool m_inTransaction = false;
};

// "?" marks turned into $1, $2, ... outside quoted text.
std::string NumberedParameters(const std::string& sql);

// The server's clock in UTC milliseconds, as an SQL expression: leases run on it, so that the
// stations' own clocks never decide whether another station's burner is alive.
inline constexpr const char* kServerNowMs =
    "(extract(epoch from clock_timestamp()) * 1000)::bigint";
