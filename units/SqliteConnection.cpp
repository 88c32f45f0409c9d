/*
 * Carries out the ISqlConnection calls on SQLite and rethrows each CSqliteError as a CSqlError, so
 * that callers see one error type. Query collects all rows before it returns, so no statement
 * stays open between calls.
 */
#include "units/SqliteConnection.h"

CSqlError ToSqlError(const CSqliteError& error) {
  CSqlError::Kind kind = CSqlError::Kind::kCannotOpen;
  // The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5,
  // SQLITE_BUSY. The full code still goes into the result.
  switch (error.code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      kind = CSqlError::Kind::kBusy;
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      kind = CSqlError::Kind::kDamaged;
      break;
    default:
      break;
  }
  return {kind, error.code, error.text};
}

std::vector<CSqlRow> CSqliteConnection::Query(const std::string& sql,
                                              const std::vector<CSqlValue>& params) {
  try {
    CStatement statement(m_db, sql.c_str());
    // SQLite counts parameters from 1, hence the increment before each bind, but columns from 0.
    int index = 0;
    for (const CSqlValue& value : params)
      std::visit([&](const auto& v) { statement.Bind(++index, v); }, value);
    std::vector<CSqlRow> rows;
    while (statement.Step()) {
      std::vector<std::string> columns;
      const int count = statement.Columns();
      for (int c = 0; c < count; ++c) columns.push_back(statement.Text(c));
      rows.emplace_back(std::move(columns));
    }
    return rows;
  } catch (const CSqliteError& error) {
    throw ToSqlError(error);
  }
}

void CSqliteConnection::BeginWrite() {
  try {
    SqliteExec(m_db, "BEGIN IMMEDIATE");
  } catch (const CSqliteError& error) {
    throw ToSqlError(error);
  }
}

void CSqliteConnection::Commit() {
  try {
    SqliteExec(m_db, "COMMIT");
  } catch (const CSqliteError& error) {
    throw ToSqlError(error);
  }
}

void CSqliteConnection::Rollback() noexcept {
  // The result is dropped because CSqlWrite calls this from its destructor, where nothing may
  // throw.
  sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}
