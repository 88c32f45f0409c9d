/*
 * Runs a private PostgreSQL server for tests through initdb and pg_ctl and queries it through
 * libpq. Start must succeed first, because it sets the tool and temporary directories from which
 * the later commands and connection strings are built. Each tool runs in a forked child whose exit
 * status decides success. Stop acts only while m_running is set, and the data directory outlives a
 * Stop or Restart until the destructor removes it.
 */
#include "tests/units/PostgresServer.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

constexpr const char* kPort = "5432";

std::string FindBinDir() {
  glob_t found{};
  std::string dir;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
    dir = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path();
  globfree(&found);
  return dir;
}

}  // namespace

CPostgresServer::~CPostgresServer() {
  Stop();
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
}

// A failed switch of user exits with 126 and a failed exec with 127, so the caller gets false just
// as for a failing tool.
bool CPostgresServer::RunAsServerUser(const std::vector<std::string>& argv) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      const passwd* user = getpwnam("postgres");
      // Groups change first: once setuid has given up root, the process may no longer change them.
      if (!user || setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 ||
          setuid(user->pw_uid) != 0)
        _exit(126);
    }
    const int log = open((m_dir + "/commands.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CPostgresServer::Start(std::string& why) {
  m_bin = FindBinDir();
  if (m_bin.empty()) {
    why = "no initdb under /usr/lib/postgresql (install the postgresql package)";
    return false;
  }
  const passwd* user = geteuid() == 0 ? getpwnam("postgres") : nullptr;
  if (geteuid() == 0 && !user) {
    why = "running as root and there is no postgres account to run the server";
    return false;
  }
  std::string pattern = "/tmp/lc_pg_XXXXXX";
  if (!mkdtemp(pattern.data())) {
    why = "cannot make a temporary directory";
    return false;
  }
  m_dir = pattern;
  // mkdtemp makes the directory with mode 0700, so one owned by root would be closed to the
  // server's account.
  if (user && chown(m_dir.c_str(), user->pw_uid, user->pw_gid) != 0) {
    why = "cannot give the temporary directory to postgres";
    return false;
  }
  if (!RunAsServerUser({m_bin + "/initdb", "-D", m_dir + "/data", "-A", "trust", "-U", "postgres",
                        "--no-sync", "-E", "UTF8", "--locale=C"})) {
    why = "initdb failed (see " + m_dir + "/commands.log)";
    return false;
  }
  m_running = true;
  Restart();
  if (!m_running) why = "the server did not start (see " + m_dir + "/commands.log)";
  return m_running;
}

void CPostgresServer::Restart() {
  Stop();
  // -w waits until the server is ready, so callers can connect at once. With listen_addresses
  // empty there is no TCP port; the port number only names the socket file in m_dir and cannot
  // clash with another server's.
  m_running = RunAsServerUser(
      {m_bin + "/pg_ctl", "-D", m_dir + "/data", "-w", "-l", m_dir + "/server.log", "-o",
       "-k " + m_dir + " -c listen_addresses= -p " + kPort + " -c fsync=off -c max_connections=200",
       "start"});
}

void CPostgresServer::Stop() {
  if (!m_running) return;
  // An immediate stop skips the shutdown checkpoint, so the next start on this data directory goes
  // through crash recovery.
  RunAsServerUser({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-w", "-m", "immediate", "stop"});
  m_running = false;
}

std::string CPostgresServer::BaseUrl() const {
  return std::string("postgresql://postgres@/postgres?host=") + m_dir + "&port=" + kPort;
}

std::string CPostgresServer::LineUrl(const std::string& schema) {
  Sql("CREATE SCHEMA IF NOT EXISTS " + schema);
  // %3D is an encoded "=", so the session starts with -csearch_path=schema.
  return BaseUrl() + "&options=-csearch_path%3D" + schema;
}

// Each call opens its own connection, so session settings do not carry over. An error is recorded
// as a test failure and gives "", as do no rows and an SQL NULL.
std::string CPostgresServer::Value(const std::string& sql, const std::string& schema) {
  const std::string url =
      schema.empty() ? BaseUrl() : BaseUrl() + "&options=-csearch_path%3D" + schema;
  PGconn* conn = PQconnectdb(url.c_str());
  std::string value;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(result);
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
    PQclear(result);
  } else {
    ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn);
  }
  PQfinish(conn);
  return value;
}

void CPostgresServer::Sql(const std::string& sql, const std::string& schema) { Value(sql, schema); }
