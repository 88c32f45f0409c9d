// Whole burns through the dialog model on the demo station: two simulated cameras of
// different controllers, the sample image and the serial-number file, on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DialogHarness.h"
#include "app/DemoStation.h"
#include "app/QuillmarkDlg.h"
#include "app/QuillmarkStation.h"
#include "app/StationBackends.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "platform/Clock.h"
#include "sim/station/SimStation.h"

namespace {

// Each test gets a demo station in its own temporary directory, with the program's station and
// dialog classes and only the view and the message boxes replaced. SetUp ends once the dialog is
// idle, so a test begins with the cameras already listed.
class QuillmarkBurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_station = std::make_unique<CQuillmarkStation>(m_dir.Dir());
    // The backends are opened on the station's own camera object, so the station is built first,
    // and TearDown closes them before it goes.
    ASSERT_TRUE(OpenDemoStation(m_dir, m_backends, m_station->Station().Cam(), error)) << error;
    m_station->Station().InitStation();
    m_dialog = std::make_unique<CQuillmarkDlg>(*m_station, m_box, m_view, m_dir.Dir(),
                                               m_backends.DialogMonitor());
    // Station messages pass through the dialog's inbox, so they are handled when the test pumps
    // messages rather than at the moment the station sends them.
    m_station->SetMessageBox(
        [this](const std::string& text) { m_dialog->Inbox().PostMessageBox(text); });
    m_dialog->OnInitDialog();
    ASSERT_TRUE(Settle(*m_dialog));
  }
  void TearDown() override {
    // A failed assertion in SetUp still leads here, possibly before the dialog was made.
    if (m_dialog) {
      m_dialog->OnClose();
      // The end of the dialog is waited for by pumping messages until the view's EndDialog was
      // called; only then is the dialog destroyed.
      EXPECT_TRUE(PumpUntil(*m_dialog, [&] { return m_view.ended; }));
      m_dialog->OnDestroy();
    }
    // The callback uses m_dialog, so it is removed before the dialog goes. The dialog was given
    // the station and the backends' monitor, so it goes before both.
    m_station->SetMessageBox({});
    m_dialog.reset();
    m_backends.Close();
    m_station.reset();
    // ConfigIni() is process-wide; without this the demo station's settings would outlive the
    // test.
    ConfigIni() = CIniFile();
  }
  const CQuillmarkControls& Controls() const { return m_dialog->Controls(); }

  CTempDirectory m_dir;
  CStationBackends m_backends;
  std::unique_ptr<CQuillmarkStation> m_station;
  CRecordingMessageBox m_box;
  CHeadlessView m_view;
  std::unique_ptr<CQuillmarkDlg> m_dialog;
};

TEST_F(QuillmarkBurnTest, BurnsTheFirstCameraAndAdvancesTheSerialNumber) {
  ASSERT_EQ(Controls().cameras.size(), 2u);
  EXPECT_EQ(Controls().selectedCamera, 0);
  EXPECT_EQ(Controls().statusText, "VX Camera Connected");
  EXPECT_EQ(Controls().firmwarePath, m_dir.Path(kDemoImageName));
  ASSERT_TRUE(Controls().startEnabled);
  EXPECT_TRUE(m_box.shown.empty());

  // The burn runs on the virtual clock, which must have moved forward by the end however little
  // real time passed.
  const uint64_t started = GetClock().NowMs();
  m_dialog->OnStart();
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Pass!"});
  EXPECT_EQ(Controls().resultText, "PASS");
  EXPECT_EQ(Controls().statusText, "Download Succeed");
  // Listed again after the burn, the camera answers with the serial it was given.
  EXPECT_EQ(Controls().currentSerialNumber, kDemoFirstSerial);
  // The file holds a pattern line and the next number: LC-00001 went to this camera, so LC-00002
  // is now waiting.
  EXPECT_EQ(m_dir.Read("serial number.txt"), "LC-*****\r\nLC-00002\r\n");
  EXPECT_GT(GetClock().NowMs(), started);
}

// The second camera has another controller: the sample image is refused for it, and the
// serial number stays for the next camera.
TEST_F(QuillmarkBurnTest, TheImageOfOneControllerIsRefusedForTheOther) {
  ASSERT_EQ(Controls().cameras.size(), 2u);
  m_dialog->OnCameraSelected(1);
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(Controls().selectedCamera, 1);
  // Start is enabled for the second camera too: the mismatch comes out only when the burn is
  // started.
  ASSERT_TRUE(Controls().startEnabled);
  m_dialog->OnStart();
  ASSERT_TRUE(Settle(*m_dialog));
  // What is wrong, besides the status text.
  EXPECT_EQ(m_box.shown, (std::vector<std::string>{"Firmware is not for the device! image is for "
                                                   "VTX7372 (chip 12), the camera is a VTX7357",
                                                   "Download Fail!"}));
  EXPECT_EQ(Controls().statusText, "Firmware is not for the device!");
  // A refused image uses up no number, so the file still offers LC-00001.
  EXPECT_EQ(m_dir.Read("serial number.txt"), "LC-*****\r\nLC-00001\r\n");
}

struct ChosenImage {
  const char* name;
  const char* file;     // written into the station; nullptr: the path does not exist
  const char* content;  // nullptr: the sample image
  // The boxes expected right after choosing the file, before Start. "{dir}" marks the station
  // directory, which is known only at run time.
  std::vector<std::string> checkBoxes;
  const char* startStatus;  // the status after Start
};

// GoogleTest finds this by argument type when it prints a parameter; without it the struct would
// appear as raw bytes.
void PrintTo(const ChosenImage& c, std::ostream* os) { *os << c.name; }

class QuillmarkBurnImageTest : public QuillmarkBurnTest,
                               public ::testing::WithParamInterface<ChosenImage> {};

TEST_P(QuillmarkBurnImageTest, ChecksTheChosenImageAndBurnsOnlyAFittingOne) {
  const ChosenImage& c = GetParam();
  const std::string path = m_dir.Path(c.file ? c.file : "missing.vxf");
  // Given content is written as the image, a file without content becomes a copy of the sample,
  // and without a file name nothing is written, so the path stays missing.
  if (c.file && c.content) m_dir.Write(c.file, c.content);
  if (c.file && !c.content)
    std::filesystem::copy_file(m_dir.Path(kDemoImageName), path,
                               std::filesystem::copy_options::overwrite_existing);
  m_view.chosenFile = path;
  m_dialog->OnBrowse();
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(Controls().firmwarePath, path);
  std::vector<std::string> boxes = c.checkBoxes;
  for (std::string& box : boxes)
    if (size_t at = box.find("{dir}"); at != std::string::npos) box.replace(at, 5, m_dir.Dir());
  EXPECT_EQ(m_box.shown, boxes);
  // Start may show boxes of its own; from here on only the status text is compared.
  m_box.shown.clear();

  m_dialog->OnStart();
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(Controls().statusText, c.startStatus);
}

INSTANTIATE_TEST_SUITE_P(
    , QuillmarkBurnImageTest,
    ::testing::Values(
        ChosenImage{"Fits", "copy.vxf", nullptr, {}, "Download Succeed"},
        ChosenImage{"NoConfigurationArea",
                    "junk.vxf",
                    "not an image at all",
                    {},
                    "Firmware is not for the device!"},
        // Start refuses it too, rather than burn with what an earlier image left behind.
        ChosenImage{
            "CannotBeLoaded",
            nullptr,
            nullptr,
            {"Load File Data Fail! {dir}/missing.vxf: No such file or directory", "Download Fail!"},
            "Load File Data Fail!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuillmarkBurnTest, PreparingAgainKeepsWhatTheStationHolds) {
  // Number 77 is not the demo's first one, so a second preparation that rewrote the file would be
  // noticed.
  m_dir.Write("serial number.txt", "LC-*****\r\nLC-00077\r\n");
  std::string error;
  ASSERT_TRUE(PrepareDemoStation(m_dir.Dir(), error)) << error;
  EXPECT_EQ(m_dir.Read("serial number.txt"), "LC-*****\r\nLC-00077\r\n");
  // A controller name it does not know gives an empty image and a message that contains the name.
  EXPECT_FALSE(MakeSampleImage("VTX9999", error).size());
  EXPECT_NE(error.find("VTX9999"), std::string::npos);
}

}  // namespace
