/*
 * Turns SQLite's result codes into CSqliteError exceptions and ties statements and transactions to
 * the lifetime of objects. A CStatement is prepared on construction, then bound, then stepped, and
 * finalized on destruction.
 */
#include "units/Sqlite.h"

namespace {

[[noreturn]] void Throw(sqlite3* db, int code) {
  throw CSqliteError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

}  // namespace

void SqliteExec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    // The text is copied into the error before sqlite3_free releases the message.
    CSqliteError error{code, message ? message : sqlite3_errstr(code)};
    sqlite3_free(message);
    throw error;
  }
}

CStatement::CStatement(sqlite3* db, const char* sql) : m_db(db) {
  const int code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
  // A constructor that throws gets no destructor call; nothing leaks, as a failed prepare leaves
  // the statement null.
  if (code != SQLITE_OK) Throw(db, code);
}

CStatement::~CStatement() { sqlite3_finalize(m_statement); }

CStatement& CStatement::Bind(int index, int64_t value) {
  const int code = sqlite3_bind_int64(m_statement, index, value);
  if (code != SQLITE_OK) Throw(m_db, code);
  return *this;
}

CStatement& CStatement::Bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so value need not outlive this call.
  const int code =
      sqlite3_bind_text(m_statement, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) Throw(m_db, code);
  return *this;
}

bool CStatement::Step() {
  const int code = sqlite3_step(m_statement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  Throw(m_db, code);
}

std::string CStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(m_statement, column);
  // The byte count keeps text with embedded zero bytes whole. NULL comes back as an empty string;
  // only IsNull tells the two apart.
  return text ? std::string(reinterpret_cast<const char*>(text),
                            size_t(sqlite3_column_bytes(m_statement, column)))
              : std::string();
}

CWriteTransaction::CWriteTransaction(sqlite3* db) : m_db(db) { SqliteExec(db, "BEGIN IMMEDIATE"); }

CWriteTransaction::~CWriteTransaction() {
  if (!m_done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void CWriteTransaction::Commit() {
  SqliteExec(m_db, "COMMIT");
  // Reached only when COMMIT succeeded; if it throws, the destructor still rolls back.
  m_done = true;
}
