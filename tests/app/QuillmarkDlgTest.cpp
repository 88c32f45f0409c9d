// The burner dialog's reactions, on the model alone, with a station whose outcomes each test
// chooses and the real worker thread between them.
#include "app/QuillmarkDlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "DialogHarness.h"
#include "FakeVtxStation.h"
#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"

namespace {

// Presents CAM-00007-A, a number below the file's next one, 41, so a first burn treats it as a new
// unit and gives it a serial from the file.
const CFakeVtxStation::Camera kCameraA{"VID_2E1A&PID_6366&REV_0100", "CAM-00007-A",
                                       "/sys/devices/usb1/1-1/1-1:1.0", "1-1"};
// Shares no identifier or port with the first camera, so a test can tell which of the two an
// arrival, a removal or a selection concerned.
const CFakeVtxStation::Camera kCameraB{"VID_2E1A&PID_6367&REV_0200", "OTHER",
                                       "/sys/devices/usb1/1-2/1-2:1.0", "1-2"};

// Interface 0 is the one the dialog reacts to; pass another number to describe a change it has to
// ignore.
DeviceChange Change(DeviceChange::Kind kind, const std::string& identifier,
                    uint8_t interfaceNumber = 0) {
  DeviceChange change;
  change.kind = kind;
  change.identifier = identifier;
  change.interfaceNumber = interfaceNumber;
  return change;
}

// Each test calls Open itself, so it can first change the cameras, files or transport that the
// dialog meets at start-up. Afterwards the test steers the fake station while the dialog's worker
// runs against it.
class QuillmarkDlgTest : public ::testing::Test {
 protected:
  QuillmarkDlgTest() {
    m_station.SetCameras({kCameraA});
    // The first line is the template, whose asterisks mark the counter, and the second is the next
    // serial to hand out. After a burn of CAM-00041-A passes, the second line becomes CAM-00042-A.
    m_dir.Write("serial number.txt", "CAM-*****-A\r\nCAM-00041-A\r\n");
    m_dir.Write("fw.vxf", "image");
  }
  ~QuillmarkDlgTest() override {
    // A test may end without having opened a dialog, hence the null check. The dialog is shut down
    // here, while the station and the view it works with still exist.
    if (m_dialog) m_dialog->OnDestroy();
    // The selection is not part of the fixture, so a test that changes it would otherwise pass its
    // choice on to the next test in the same process.
    SetTransportSelection(kTransportUsb);
  }

  // Returns once the first listing and the image check it may lead to are over. The check is an
  // EXPECT because the ASSERT macros need a function that returns void.
  CQuillmarkDlg& Open() {
    m_dialog = std::make_unique<CQuillmarkDlg>(m_station, m_box, m_view, m_dir.Dir());
    m_dialog->OnInitDialog();
    EXPECT_TRUE(Settle(*m_dialog));
    return *m_dialog;
  }
  const CQuillmarkControls& Controls() const { return m_dialog->Controls(); }
  // Presses Start and waits for the burn's end and the re-listing that follows it.
  void Burn() {
    m_dialog->OnStart();
    // A failed ASSERT here leaves only Burn; the calling test goes on with its own checks.
    ASSERT_TRUE(Settle(*m_dialog));
  }

  CFakeVtxStation m_station;
  CRecordingMessageBox m_box;
  CHeadlessView m_view;
  CTempDirectory m_dir;
  // Declared last and so destroyed first, before the station, box, view and directory that were
  // handed to it.
  std::unique_ptr<CQuillmarkDlg> m_dialog;
};

// A message that arrives while a box is up had its wake-up during the box, when the inbox is
// not emptied; the box's close must bring another, or the message waits for an unrelated one.
TEST_F(QuillmarkDlgTest, AMessageThatCameWhileABoxWasUpIsHandledAfterIt) {
  // With the only image gone, Start is refused with a box straight away, so the test gets its box
  // without a burn.
  std::filesystem::remove(m_dir.Path("fw.vxf"));
  CQuillmarkDlg& dialog = Open();
  int wakesDuringBox = -1;
  m_box.onShow = [&](const std::string&) {
    dialog.Inbox().PostStatus(kMsgProgress, 40, 0);
    EXPECT_EQ(dialog.PumpMessages(), 0);
    // Read after the post, so the wake-up that the post itself caused is already counted. A higher
    // number later can only come from what happens once the box closes.
    wakesDuringBox = m_view.wakes;
  };
  dialog.OnStart();
  ASSERT_EQ(m_box.shown.back(), "Cannot find any veltrix FW file");
  EXPECT_GT(m_view.wakes, wakesDuringBox);
  // The progress value was kept in the inbox, not dropped, and this ordinary pump delivers it.
  dialog.PumpMessages();
  EXPECT_EQ(Controls().progress, 40);
}

// With fw.vxf from the fixture there are three images. Ignoring case the order is a.Vxf, B.VXF,
// fw.vxf; by plain byte values B.VXF would come first, since 'B' is 66 and 'a' is 97.
TEST_F(QuillmarkDlgTest, DetectReportShowsTheCameraAndChecksTheFirstImage) {
  m_dir.Write("B.VXF", "image");
  m_dir.Write("a.Vxf", "image");
  Open();
  EXPECT_EQ(Controls().statusText, "VX Camera Connected");
  EXPECT_EQ(Controls().currentSerialNumber, "CAM-00007-A");
  EXPECT_EQ(Controls().cameras, std::vector<std::string>{kCameraA.entry});
  EXPECT_EQ(Controls().selectedCamera, 0);
  // The first image in name order, matched ignoring case, is checked on the worker.
  EXPECT_EQ(Controls().firmwarePath, m_dir.Path("a.Vxf"));
  EXPECT_EQ(m_station.ImagePath(), m_dir.Path("a.Vxf"));
  // One check for three images: the others are neither loaded nor tried in turn.
  EXPECT_EQ(m_station.CountOf("CheckImage"), 1);
  EXPECT_TRUE(Controls().browseEnabled);
  EXPECT_TRUE(Controls().startEnabled);
  EXPECT_TRUE(m_box.shown.empty());
}

TEST_F(QuillmarkDlgTest, NoCameraLeavesStartDisabled) {
  m_station.SetCameras({});
  Open();
  EXPECT_EQ(Controls().statusText, "No VX Camera");
  EXPECT_EQ(Controls().currentSerialNumber, "N/A");
  EXPECT_TRUE(Controls().browseEnabled);
  EXPECT_FALSE(Controls().startEnabled);
  EXPECT_FALSE(m_dialog->DevicePresent());
  // The fixture's fw.vxf is in the directory, yet no image is taken up while there is no camera to
  // burn it to.
  EXPECT_TRUE(Controls().firmwarePath.empty());
}

TEST_F(QuillmarkDlgTest, TwoCamerasAreListedAndTheSelectedOneIsFoundAgain) {
  m_station.SetCameras({kCameraA, kCameraB});
  Open();
  ASSERT_EQ(Controls().cameras.size(), 2u);
  EXPECT_EQ(Controls().selectedCamera, 0);
  EXPECT_EQ(Controls().currentSerialNumber, "CAM-00007-A");

  m_dialog->OnCameraSelected(1);
  EXPECT_TRUE(m_dialog->IsBusy());
  EXPECT_FALSE(Controls().startEnabled);
  // While the worker looks for it, no other choice is taken.
  EXPECT_FALSE(Controls().camerasEnabled);
  // Arrives while the search for camera 1 is still running and has to be dropped; if it were
  // queued, the selection would end at 0.
  m_dialog->OnCameraSelected(0);
  ASSERT_TRUE(Settle(*m_dialog));
  // The fake records each call with its arguments, so this matches only the choice of index 1 with
  // the second camera's entry.
  EXPECT_EQ(m_station.CountOf("SelectCameraEntry 1 " + kCameraB.entry), 1);
  EXPECT_EQ(m_station.CountOf("GetDeviceListAfterReset"), 1);
  EXPECT_EQ(Controls().selectedCamera, 1);
  EXPECT_EQ(Controls().currentSerialNumber, "OTHER");
  EXPECT_TRUE(Controls().startEnabled);
}

TEST_F(QuillmarkDlgTest, PassShowsItsBoxColourAndAdvancesTheSerialNumber) {
  Open();
  Burn();
  // The burn takes the number that stood in the file, and the file then names the following one:
  // 41 is burned and 42 is left for the next unit.
  EXPECT_EQ(m_station.SerialNumber(), "CAM-00041-A");
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Pass!"});
  EXPECT_EQ(Controls().resultText, "PASS");
  EXPECT_EQ(m_dialog->LastResult(), 1);
  EXPECT_EQ(m_dir.Read("serial number.txt"), "CAM-*****-A\r\nCAM-00042-A\r\n");
  // The camera is closed and listed again: it now answers with its burned serial.
  EXPECT_EQ(Controls().statusText, "Download Succeed");
  EXPECT_EQ(Controls().currentSerialNumber, "CAM-00041-A");
  EXPECT_EQ(Controls().progress, 0);
  EXPECT_TRUE(Controls().startEnabled);
  // A stop request left over here would carry into the next burn.
  EXPECT_EQ(m_dialog->GetStopRequest(), 0);
  auto colour = CQuillmarkDlg::ResultColour(Controls().resultText);
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->green, 200);
}

TEST_F(QuillmarkDlgTest, FailShowsTheCodeTextUntilTheNextBurn) {
  Open();
  m_station.SetDownloadFailure(kCompareDataFail);
  Burn();
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Fail!"});
  EXPECT_EQ(Controls().resultText, "FAIL");
  // Re-detection shows the failure text instead of "VX Camera Connected".
  EXPECT_EQ(Controls().statusText, "Compare Data Fail!");
  // This failure comes without a tag write, so the number stays free and the file still says 41.
  // AFailAfterTheTagWriteLeavesTheSerialToTheUnit covers the failure that does use it up.
  EXPECT_EQ(m_dir.Read("serial number.txt"), "CAM-*****-A\r\nCAM-00041-A\r\n");
  auto colour = CQuillmarkDlg::ResultColour("FAIL");
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->red, 85);
  // A text that is neither PASS nor FAIL has no colour, so callers must test the result before
  // they read it.
  EXPECT_FALSE(CQuillmarkDlg::ResultColour("N/A"));

  // The failed burn consumed no number: the next one reuses it.
  m_station.SetDownloadFailure(0);
  Burn();
  EXPECT_EQ(m_station.SerialNumber(), "CAM-00041-A");
  EXPECT_EQ(Controls().statusText, "Download Succeed");
}

// One way in which Start must be turned down. The defaults describe a start with nothing wrong, so
// a case sets only what differs, as far as the positional initialisers allow.
struct RefusedStart {
  const char* name;
  bool removeImages = false;
  // 0 lets the burn be prepared; another value is the code whose text is expected on the status
  // line.
  uint32_t prepareResult = 0;
  const char* serialFile = nullptr;  // nullptr: none
  // The expected beginnings of the boxes, in the order shown. Their number must match exactly, so
  // an extra box fails the case too.
  std::vector<std::string> boxes;
  const char* status = nullptr;  // nullptr: unchanged
  mode_t serialMode = 0644;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedStart. Without it a failing case would be printed as raw bytes.
void PrintTo(const RefusedStart& c, std::ostream* os) { *os << c.name; }

// The base fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class QuillmarkDlgStartTest : public QuillmarkDlgTest,
                              public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(QuillmarkDlgStartTest, RefusesWithoutBurning) {
  const RefusedStart& c = GetParam();
  if (c.removeImages) std::filesystem::remove(m_dir.Path("fw.vxf"));
  // The fixture has already written a good serial file. It is removed first so that a null
  // serialFile really means that there is none.
  std::filesystem::remove(m_dir.Path("serial number.txt"));
  if (c.serialFile) m_dir.Write("serial number.txt", c.serialFile);
  // The mode is set after the write, because a file that is already read-only could refuse the
  // write. When the case has no file, chmod just fails and changes nothing.
  chmod(m_dir.Path("serial number.txt").c_str(), c.serialMode);
  m_station.SetPrepareBurnResult(c.prepareResult);
  Open();
  const std::string status = Controls().statusText;
  // Only boxes caused by Start are to be compared, so whatever Open may have shown is dropped, and
  // the status line is kept for the cases that leave it unchanged.
  m_box.shown.clear();

  m_dialog->OnStart();
  ASSERT_TRUE(Settle(*m_dialog));
  // Each box begins with the text given; "{file}" stands for the serial-number file.
  ASSERT_EQ(m_box.shown.size(), c.boxes.size()) << ::testing::PrintToString(m_box.shown);
  for (size_t i = 0; i < c.boxes.size(); ++i) {
    std::string begins = c.boxes[i];
    // The directory is known only at run time, so the path is filled in here. The 6 below is the
    // length of "{file}", and only the first occurrence is replaced.
    if (size_t at = begins.find("{file}"); at != std::string::npos)
      begins.replace(at, 6, m_dir.Path("serial number.txt"));
    // rfind with position 0 can match only at the start, which makes this a "begins with" test;
    // the system's own error text may follow.
    EXPECT_EQ(m_box.shown[i].rfind(begins, 0), 0u) << m_box.shown[i];
  }
  EXPECT_EQ(Controls().statusText, c.status ? c.status : status);
  EXPECT_EQ(m_station.CountOf("Download"), 0);
  EXPECT_FALSE(m_dialog->IsBusy());
  // A refused start must not keep a serial reserved in the unit database, or that number would be
  // held for a unit that was never burned.
  EXPECT_TRUE(m_dialog->Units().Store()->SerialStatus().reservations.empty());
}

// The empty prefix gives names such as QuillmarkDlgStartTest.RefusesWithoutBurning/NoImage. The
// name of each case becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    , QuillmarkDlgStartTest,
    ::testing::Values(
        RefusedStart{"NoImage",
                     true,
                     0,
                     "CAM-*****-A\r\nCAM-00041-A\r\n",
                     {"Cannot find any veltrix FW file"}},
        RefusedStart{"ImageForAnotherController",
                     false,
                     kFirmwareIsNotForTheDevice,
                     "CAM-*****-A\r\nCAM-00041-A\r\n",
                     {"Download Fail!"},
                     "Firmware is not for the device!"},
        RefusedStart{"NoHandler",
                     false,
                     kNotSupport,
                     "CAM-*****-A\r\nCAM-00041-A\r\n",
                     {"Download Fail!"},
                     "Not Support!"},
        RefusedStart{
            "NoSerialFile", false, 0, nullptr, {"Cannot Load serial number.txt: {file}: "}},
        RefusedStart{"NoSerialNumberInFile",
                     false,
                     0,
                     "CAM-*****-A\r\n",
                     {"Cannot find serial number in {file}"}},
        RefusedStart{"TemplateWithoutCounter", false, 0, "CAM-A\r\nCAM-A\r\n", {"Cannot start: "}},
        // Found out only after the burn, the next camera would get the same number.
        RefusedStart{"SerialFileThatCannotBeSaved",
                     false,
                     0,
                     "CAM-*****-A\r\nCAM-00041-A\r\n",
                     {"Cannot Save serial number.txt: {file}: it is read-only. Nothing is burned."},
                     nullptr,
                     0444}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is made read-only while a burn runs: the unit database has the serial as passed,
// and no burn starts until the file can be saved; the next one takes the following serial.
TEST_F(QuillmarkDlgTest, ASerialThatCouldNotBeRecordedIsRecordedBeforeTheNextBurn) {
  const std::string file = m_dir.Path("serial number.txt");
  Open();
  // The download is held so that the file turns read-only after Start has checked it and before
  // the pass is saved. Any earlier and Start would refuse, any later and the save would succeed.
  m_station.HoldDownload(true);
  m_dialog->OnStart();
  ASSERT_TRUE(m_station.WaitUntilDownloading());
  chmod(file.c_str(), 0444);
  m_station.HoldDownload(false);
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Pass!"});
  // The database holds the pass although the file still offers 41, which is how the next Start
  // knows that the number is used.
  EXPECT_EQ(m_dialog->Units().Store()->Presented("CAM-00041-A").state, SerialState::kPassed);

  // The next unit.
  m_station.SetCameras({kCameraA});
  m_box.shown.clear();
  Burn();
  ASSERT_EQ(m_box.shown.size(), 1u);
  EXPECT_EQ(m_box.shown[0].rfind("Cannot Save serial number.txt: " + file + ": it is read-only", 0),
            0u)
      << m_box.shown[0];
  // Still the first burn's download: the second Start ended at the box.
  EXPECT_EQ(m_station.CountOf("Download"), 1) << "CAM-00041-A is not offered to another camera";

  chmod(file.c_str(), 0644);
  m_box.shown.clear();
  Burn();
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Pass!"});
  EXPECT_EQ(m_station.SerialNumber(), "CAM-00042-A");
  // The file moves by two in this one run: the overdue 41 is recorded first, then 42 is burned,
  // which leaves 43 as the next number.
  EXPECT_EQ(m_dir.Read("serial number.txt"), "CAM-*****-A\r\nCAM-00043-A\r\n");
}

// A camera that presents a serial this station passed is a re-burn: the operator is asked.
TEST_F(QuillmarkDlgTest, AReburnAsksTheOperatorAndKeepsTheUnitsSerial) {
  Open();
  Burn();
  // The re-burn below depends on this: after a pass the fake camera answers with the serial it was
  // given.
  ASSERT_EQ(Controls().currentSerialNumber, "CAM-00041-A");

  m_box.shown.clear();
  // The operator declines, so the question must be the only box and no second download may start.
  m_box.answer = false;
  m_dialog->OnStart();
  ASSERT_TRUE(Settle(*m_dialog));
  ASSERT_EQ(m_box.shown.size(), 1u);
  EXPECT_EQ(m_box.shown[0].rfind("? The camera presents serial CAM-00041-A", 0), 0u)
      << m_box.shown[0];
  EXPECT_EQ(m_station.CountOf("Download"), 1);

  m_box.shown.clear();
  m_box.answer = true;
  Burn();
  EXPECT_EQ(m_station.CountOf("Download"), 2);
  EXPECT_EQ(m_station.SerialNumber(), "CAM-00041-A");
  EXPECT_EQ(m_box.shown.back(), "Download Pass!");
  // The first pass moved the file to 42 and the re-burn leaves it there, because the unit keeps
  // its own serial and takes no new number.
  EXPECT_EQ(m_dir.Read("serial number.txt"), "CAM-*****-A\r\nCAM-00042-A\r\n");
}

// A FAIL after the tag write leaves the serial in doubt: the operator is told, the unit gets
// it again, another unit never does.
TEST_F(QuillmarkDlgTest, AFailAfterTheTagWriteLeavesTheSerialToTheUnit) {
  Open();
  m_station.SetFailAfterTag(kResetDeviceFail, true);
  Burn();
  // The order matters: the operator reads about the serial first and sees the failure box after
  // it.
  ASSERT_EQ(m_box.shown.size(), 2u) << ::testing::PrintToString(m_box.shown);
  EXPECT_EQ(m_box.shown[0].rfind("Serial CAM-00041-A is in doubt", 0), 0u) << m_box.shown[0];
  EXPECT_EQ(m_box.shown[1], "Download Fail!");
  // The number advances in spite of the FAIL, because the camera may already carry 41; offering it
  // again could put the same serial on two units.
  EXPECT_EQ(m_dir.Read("serial number.txt"), "CAM-*****-A\r\nCAM-00042-A\r\n");

  // The unit booted its new code with the serial and is burned again.
  m_station.SetFailAfterTag(0, false);
  m_station.SetCameras({{kCameraA.entry, "CAM-00041-A", kCameraA.identifier, "1-1"}});
  // Selecting the same entry again makes the worker look the camera up, so the dialog learns the
  // serial that the unit now presents.
  m_dialog->OnCameraSelected(0);
  ASSERT_TRUE(Settle(*m_dialog));
  m_box.shown.clear();
  Burn();
  EXPECT_EQ(m_station.SerialNumber(), "CAM-00041-A");
  ASSERT_EQ(m_box.shown.size(), 2u) << ::testing::PrintToString(m_box.shown);
  EXPECT_NE(m_box.shown[0].find("gets the same serial again"), std::string::npos);
  EXPECT_EQ(m_box.shown[1], "Download Pass!");
}

// The counters come from the unit database: since the image was chosen, and today.
TEST_F(QuillmarkDlgTest, CountsTheUnitsSinceTheImageAndTodayAndListsTheLast) {
  int64_t now = 1714557600000;  // 2024-05-01T10:00:00Z
  CUnitStoreOptions options;
  // The clock is read through a reference, so each step of now below moves the time for the
  // earlier record and for the dialog alike.
  options.utcNowMs = [&now] { return now; };
  {
    // Burned earlier today, before this image was chosen.
    CRecordingMessageBox quiet;
    // The block ends this record's use of the directory before the dialog opens the same unit
    // database.
    CUnitBurnRecord earlier(m_dir.Dir(), quiet);
    earlier.SetStoreOptions(options);
    CBurnStart start;
    start.location = "1-9";
    ASSERT_TRUE(earlier.Begin(start));
    uint32_t message = kMsgFail;
    uint64_t code = kCompareDataFail;
    earlier.Ended(message, code, {});
  }
  now += 60000;
  m_dialog = std::make_unique<CQuillmarkDlg>(m_station, m_box, m_view, m_dir.Dir());
  m_dialog->SetUnitStoreOptions(options);
  m_dialog->OnInitDialog();
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(Controls().sinceImage, CUnitCounts{});
  // The counts are passed, failed and total. The earlier failure is in today's {0, 1, 1} but not
  // in the count since the image, which was chosen a minute later.
  EXPECT_EQ(Controls().today, (CUnitCounts{0, 1, 1}));

  now += 60000;
  Burn();
  // Another unit: the first now presents the serial it was given.
  m_station.SetCameras({kCameraA});
  m_station.SetDownloadFailure(kCompareDataFail);
  now += 60000;
  Burn();
  // One pass and one fail since the image give {1, 1, 2}; with the earlier failure, today's
  // figures are {1, 2, 3}.
  EXPECT_EQ(Controls().sinceImage, (CUnitCounts{1, 1, 2}));
  EXPECT_EQ(Controls().today, (CUnitCounts{1, 2, 3}));
  // The newest unit comes first, so the failed 42 is at 0, the passed 41 at 1 and the burn from
  // before the image at 2.
  ASSERT_EQ(Controls().recentUnits.size(), 3u);
  EXPECT_EQ(Controls().recentUnits[0].serial, "CAM-00042-A");
  EXPECT_EQ(Controls().recentUnits[0].result, "FAIL");
  EXPECT_EQ(Controls().recentUnits[1].serial, "CAM-00041-A");
  EXPECT_EQ(Controls().recentUnits[1].result, "PASS");
  // The pass was burned one step of 60000 ms before the failure, and now has not moved since, so
  // its time is now minus one minute.
  EXPECT_EQ(Controls().recentUnits[1].time, LocalTimeText(now - 60000));
}

TEST_F(QuillmarkDlgTest, StaysBusyUntilTheWorkerAnswersAfterFail) {
  Open();
  m_station.SetDownloadFailure(kCompareDataFail);
  // Set only after Open, whose own listing would otherwise block. It stops the worker in the
  // listing that follows the FAIL.
  m_station.HoldListing(true);
  m_dialog->OnStart();
  ASSERT_TRUE(PumpUntil(*m_dialog, [&] { return !m_box.shown.empty(); }));
  ASSERT_TRUE(m_station.WaitUntilListing());
  m_dialog->PumpMessages();
  // FAIL came, but the worker is still busy with the camera: Start must not rebuild the
  // handler under it.
  EXPECT_TRUE(m_dialog->IsBusy());
  EXPECT_FALSE(Controls().startEnabled);
  EXPECT_FALSE(Controls().browseEnabled);
  // Start comes back with the worker's answer, not with the closing of the box.
  m_station.HoldListing(false);
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_TRUE(Controls().startEnabled);
}

TEST_F(QuillmarkDlgTest, StartDuringABurnRequestsTheStop) {
  Open();
  m_station.HoldDownload(true);
  m_dialog->OnStart();
  ASSERT_TRUE(m_station.WaitUntilDownloading());
  EXPECT_FALSE(Controls().startEnabled);
  // The same button has two meanings: during a burn a second press asks for a stop. The held
  // download guarantees that the press falls inside the burn.
  m_dialog->OnStart();
  EXPECT_EQ(IsStopRequested(), 1);
  m_station.HoldDownload(false);
  ASSERT_TRUE(Settle(*m_dialog));
  // The second press was used up as a stop and did not queue another burn.
  EXPECT_EQ(m_station.CountOf("Download"), 1);
  EXPECT_TRUE(m_station.DownloadSawStop());
  EXPECT_EQ(Controls().resultText, "FAIL");
  EXPECT_EQ(Controls().statusText, "Stopped by the operator");
  // The request is cleared when the burn is over, so the next burn does not stop at once.
  EXPECT_EQ(IsStopRequested(), 0);
}

TEST_F(QuillmarkDlgTest, StartWhileTheCamerasAreListedStopsNothing) {
  Open();
  m_station.HoldListing(true);
  m_dialog->PostDeviceChange(Change(DeviceChange::kArrived, kCameraB.identifier));
  // The dialog is now busy with a listing and not with a burn, so a press of Start has nothing to
  // stop.
  ASSERT_TRUE(PumpUntil(*m_dialog, [&] { return m_dialog->IsBusy(); }));
  ASSERT_TRUE(m_station.WaitUntilListing());
  m_dialog->OnStart();
  EXPECT_EQ(IsStopRequested(), 0);
  m_station.HoldListing(false);
  ASSERT_TRUE(Settle(*m_dialog));
  // The press is not kept for later either: no burn follows when the listing ends.
  EXPECT_EQ(m_station.CountOf("Download"), 0);
  EXPECT_TRUE(Controls().startEnabled);
}

TEST_F(QuillmarkDlgTest, CameraThatCannotBeReopenedFailsTheBurn) {
  Open();
  // Refused only after Open, so the camera is first detected normally and the burn fails when it
  // opens the camera again, before any download.
  m_station.SetOpenSucceeds(false);
  Burn();
  EXPECT_EQ(m_station.CountOf("Download"), 0);
  EXPECT_EQ(Controls().resultText, "FAIL");
  EXPECT_EQ(Controls().statusText, "Detect Device Fail!");
}

TEST_F(QuillmarkDlgTest, EscapeDuringABurnClosesOnlyAfterTheWorkerReturned) {
  Open();
  m_station.HoldDownload(true);
  m_dialog->OnStart();
  ASSERT_TRUE(m_station.WaitUntilDownloading());
  // Closing during a burn only asks for the stop. The view may end after the worker has returned,
  // since the worker is still using the station.
  m_dialog->OnClose();
  EXPECT_EQ(m_dialog->GetStopRequest(), 1);
  m_dialog->PumpMessages();
  // The messages have been pumped, yet the dialog stays open because the download is still held.
  EXPECT_FALSE(m_view.ended);
  m_station.HoldDownload(false);
  ASSERT_TRUE(PumpUntil(*m_dialog, [&] { return m_view.ended; }));
  EXPECT_TRUE(m_station.DownloadSawStop());
  EXPECT_FALSE(m_dialog->Worker().IsRunning());
}

TEST_F(QuillmarkDlgTest, BrowseChecksTheChosenImage) {
  m_dir.Write("other.vxf", "x");
  Open();
  // This is the answer the headless view gives to the file dialog. Open has taken fw.vxf, which
  // sorts before other.vxf, so the path must change.
  m_view.chosenFile = m_dir.Path("other.vxf");
  m_station.SetCheckImageResult(0);
  m_dialog->OnBrowse();
  // Start stays off while the worker checks the new image, so no burn can begin with one that is
  // not yet verified.
  EXPECT_FALSE(Controls().startEnabled);
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(Controls().firmwarePath, m_dir.Path("other.vxf"));
  EXPECT_EQ(m_station.ImagePath(), m_dir.Path("other.vxf"));
  EXPECT_TRUE(m_box.shown.empty());
  EXPECT_TRUE(Controls().startEnabled);

  // An image that cannot be loaded ends its check with FAIL.
  m_station.SetCheckImageResult(-1);
  m_dialog->OnBrowse();
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(Controls().statusText, "Load File Data Fail!");
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Fail!"});
}

TEST_F(QuillmarkDlgTest, ArrivalAndRemovalListTheCamerasAgain) {
  m_station.SetCameras({});
  Open();
  // Open has already listed the cameras, so the checks below count from this figure: one more for
  // the arrival and two more after the removal.
  const int listings = m_station.CountOf("GetDeviceListForQuillmark");

  // Another interface of the camera is not the camera function.
  m_dialog->PostDeviceChange(Change(DeviceChange::kArrived, kCameraA.identifier, 1));
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(m_station.CountOf("GetDeviceListForQuillmark"), listings);

  m_station.SetCameras({kCameraA});
  m_dialog->PostDeviceChange(Change(DeviceChange::kArrived, kCameraA.identifier));
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(m_station.CountOf("GetDeviceListForQuillmark"), listings + 1);
  EXPECT_EQ(Controls().statusText, "VX Camera Connected");

  m_station.SetCameras({});
  m_dialog->PostDeviceChange(Change(DeviceChange::kRemoved, kCameraA.identifier));
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(m_station.CountOf("GetDeviceListForQuillmark"), listings + 2);
  EXPECT_EQ(Controls().statusText, "No VX Camera");
  EXPECT_FALSE(Controls().startEnabled);
}

// A result belongs to the camera it was burned on: after another camera is chosen, or a
// camera is plugged in or out, the next camera must not show the last one's PASS or FAIL.
TEST_F(QuillmarkDlgTest, AnotherCameraOrAChangeOnTheBusClearsTheResult) {
  struct Case {
    const char* name;
    std::function<void(CQuillmarkDlg&)> act;
  };
  const Case cases[] = {
      {"another camera chosen", [](CQuillmarkDlg& d) { d.OnCameraSelected(1); }},
      {"a camera plugged in",
       [](CQuillmarkDlg& d) {
         // No listed camera has this path; an arrival on the bus is enough to clear the result.
         d.PostDeviceChange(Change(DeviceChange::kArrived, "/sys/devices/usb1/1-3/1-3:1.0"));
       }},
      {"another camera removed",
       [](CQuillmarkDlg& d) {
         d.PostDeviceChange(Change(DeviceChange::kRemoved, kCameraB.identifier));
       }},
  };
  for (const Case& c : cases) {
    // Three actions with two outcomes each make six runs, and the trace names the one that failed.
    for (uint32_t failure : {0u, uint32_t(kCompareDataFail)}) {
      SCOPED_TRACE(std::string(c.name) + (failure ? " after FAIL" : " after PASS"));
      // Set again for each run, because the last burn may have left the first camera with a burned
      // serial, which would turn the next burn into a question to the operator.
      m_station.SetCameras({kCameraA, kCameraB});
      m_station.SetDownloadFailure(failure);
      Open();
      Burn();
      ASSERT_EQ(Controls().resultText, failure ? "FAIL" : "PASS");
      c.act(*m_dialog);
      ASSERT_TRUE(Settle(*m_dialog));
      EXPECT_EQ(Controls().resultText, "N/A");
      EXPECT_EQ(Controls().statusText, "VX Camera Connected");
    }
  }
}

TEST_F(QuillmarkDlgTest, RemovalOfTheBurningCameraWakesItsResetOnly) {
  Open();
  // Taken after Open's own listing, so that the last check can show that none of the three bus
  // changes led to another.
  const int listings = m_station.CountOf("GetDeviceListForQuillmark");
  m_station.HoldDownload(true);
  m_dialog->OnStart();
  ASSERT_TRUE(m_station.WaitUntilDownloading());

  // An arrival during the burn is ignored, and so is another camera's removal.
  m_dialog->PostDeviceChange(Change(DeviceChange::kArrived, kCameraB.identifier));
  m_dialog->PostDeviceChange(Change(DeviceChange::kRemoved, kCameraB.identifier));
  m_dialog->PostDeviceChange(Change(DeviceChange::kRemoved, kCameraA.identifier));
  m_dialog->PumpMessages();
  // Three changes were posted, but only the removal that names the burning camera may wake the
  // reset wait, so the count is 1.
  EXPECT_EQ(m_station.Wakes(), 1);

  // Set while the download is still held; after the release the worker might already have finished
  // with a pass.
  m_station.SetDownloadFailure(kUpdateFlashFail);
  m_station.HoldDownload(false);
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(Controls().resultText, "FAIL");
  // Only the listing after FAIL ran.
  EXPECT_EQ(m_station.CountOf("GetDeviceListForQuillmark"), listings + 1);
}

TEST_F(QuillmarkDlgTest, RemovalWakesTheResetOnlyOnTheUsbPath) {
  // Chosen before Open, so the whole session runs on this transport; the fixture's destructor puts
  // USB back.
  SetTransportSelection(kTransportExtensionUnit);
  Open();
  m_station.HoldDownload(true);
  m_dialog->OnStart();
  ASSERT_TRUE(m_station.WaitUntilDownloading());
  m_dialog->PostDeviceChange(Change(DeviceChange::kRemoved, kCameraA.identifier));
  m_dialog->PumpMessages();
  // The same removal gives one wake on the USB path in the test above and none here.
  EXPECT_EQ(m_station.Wakes(), 0);
  m_station.HoldDownload(false);
  ASSERT_TRUE(Settle(*m_dialog));
}

TEST_F(QuillmarkDlgTest, DeviceInformationRefreshReportsNoCamera) {
  Open();
  // Posted straight into the inbox, as a message from the worker would be. The dialog asks the
  // station for the device information and ends up without a camera, although one is still listed.
  m_dialog->Inbox().PostStatus(kMsgForwardDeviceInfo, 0, 0);
  ASSERT_TRUE(Settle(*m_dialog));
  EXPECT_EQ(m_station.CountOf("GetDeviceInfo"), 1);
  EXPECT_EQ(Controls().statusText, "No VX Camera");
  EXPECT_EQ(Controls().currentSerialNumber, "N/A");
}

TEST_F(QuillmarkDlgTest, StatusLineAndProgressFollowTheirMessages) {
  Open();
  // The message carries a code, and the dialog turns it into the text of the status line.
  m_dialog->Inbox().PostStatus(kMsgStatusText, kErasing, 0);
  m_dialog->Inbox().PostStatus(kMsgProgress, 40, 0);
  m_dialog->PumpMessages();
  EXPECT_EQ(Controls().statusText, "Erasing");
  EXPECT_EQ(Controls().progress, 40);
  // 0 keeps the line.
  m_dialog->Inbox().PostStatus(kMsgStatusText, 0, 0);
  m_dialog->PumpMessages();
  EXPECT_EQ(Controls().statusText, "Erasing");
}

TEST_F(QuillmarkDlgTest, ModalBoxHoldsTheOtherMessagesBack) {
  Open();
  // While "Download Pass!" is shown, the progress message that is already waiting must not
  // be handled inside the box.
  m_box.onShow = [&](const std::string&) {
    // The callback runs inside the box of the pass, so this message arrives while the handler for
    // the burn's end has not returned yet.
    m_dialog->Inbox().PostStatus(kMsgProgress, 77, 0);
    // A return value of 0 means that the nested pump handled nothing, and the progress of 0 on the
    // next line confirms it.
    EXPECT_EQ(m_dialog->PumpMessages(), 0);
    EXPECT_EQ(Controls().progress, 0);
  };
  Burn();
  EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Pass!"});
}

TEST_F(QuillmarkDlgTest, TitleAndAboutCarryTheVersion) {
  // Written before Open, because the title is checked as soon as the dialog has been set up. The
  // size argument keeps the text within the fixed buffer.
  std::snprintf(LogSettings().versionText, sizeof(LogSettings().versionText), "2.65");
  Open();
  EXPECT_EQ(Controls().title, "Quillmark 2.65");
  // The title and the About text take the same version but put different product names before it.
  EXPECT_EQ(CQuillmarkDlg::AboutVersionText(), "Lumicarve Version 2.65");
}

}  // namespace
