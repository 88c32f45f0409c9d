#include "units/PgConnection.h"

#include <cstring>
#include <memory>

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Class 08 is a connection exception; 57P01-57P03 the server shutting down or starting up.
bool ConnectionState(const char* state) {
  if (!state) return false;
  return StartsWith(state, "08") || StartsWith(state, "57P0");
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool IsLineDatabaseSetting(const std::string& setting) {
  return StartsWith(setting, "postgresql://") || StartsWith(setting, "postgres://");
}

std::string LineDatabaseSettingProblem(const std::string& setting) {
  if (!IsLineDatabaseSetting(setting))
    return "\"Unit Database\" must be empty (the station's own unit database) or a line "
           "database given as postgresql://user@host/dbname";
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(setting.c_str(), &error);
  if (!options) {
    // libpq's own words may quote a piece of the string, password and all: not repeated.
    PQfreemem(error);
    return "\"Unit Database\" is not a valid connection string: write it as "
           "postgresql://user@host:port/dbname";
  }
  std::string problem;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (o->val && *o->val && std::strcmp(o->keyword, "password") == 0)
      problem =
          "\"Unit Database\" holds a password: it is refused, so that the password never sits "
          "in config.ini or a log. Take it out, and give the station's password in ~/.pgpass "
          "(or PGPASSFILE, or PGPASSWORD in the station's environment)";
  }
  PQconninfoFree(options);
  return problem;
}

std::string RedactedConnection(const std::string& setting) {
  if (LineDatabaseSettingProblem(setting).empty()) return setting;
  return "a line database (its connection string is not shown: it holds a password or cannot "
         "be read)";
}

std::string NumberedParameters(const std::string& sql) {
  std::string out;
  int n = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

CPgConnection::~CPgConnection() {
  if (m_conn) PQfinish(m_conn);
}

void CPgConnection::Connect(const std::string& setting, uint32_t lockTimeoutMs) {
  m_lockTimeoutMs = lockTimeoutMs;
  // Before the setting, so that a line engineer may tune them in it.
  const char* keywords[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                            "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                            "application_name",    "dbname",           nullptr};
  const char* values[] = {"10",   "1", "10", "5", "3", "25000", "lumicarve", setting.c_str(),
                          nullptr};
  m_conn = PQconnectdbParams(keywords, values, 1);
  if (!m_conn) throw CSqlError{CSqlError::Kind::kLost, 0, "out of memory"};
  if (PQstatus(m_conn) != CONNECTION_OK)
    throw CSqlError{CSqlError::Kind::kLost, 0, Trimmed(PQerrorMessage(m_conn))};
  // The server's notices (a shutdown that cuts the connection) are not the operator's.
  PQsetNoticeProcessor(
      m_conn, [](void*, const char*) {}, nullptr);
  Configure();
}

void CPgConnection::Configure() {
  // A wait for another station's lock is bounded; a station that stops in the middle of a
  // transaction lets the line go after a while, and its locks with it.
  Run("SET lock_timeout = " + std::to_string(m_lockTimeoutMs));
  Run("SET idle_in_transaction_session_timeout = 60000");
}

void CPgConnection::EnsureConnected(bool evenIfOk) {
  if (!evenIfOk && PQstatus(m_conn) == CONNECTION_OK) return;
  PQreset(m_conn);
  if (PQstatus(m_conn) != CONNECTION_OK)
    throw CSqlError{CSqlError::Kind::kLost, 0, Trimmed(PQerrorMessage(m_conn))};
  m_inTransaction = false;
  Configure();
}

void CPgConnection::Throw(PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  CSqlError error;
  error.text = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
  if (error.text.empty()) error.text = Trimmed(PQerrorMessage(m_conn));
  // An error without a state is libpq's own: the connection failed under the statement.
  if (PQstatus(m_conn) != CONNECTION_OK || !state || ConnectionState(state))
    error.kind = CSqlError::Kind::kLost;
  else if (state && (std::strcmp(state, "55P03") == 0 || std::strcmp(state, "40P01") == 0))
    error.kind = CSqlError::Kind::kBusy;  // lock_timeout, deadlock
  else if (state && StartsWith(state, "XX"))
    error.kind = CSqlError::Kind::kDamaged;
  if (result) PQclear(result);
  throw error;
}

std::vector<CSqlRow> CPgConnection::Query(const std::string& sql,
                                          const std::vector<CSqlValue>& params) {
  if (!m_inTransaction) EnsureConnected();
  std::vector<std::string> texts;
  texts.reserve(params.size());
  for (const CSqlValue& value : params) {
    if (const int64_t* i = std::get_if<int64_t>(&value))
      texts.push_back(std::to_string(*i));
    else
      texts.push_back(std::get<std::string>(value));
  }
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  // Without parameters, a text of several statements (the schema) runs as one.
  PGresult* result =
      params.empty() ? PQexec(m_conn, sql.c_str())
                     : PQexecParams(m_conn, NumberedParameters(sql).c_str(), int(pointers.size()),
                                    nullptr, pointers.data(), nullptr, nullptr, 0);
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Throw(result);
  std::vector<CSqlRow> rows;
  const int count = PQntuples(result);
  const int columns = PQnfields(result);
  for (int r = 0; r < count; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < columns; ++c)
      row.emplace_back(PQgetvalue(result, r, c), size_t(PQgetlength(result, r, c)));
    rows.emplace_back(std::move(row));
  }
  PQclear(result);
  return rows;
}

void CPgConnection::BeginWrite() {
  EnsureConnected();
  try {
    Run("BEGIN");
  } catch (const CSqlError& error) {
    // The server may have restarted since the last call: nothing was done yet, so once more
    // on a new connection.
    if (error.kind != CSqlError::Kind::kLost) throw;
    EnsureConnected(true);
    Run("BEGIN");
  }
  m_inTransaction = true;
  Run("SELECT id FROM line WHERE id = 1 FOR UPDATE");
}

void CPgConnection::BeginSchema() {
  EnsureConnected();
  Run("BEGIN");
  m_inTransaction = true;
  // The same number in every line's schema: making schemas waits for each other, briefly.
  Run("SELECT pg_advisory_xact_lock(7372000020)");
}

void CPgConnection::Commit() {
  // Never on a connection made again: a COMMIT there would answer without a transaction.
  Run("COMMIT");
  m_inTransaction = false;
}

void CPgConnection::Rollback() noexcept {
  m_inTransaction = false;
  if (PQstatus(m_conn) != CONNECTION_OK) return;
  PGresult* result = PQexec(m_conn, "ROLLBACK");
  if (result) PQclear(result);
}
