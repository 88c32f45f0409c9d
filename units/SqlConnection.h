#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

// The unit database's rules speak SQL that SQLite and PostgreSQL both take, through this
// small connection: "?" marks a parameter, every value is an integer or a text, and a call
// that fails throws CSqlError, which the store turns into one answer that names the database
// and what to do.
struct CSqlError {
  enum class Kind {
    kBusy,        // another program held the database longer than the bound
    kDamaged,     // the file or the data is damaged
    kCannotOpen,  // cannot be opened, read or written
    kLost,        // the connection to the server is gone
    kOther,
  };
  Kind kind = Kind::kOther;
  int code = 0;  // the library's own code, where it has one
  std::string text;
};

using CSqlValue = std::variant<int64_t, std::string>;

// One row of a result: every column as text, as both libraries can give it.
class CSqlRow {
 public:
  explicit CSqlRow(std::vector<std::string> columns) : m_columns(std::move(columns)) {}
  const std::string& Text(size_t column) const { return m_columns.at(column); }
  int64_t Int(size_t column) const { return std::strtoll(Text(column).c_str(), nullptr, 10); }

 private:
  std::vector<std::string> m_columns;
};

class ISqlConnection {
 public:
  virtual ~ISqlConnection() = default;

  // Runs one statement with its parameters in order and returns its rows.
  virtual std::vector<CSqlRow> Query(const std::string& sql,
                                     const std::vector<CSqlValue>& params) = 0;
  // A write transaction that holds the database's write lock from its start, so that two
  // burners never both read the free serials and then both take one.
  virtual void BeginWrite() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;

  std::vector<CSqlRow> Query(const std::string& sql) { return Query(sql, {}); }
  void Run(const std::string& sql, const std::vector<CSqlValue>& params = {}) {
    Query(sql, params);
  }
};

// BeginWrite on construction, rolled back unless committed.
class CSqlWrite {
 public:
  explicit CSqlWrite(ISqlConnection& sql) : m_sql(sql) { m_sql.BeginWrite(); }
  ~CSqlWrite() {
    if (!m_done) m_sql.Rollback();
  }
  CSqlWrite(const CSqlWrite&) = delete;
  CSqlWrite& operator=(const CSqlWrite&) = delete;
  void Commit() {
    m_sql.Commit();
    m_done = true;
  }

 private:
  ISqlConnection& m_sql;
  bool m_done = false;
};
