#pragma once

#include <gtest/gtest.h>

#include <string>

// A PostgreSQL server of the test's own: Debian's postgresql package, initdb into a temporary
// directory, listening only on a Unix socket there, stopped and removed at the end. initdb
// refuses to run as root, so a test run as root (CI) runs the server as the package's
// "postgres" account.
class CPostgresServer {
 public:
  CPostgresServer() = default;
  ~CPostgresServer();
  CPostgresServer(const CPostgresServer&) = delete;
  CPostgresServer& operator=(const CPostgresServer&) = delete;

  // Makes and starts the server; false with the reason when this machine cannot.
  bool Start(std::string& why);
  // A crash of the server and its start again: every connection is cut.
  void Restart();
  void Stop();
  bool Running() const { return m_running; }

  // The connection string of a line whose schema is schema (made here when new).
  std::string LineUrl(const std::string& schema);
  // Runs statements as the server's superuser, in the line's schema when one is given.
  void Sql(const std::string& sql, const std::string& schema = "");
  // The first column of the first row.
  std::string Value(const std::string& sql, const std::string& schema = "");

 private:
  bool RunAsServerUser(const std::vector<std::string>& argv);
  std::string BaseUrl() const;

  std::string m_dir;
  std::string m_bin;
  bool m_running = false;
};

// Where no server can be started the test is skipped, except in CI (CI=true), where a test
// that cannot run must fail.
#define LC_START_POSTGRES(server)                                                 \
  do {                                                                            \
    std::string why_;                                                             \
    if (!(server).Start(why_)) {                                                  \
      const char* ci_ = getenv("CI");                                             \
      if (ci_ && std::string(ci_) == "true") FAIL() << "no PostgreSQL: " << why_; \
      GTEST_SKIP() << "no PostgreSQL: " << why_;                                  \
    }                                                                             \
  } while (0)
