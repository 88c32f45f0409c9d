// lumicarve list against a simulated station directory.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {
// Starts the lumicarve program's list command as a child process on a station directory made for
// the test, and judges it by exit status and printed text. The tests write config.ini first and
// then call Run, which leaves the two output streams in m_out and m_err for the assertions. One
// temporary directory serves both as the station named by --station and as the place of the
// redirected output, and it goes away with the fixture.
class ListTool : public testing::Test {
 protected:
  // A fresh directory of its own, never one a process of the same pid used before.
  ListTool() {
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of a string.
    // On failure m_dir stays empty and SetUp stops the test, since a fatal assertion cannot be
    // used in a constructor.
    std::string pattern = (fs::temp_directory_path() / "lc_list_XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_dir = pattern;
  }
  void SetUp() override { ASSERT_FALSE(m_dir.empty()) << "mkdtemp failed"; }
  ~ListTool() override {
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }

  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the tool is started.
  void WriteConfig(const std::string& text) { std::ofstream(m_dir / "config.ini") << text; }
  std::string ReadText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
  }
  int Run(const std::string& arguments) {
    const std::string command = "'" LUMICARVE_TOOL "' list " + arguments + " >'" +
                                (m_dir / "out.txt").string() + "' 2>'" +
                                (m_dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    m_out = ReadText(m_dir / "out.txt");
    m_err = ReadText(m_dir / "err.txt");
    // The wait status is not the exit code itself (on Linux an exit with 2 arrives as 512), hence
    // the macros; -1 can never be mistaken for a real exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path m_dir;
  std::string m_out, m_err;
};

TEST_F(ListTool, ListsTheSimulatedCamerasWithTheirPlaceAndPaths) {
  WriteConfig("[Lumicarve Simulator]\r\nCameras=VTX7368/7372, VTX7357\r\n");
  ASSERT_EQ(Run("--station '" + m_dir.string() + "'"), 0) << m_err;
  std::istringstream lines(m_out);
  std::string header, first, second, rest;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  // The finer storage kinds are known only from an image: the list says so after the rows.
  std::string note;
  std::getline(lines, note);
  EXPECT_EQ(note.rfind("Memory is the catalogue's type for the controller.", 0), 0u) << note;
  std::getline(lines, note);
  EXPECT_NE(note.find("known only from its image"), std::string::npos) << note;
  // Exactly five lines are allowed: the header, two camera rows and two notes.
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_NE(header.find("Capability"), std::string::npos);
  EXPECT_NE(header.find("Controller Memory"), std::string::npos) << header;
  for (const std::string* row : {&first, &second}) {
    EXPECT_NE(row->find("VID_2E1A&PID_"), std::string::npos) << *row;
    EXPECT_NE(row->find("extension unit"), std::string::npos) << *row;
  }
  // The catalogue entry each camera matched, with the catalogue's memory type.
  EXPECT_NE(first.find(" VTX7372    FLASH "), std::string::npos) << first;
  EXPECT_NE(second.find(" VTX7357    EEPROM16 "), std::string::npos) << second;
  EXPECT_NE(first.find("1-1.1"), std::string::npos);
  EXPECT_NE(second.find("1-1.2"), std::string::npos);
  EXPECT_TRUE(fs::exists(m_dir / "sim" / "camera-1.bin"));
  EXPECT_TRUE(fs::exists(m_dir / "sim" / "camera-2.bin"));
}

TEST_F(ListTool, WrongStationOrCommandLineFails) {
  WriteConfig("[Lumicarve Simulator]\r\nCameras=VTX9999\r\n");
  // Status 1 answers a station that cannot be used, 2 a command line that cannot be read. The
  // extra word gives 2 although the station still names the unknown camera, so the arguments are
  // judged before the station.
  EXPECT_EQ(Run("--station '" + m_dir.string() + "'"), 1);
  EXPECT_NE(m_err.find("VTX9999"), std::string::npos) << m_err;
  EXPECT_EQ(Run("--station '" + m_dir.string() + "' extra"), 2);
  EXPECT_EQ(Run("--bogus"), 2);
}
}  // namespace
