/*
 * Checks how the application starts and ends: a subclass replaces the station and proxy hooks, and
 * the fixture points the program directory at a temporary one that can hold a config.ini. A run
 * goes through InitInstance, which calls the station hook when the directory is usable, and then
 * ExitInstance, whose value is the exit code. Error code, transport path and log settings are
 * process-wide, so tests set them before a run or put them back afterwards.
 */
#include "app/LumicarveApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/Config.h"
#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "platform/ProgramDirectory.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// The switch must be the sole argument and match in full, ignoring case. An empty string still
// counts as an argument, so {""} opens no dialog.
TEST(LumicarveApp, OnlyAnEmptyCommandLineOrForceRestartOpensTheDialog) {
  struct Case {
    std::vector<std::string> arguments;
    bool dialog;
  } cases[] = {
      {{}, true},
      {{"/forcerestart"}, true},
      {{"/ForceRestart"}, true},
      {{"/forcerestart", "x"}, false},
      {{"/forcerestartx"}, false},
      {{"-s"}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDialogCommandLine(c.arguments), c.dialog)
        << (c.arguments.empty() ? "(empty)" : c.arguments[0]);
  }
}

TEST(LumicarveApp, VersionTextTakesTheFirstFourCharactersOfTheFileVersion) {
  EXPECT_EQ(MakeProgramVersionText("2.65.9600.0"), "2.65");
  EXPECT_EQ(MakeProgramVersionText("2.65.0"), "2.65");
  EXPECT_EQ(MakeProgramVersionText(""), "");
}

// An application whose station hooks run what a test gives them.
class CTestApp : public CLumicarveApp {
 public:
  using CLumicarveApp::CLumicarveApp;
  std::function<void()> onInitStation;
  bool proxyStarts = true;
  int proxyReleases = 0;

 protected:
  void InitStation() override {
    if (onInitStation) onInitStation();
  }
  bool StartProxyService(int32_t) override { return proxyStarts; }
  void ReleaseProxyService() override { ++proxyReleases; }
};

class LumicarveAppRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char dir[] = "/tmp/lc_app_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    m_dir = dir;
    SetProgramDirectoryForTest(m_dir);
    SetErrorCode(0);
    SetTransportSelection(kTransportUsb);
  }
  void TearDown() override {
    SetProgramDirectoryForTest("");
    fs::remove_all(m_dir);
  }
  void WriteConfig(const std::string& keys) {
    // Opening truncates the file, so a second call replaces the keys of the first instead of
    // adding to them.
    std::ofstream(m_dir + "/config.ini", std::ios::binary) << "[Lumicarve Config]\r\n" << keys;
  }
  int Run(CTestApp& app) {
    // InitInstance returns false even for a good run; success or failure shows in ExitInstance's
    // value.
    EXPECT_FALSE(app.InitInstance());
    return app.ExitInstance();
  }
  std::string m_dir;
};

TEST_F(LumicarveAppRun, ExitCodeIsOneWhenAFailureCodeStands) {
  struct Case {
    uint32_t message;
    uint32_t code;
    int exitCode;
  } cases[] = {
      {0, 0, 0},
      {kMsgFail, kDetectDeviceFail, 1},
      {kMsgPass, kUpdateFlashCodeSucceed, 1},  // a success that does not end an operation
      {kMsgPass, kFirmwareUpdateSucceed, 0},
  };
  for (const Case& c : cases) {
    SetErrorCode(0);
    CTestApp app(Words{"-s"});
    app.onInitStation = [&] {
      if (c.message) ReportStatus(c.message, c.code, 0);
    };
    EXPECT_EQ(Run(app), c.exitCode) << c.code;
    // The standing code is replaced as well: after the run kDetectDeviceFail reads as 1, not as
    // itself.
    EXPECT_EQ(GetErrorCode(), c.exitCode);
  }
}

// A station directory that is missing or is a file: nothing is built, started or written,
// and the exit code is 1.
TEST_F(LumicarveAppRun, AStationThatCannotBeUsedStopsTheStart) {
  std::ofstream(m_dir + "/file") << "x";
  for (const std::string& station : {m_dir + "/missing", m_dir + "/file"}) {
    SCOPED_TRACE(station);
    SetProgramDirectoryForTest(station);
    SetErrorCode(0);
    CTestApp app(Words{});
    bool built = false;
    app.onInitStation = [&] { built = true; };
    EXPECT_EQ(Run(app), 1);
    EXPECT_FALSE(built);
    EXPECT_EQ(app.proxyReleases, 0);
  }
  // A start that created the directory or rewrote the one-byte file would show here.
  EXPECT_FALSE(fs::exists(m_dir + "/missing"));
  EXPECT_EQ(fs::file_size(m_dir + "/file"), 1u);
}

TEST_F(LumicarveAppRun, OnlyTheStartUpStationSeesTheConfiguredEdition) {
  WriteConfig("Customize UI=5\r\nIni Type=1\r\n");
  CTestApp app(Words{});
  // Starts at -1 so that a station hook that never ran fails the comparison with 5.
  int editionAtStation = -1;
  app.onInitStation = [&] { editionAtStation = EditionValue(); };
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(editionAtStation, 5);
  // By the time InitInstance returns, the configured 5 has given way to 2, while the ini type
  // keeps its configured 1.
  EXPECT_EQ(EditionValue(), 2);
  EXPECT_EQ(IcIniType(), 1);
  app.ExitInstance();
}

// With type 0 the proxy service decides: if it starts, the path stays USB and the service is
// released once; if not, the path becomes the extension unit and there is nothing to release.
// Types 1 and 2 choose their paths without a release.
TEST_F(LumicarveAppRun, LibTypeChoosesTheTransportPath) {
  struct Case {
    const char* libType;
    bool proxyStarts;
    int32_t path;
    int proxyReleases;
  } cases[] = {
      {"0", true, kTransportUsb, 1},           {"0", false, kTransportExtensionUnit, 0},
      {"1", true, kTransportExtensionUnit, 0}, {"2", true, kTransportExtensionUnit2, 0},
      {"7", true, kTransportUsb, 1},  // any other value leaves the initial path 0
  };
  for (const Case& c : cases) {
    // Set again for each case, so that the path chosen by the previous one cannot pass for this
    // one's result.
    SetTransportSelection(kTransportUsb);
    WriteConfig(std::string("Lib Type=") + c.libType + "\r\n");
    CTestApp app(Words{"-s"});
    app.proxyStarts = c.proxyStarts;
    Run(app);
    EXPECT_EQ(TransportSelection(), c.path) << c.libType;
    EXPECT_EQ(app.proxyReleases, c.proxyReleases) << c.libType;
  }
}

TEST_F(LumicarveAppRun, LogCategoryComesFromTheLogSection) {
  std::ofstream(m_dir + "/config.ini") << "[Lumicarve Log]\nLogCategory=3\n";
  CTestApp app(Words{"-s"});
  uint32_t mask = 0;
  // Read inside the hook, because the mask must already be in place when the station is set up.
  app.onInitStation = [&] { mask = LogSettings().categoryMask; };
  Run(app);
  EXPECT_EQ(mask, 3u);
  EXPECT_EQ(strlen(LogSettings().versionText), 4u) << "made from the build's version";
  // The settings outlive this test; a mask left at 3 would carry over into later ones.
  LogSettings().categoryMask = 0;
}

}  // namespace
