// Every program of the station refuses a config.ini it cannot read: it says which file and
// why, ends with 1, and leaves the station as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ShellRun.h"

namespace fs = std::filesystem;

namespace {

struct CConfigKind {
  const char* name;
  const char* reason;  // as the programs give it
  bool needsNonRoot;   // root reads whatever the mode says
};

struct CProgram {
  const char* name;
  std::string command;  // with {dir} where the station directory goes
};

class CStation {
 public:
  CStation() {
    std::string pattern = (fs::temp_directory_path() / "lc_configini_XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_dir = pattern;
  }
  ~CStation() {
    if (m_dir.empty()) return;
    std::error_code ec;
    fs::permissions(Config(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_dir, ec);
  }
  CStation(const CStation&) = delete;
  CStation& operator=(const CStation&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string Config() const { return m_dir + "/config.ini"; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
  }

  // Every entry with its kind, mode and content (a link by its target, never followed).
  std::string Snapshot() const {
    std::ostringstream out;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
      const fs::file_status status = entry.symlink_status();
      out << fs::relative(entry.path(), m_dir).string() << " " << int(status.type()) << " "
          << std::oct << int(status.permissions()) << std::dec << " ";
      if (fs::is_symlink(status)) {
        out << fs::read_symlink(entry.path()).string();
      } else if (fs::is_regular_file(status) && (int(status.permissions()) & 0400)) {
        std::ifstream file(entry.path(), std::ios::binary);
        out << file.rdbuf();
      }
      out << "\n";
    }
    return out.str();
  }

 private:
  std::string m_dir;
};

void MakeConfig(const CStation& station, const std::string& kind) {
  if (kind == "a directory") {
    fs::create_directory(station.Config());
    std::ofstream(station.Config() + "/kept.txt") << "kept";
  } else if (kind == "a file that cannot be read") {
    // Opening works; every read fails.
    fs::create_symlink("/proc/self/mem", station.Config());
  } else {
    std::ofstream(station.Config()) << "[Lumicarve Config]\r\nLib Type=1\r\n";
    ::chmod(station.Config().c_str(), 0);
  }
}

CShellRun RunProgram(std::string command, const std::string& dir) {
  for (size_t at; (at = command.find("{dir}")) != std::string::npos;)
    command.replace(at, 5, "'" + dir + "'");
  return RunShell(command);
}

TEST(ConfigIniRefusal, EveryProgramNamesTheFileAndTheReasonAndChangesNothing) {
  const CConfigKind kinds[] = {
      {"a directory", "it is a directory", false},
      {"a file that cannot be read", "Input/output error", false},
      {"a file this user may not read", "Permission denied", true},
  };
  // Without a display the dialog mode ends after start-up: the refusal comes first.
  const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
  const CProgram programs[] = {
      {"quillmark -s", noDisplay + "LUMICARVE_STATION={dir} '" QUILLMARK_PATH "' -s"},
      {"quillmark", noDisplay + "LUMICARVE_STATION={dir} '" QUILLMARK_PATH "'"},
      {"lumicarve burn", "'" LUMICARVE_TOOL "' burn --station {dir}"},
      {"lumicarve list", "'" LUMICARVE_TOOL "' list --station {dir}"},
      {"quillmark-demo burn", noDisplay + "'" QUILLMARK_DEMO_PATH "' burn {dir}"},
  };
  for (const CConfigKind& kind : kinds) {
    if (kind.needsNonRoot && ::geteuid() == 0) continue;  // root reads a file of mode 0
    for (const CProgram& program : programs) {
      SCOPED_TRACE(std::string(program.name) + " with " + kind.name);
      CStation station;
      ASSERT_FALSE(station.Dir().empty());
      station.Write("serial number.txt", "LC-*****\r\nLC-00041\r\n");
      MakeConfig(station, kind.name);
      const std::string before = station.Snapshot();

      const CShellRun run = RunProgram(program.command, station.Dir());
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(
          run.output.find("config.ini \"" + station.Config() + "\" cannot be read: " + kind.reason),
          std::string::npos)
          << run.output;
      EXPECT_EQ(station.Snapshot(), before);
    }
  }
}

}  // namespace
