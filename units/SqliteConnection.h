#pragma once

#include <sqlite3.h>

#include "units/SqlConnection.h"
#include "units/Sqlite.h"

// ISqlConnection over an open SQLite database; BeginWrite is BEGIN IMMEDIATE.
class CSqliteConnection final : public ISqlConnection {
 public:
  explicit CSqliteConnection(sqlite3* db) : m_db(db) {}
  using ISqlConnection::Query;
  std::vector<CSqlRow> Query(const std::string& sql, const std::vector<CSqlValue>& params) override;
  void BeginWrite() override;
  void Commit() override;
  void Rollback() noexcept override;

 private:
  sqlite3* m_db;
};

// The kind of an SQLite failure, for the store's message.
CSqlError ToSqlError(const CSqliteError& error);
