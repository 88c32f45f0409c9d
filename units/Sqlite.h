#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

// A small layer over libsqlite3 for the unit database: a failed call throws CSqliteError,
// which the store turns into one answer that names the file and what to do.
struct CSqliteError {
  int code;
  std::string text;
};

void SqliteExec(sqlite3* db, const char* sql);

class CStatement {
 public:
  CStatement(sqlite3* db, const char* sql);
  ~CStatement();
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;

  CStatement& Bind(int index, int64_t value);
  CStatement& Bind(int index, const std::string& value);
  // Every parameter in order, from 1.
  template <typename... Values>
  CStatement& BindAll(const Values&... values) {
    int index = 0;
    (Bind(++index, values), ...);
    return *this;
  }
  // True while a row is there; false when the statement is done.
  bool Step();
  // Runs a statement that returns no rows.
  void Run() {
    while (Step()) {
    }
  }

  int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
  std::string Text(int column) const;
  int Columns() const { return sqlite3_column_count(m_statement); }
  bool IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_statement = nullptr;
};

// BEGIN IMMEDIATE: the write lock is taken at the start, so that two burners never both read
// the free serials and then both try to take one; rolled back unless committed.
class CWriteTransaction {
 public:
  explicit CWriteTransaction(sqlite3* db);
  ~CWriteTransaction();
  CWriteTransaction(const CWriteTransaction&) = delete;
  CWriteTransaction& operator=(const CWriteTransaction&) = delete;
  void Commit();

 private:
  sqlite3* m_db;
  bool m_done = false;
};
