// The dialog's window on Qt's offscreen platform: the controls of the dialog resource, the
// colours of the result, the modal boxes, and a whole burn on the demo station.
#include "app/qt/QuillmarkWindow.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "DialogHarness.h"
#include "FakeVtxStation.h"
#include "app/DemoStation.h"
#include "app/QuillmarkStation.h"
#include "app/StationBackends.h"
#include "app/qt/AboutDialog.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/InterruptCloses.h"
#include "app/qt/QuillmarkApp.h"
#include "base/Config.h"
#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "platform/ProgramDirectory.h"

namespace {

QApplication& Application() {
  static int argc = 1;
  static char name[] = "test_app_qt";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont::insertSubstitution(QStringLiteral("MS Shell Dlg"), QStringLiteral("DejaVu Sans"));
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Pumps Qt's events and the dialog's messages until done, waiting on the dialog's inbox.
bool ProcessUntil(CQuillmarkWindow& window, const std::function<bool()>& done) {
  return PumpUntil(window.Model(), [&] {
    QApplication::processEvents();
    return done();
  });
}

// Fails the test when the limit passes with a modal loop still running, and from then on ends
// the loops it finds: a box or dialog that nobody closes fails the test instead of hanging
// the suite.
class CModalDeadline {
 public:
  explicit CModalDeadline(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    m_timer.setInterval(limit);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (!m_expired) ADD_FAILURE() << "a modal loop was still running at the time limit";
      m_expired = true;
      m_timer.setInterval(5);
      // Every running event loop ends, a nested box's as well as the dialog's own; the dialog
      // ends its loop only through its worker, which may be the very thing that is stuck.
      if (QApplication::activeModalWidget()) QCoreApplication::exit(-1);
    });
    m_timer.start();
  }

 private:
  QTimer m_timer;
  bool m_expired = false;
};

// The relative luminance and contrast ratio of the accessibility guidelines for the web.
double Luminance(const QColor& colour) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
         0.0722 * channel(colour.blue());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ResultColour(QWidget& window) {
  return window.findChild<QLabel*>(QStringLiteral("result"))->palette().color(QPalette::WindowText);
}

class QuillmarkWindowTest : public ::testing::Test {
 protected:
  QuillmarkWindowTest() {
    Application();
    std::snprintf(LogSettings().versionText, sizeof(LogSettings().versionText), "2.65");
    m_station.SetCameras({{"VID_2E1A&PID_6366&REV_0100", "LC-00007", "/sys/x/1-1:1.0"}});
    m_dir.Write("serial number.txt", "LC-*****\r\nLC-00041\r\n");
    m_dir.Write("fw.vxf", "image");
  }

  CFakeVtxStation m_station;
  CTempDirectory m_dir;
  CRecordingMessageBox m_box;
};

struct ControlCase {
  const char* name;
  int id;
  QRect units;
  const char* text;
};

TEST_F(QuillmarkWindowTest, KeepsTheControlsOfTheDialogResource) {
  CQuillmarkWindow window(m_station, m_dir.Dir(), nullptr, &m_box);
  window.InitDialog();
  const CDialogUnits du(window.font());
  // The result band below the dialog resource's controls makes it taller.
  EXPECT_EQ(window.size(), QSize(du.X(347), du.Y(152)));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillmark 2.65"));

  const ControlCase controls[] = {
      {"firmwarePath", 1000, {40, 9, 232, 14}, nullptr},
      {"browse", 1001, {274, 9, 56, 14}, "Browser"},
      {"progress", 1002, {38, 81, 232, 17}, nullptr},
      {"start", 1003, {274, 25, 56, 14}, "Start"},
      {"currentSerialNumber", 1004, {40, 25, 232, 14}, nullptr},
      {"status", 1006, {38, 63, 232, 14}, nullptr},
      {"result", 1016, {8, 102, 331, 44}, "N/A"},
      {"cameras", 1050, {40, 42, 122, 12}, nullptr},
  };
  for (const ControlCase& c : controls) {
    QWidget* control = window.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->property("controlId").toInt(), c.id) << c.name;
    EXPECT_EQ(control->geometry(),
              du.Rect(c.units.x(), c.units.y(), c.units.width(), c.units.height()))
        << c.name;
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      EXPECT_EQ(button->text(), QString::fromLatin1(c.text)) << c.name;
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
      EXPECT_EQ(label->text(), QString::fromLatin1(c.text)) << c.name;
    }
  }
  QStringList labels;
  for (QLabel* label : window.findChildren<QLabel*>()) labels << label->text();
  for (const char* text : {"FW Path", "Current SN", "Status", "Camera IC:"})
    EXPECT_TRUE(labels.contains(QString::fromLatin1(text))) << text;

  QLabel* result = window.findChild<QLabel*>(QStringLiteral("result"));
  EXPECT_TRUE(result->font().bold());
  EXPECT_EQ(result->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  EXPECT_EQ(window.findChild<QProgressBar*>()->maximum(), 100);
  EXPECT_TRUE(window.findChild<QLineEdit*>(QStringLiteral("status"))->isReadOnly());
  EXPECT_STREQ(CQuillmarkWindow::kFirmwareFilter, "Firmware(*.vxf)");

  ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
  EXPECT_EQ(window.findChild<QComboBox*>()->currentText(),
            QStringLiteral("VID_2E1A&PID_6366&REV_0100"));
  EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("currentSerialNumber"))->text(),
            QStringLiteral("LC-00007"));
  window.Destroy();
}

TEST_F(QuillmarkWindowTest, EnterAndTheCloseBoxEndTheDialogThroughTheWorker) {
  for (bool enter : {true, false}) {
    CQuillmarkWindow window(m_station, m_dir.Dir(), nullptr, &m_box);
    window.InitDialog();
    ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
    if (enter) {
      QTest::keyClick(&window, Qt::Key_Return);
    } else {
      window.close();
    }
    ASSERT_TRUE(ProcessUntil(window, [&] { return window.Model().Ended(); })) << enter;
    EXPECT_FALSE(window.Model().Worker().IsRunning());
    window.Destroy();
  }
}

TEST_F(QuillmarkWindowTest, AboutBoxCarriesTheVersionAndTheNotice) {
  CAboutDialog about(nullptr);
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Lumicarve"));
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
            QStringLiteral("Lumicarve Version 2.65"));
  QPlainTextEdit* notice = about.findChild<QPlainTextEdit*>(QStringLiteral("aboutNotice"));
  EXPECT_TRUE(notice->isReadOnly());
  EXPECT_EQ(notice->toPlainText().count(QLatin1Char('\n')), 3);
  const CDialogUnits du(about.font());
  EXPECT_EQ(about.size(), QSize(du.X(300), du.Y(150)));
}

TEST_F(QuillmarkWindowTest, ColoursTheResultAndDrawsTheModel) {
  CQuillmarkWindow window(m_station, m_dir.Dir(), nullptr, &m_box);
  window.InitDialog();
  ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
  QPushButton* start = window.findChild<QPushButton*>(QStringLiteral("start"));
  ASSERT_TRUE(start->isEnabled());

  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("result"))->text(), QStringLiteral("PASS"));
  EXPECT_EQ(ResultColour(window), QColor(0, 200, 0));

  m_station.SetDownloadFailure(kCompareDataFail);
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("result"))->text(), QStringLiteral("FAIL"));
  EXPECT_EQ(ResultColour(window), QColor(85, 0, 0));
  EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("status"))->text(),
            QStringLiteral("Compare Data Fail!"));
  window.Destroy();
}

// Through the real modal loop: the box is a real QMessageBox closed by its OK button, and
// Escape ends the dialog by way of the worker's end.
TEST_F(QuillmarkWindowTest, RunsModallyWithRealBoxesAndEndsOnEscape) {
  std::filesystem::remove(m_dir.Path("fw.vxf"));
  CQuillmarkWindow window(m_station, m_dir.Dir());
  window.InitDialog();
  QStringList boxes;
  // Two hands: a timer's slot is not entered again while it runs, and a click that opens a
  // box runs until the box is closed.
  QTimer boxHand;
  boxHand.setInterval(5);
  QObject::connect(&boxHand, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes << box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  QTimer operatorHand;
  operatorHand.setInterval(5);
  int step = 0;
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    QPushButton* start = window.findChild<QPushButton*>(QStringLiteral("start"));
    if (QApplication::activeModalWidget() || !start->isEnabled()) return;
    if (step == 0 && boxes.size() == 1) {
      start->click();
      step = 1;
    } else if (step == 1 && boxes.size() == 2) {
      QTest::keyClick(&window, Qt::Key_Escape);
      step = 2;
    }
  });
  boxHand.start();
  operatorHand.start();
  CModalDeadline deadline;
  window.show();
  window.exec();
  window.Destroy();
  EXPECT_TRUE(window.Model().Ended());
  // No image at the listing, and none at Start.
  EXPECT_EQ(boxes, (QStringList{QStringLiteral("Cannot find any veltrix FW file"),
                                QStringLiteral("Cannot find any veltrix FW file")}));
}

// The README's picture shows a station as an operator has it: run with
// LUMICARVE_SCREENSHOT_STATION=/home/operator/station (a directory not there yet), the demo
// station is made there and kept, and SCREENSHOT_PATH of that run is docs/quillmark.png.
TEST_F(QuillmarkWindowTest, BurnsOnTheDemoStationAndShowsItsPass) {
  CTempDirectory station;
  const char* chosen = std::getenv("LUMICARVE_SCREENSHOT_STATION");
  const std::string dir = chosen && *chosen ? chosen : station.Dir();
  if (dir != station.Dir()) {
    ASSERT_FALSE(std::filesystem::exists(dir)) << dir << " exists";
  }
  std::string error;
  CQuillmarkStation burner(dir);
  CStationBackends backends;
  ASSERT_TRUE(OpenDemoStation(dir, backends, burner.Station().Cam(), error)) << error;
  {
    burner.Station().InitStation();
    CQuillmarkWindow window(burner, dir, backends.DialogMonitor(), &m_box);
    window.InitDialog();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("start")), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
    EXPECT_EQ(m_box.shown, std::vector<std::string>{"Download Pass!"});
    EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("currentSerialNumber"))->text(),
              QString::fromLatin1(kDemoFirstSerial));
    EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("status"))->text(),
              QStringLiteral("Download Succeed"));
    std::ifstream serials(dir + "/serial number.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(serials), {}), "LC-*****\r\nLC-00002\r\n");
    // The counters and the last units beside the bar: one PASS since the image and today.
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("counters"))->text(),
              QStringLiteral("Image P1 F0 T1\nToday P1 F0 T1"));
    const QString recent = window.findChild<QLabel*>(QStringLiteral("recentUnits"))->text();
    EXPECT_TRUE(recent.startsWith(QString::fromLatin1(kDemoFirstSerial) + " PASS "))
        << recent.toStdString();
    EXPECT_FALSE(recent.contains(QLatin1Char('\n'))) << recent.toStdString();

    // The picture of a PASS for the documentation; only with a font to draw the texts.
    if (!QFontInfo(window.font()).family().isEmpty()) {
      window.findChild<QPushButton*>(QStringLiteral("start"))->setFocus();
      QApplication::processEvents();
      QDir().mkpath(QFileInfo(QStringLiteral(SCREENSHOT_PATH)).path());
      EXPECT_TRUE(window.grab().save(QStringLiteral(SCREENSHOT_PATH)));
    }
    window.Destroy();
    burner.CloseDevice();
  }
  backends.Close();
  ConfigIni() = CIniFile();
}

// quillmark started from the menu on a station it cannot use: the reason comes in a box before
// it ends with 1, and nothing of the station is built.
TEST_F(QuillmarkWindowTest, AStationThatCannotBeUsedIsExplainedInABox) {
  const std::string missing = m_dir.Path("missing");
  SetProgramDirectoryForTest(missing);
  QString text;
  QTimer boxHand;
  boxHand.setInterval(5);
  QObject::connect(&boxHand, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  boxHand.start();
  CModalDeadline deadline;
  EXPECT_EQ(QuillmarkMain({}), 1);
  SetProgramDirectoryForTest("");
  SetErrorCode(0);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Quillmark cannot start: the station directory")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(missing))) << text.toStdString();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// PASS and FAIL read from two metres: the text keeps its colour, at least 48 pixels high, on
// a ground of its own that it stands out from by at least 4.5:1. The colours are those the
// label draws: its ground is the pixel at its corner, the text's colour must be drawn.
TEST_F(QuillmarkWindowTest, TheResultReadsFromTwoMetres) {
  CQuillmarkWindow window(m_station, m_dir.Dir(), nullptr, &m_box);
  window.InitDialog();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
  QLabel* result = window.findChild<QLabel*>(QStringLiteral("result"));
  QPushButton* start = window.findChild<QPushButton*>(QStringLiteral("start"));
  const QColor dialogGround = window.palette().color(QPalette::Window);

  struct Case {
    uint32_t failure;
    const char* text;
    QColor colour;
  };
  for (const Case& c :
       {Case{0, "PASS", QColor(0, 200, 0)}, Case{kCompareDataFail, "FAIL", QColor(85, 0, 0)}}) {
    SCOPED_TRACE(c.text);
    m_station.SetDownloadFailure(c.failure);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
    ASSERT_EQ(result->text(), QString::fromLatin1(c.text));
    QApplication::processEvents();

    EXPECT_GE(QFontInfo(result->font()).pixelSize(), 48);
    const QFontMetrics metrics(result->font());
    EXPECT_LE(metrics.horizontalAdvance(result->text()), result->width());
    EXPECT_LE(metrics.height(), result->height());

    const QImage image = result->grab().toImage();
    const QColor ground = image.pixelColor(1, 1);
    EXPECT_NE(ground, dialogGround) << "the result has no ground of its own";
    int textPixels = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) textPixels += image.pixelColor(x, y) == c.colour;
    EXPECT_GT(textPixels, 200) << "the text is not drawn in its colour";
    EXPECT_GE(Contrast(c.colour, ground), 4.5) << ground.name().toStdString();
  }
  window.Destroy();
}

// Nothing to minimise or maximise in a dialog of a fixed size; the close box stays.
TEST_F(QuillmarkWindowTest, FixedSizeWindowsHaveOnlyTheCloseBox) {
  CQuillmarkWindow window(m_station, m_dir.Dir(), nullptr, &m_box);
  CAboutDialog about(nullptr);
  for (QWidget* w : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&about)}) {
    SCOPED_TRACE(w->windowTitle().toStdString());
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
  }
}

// A box is wide enough for its title beside the title bar's icon and buttons.
TEST_F(QuillmarkWindowTest, MessageBoxesAreWideEnoughForTheirTitle) {
  CQuillmarkWindow window(m_station, m_dir.Dir());
  int width = 0;
  QString title;
  QTimer boxHand;
  boxHand.setInterval(5);
  QObject::connect(&boxHand, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      width = box->width();
      title = box->windowTitle();
      box->button(QMessageBox::Ok)->click();
    }
  });
  boxHand.start();
  CModalDeadline deadline;
  CQtMessageBox(&window).ShowMessage("Download Pass!");
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  EXPECT_EQ(title, QStringLiteral("Quillmark"));
  // Room for the title, an icon and three buttons of a title bar (about 32 pixels each).
  EXPECT_GE(width, QFontMetrics(titleFont).horizontalAdvance(title) + 4 * 32);
}

// Two cameras of one type have the same entry text, which the search after a reset compares;
// the port beside the list tells them apart, and the open list names each one's port.
TEST_F(QuillmarkWindowTest, ThePortBesideTheListTellsIdenticalCamerasApart) {
  const std::string entry = "VID_2E1A&PID_6366&REV_0100";
  m_station.SetCameras({{entry, "LC-00007", "/sys/x/1-1.1/1-1.1:1.0", "1-1.1"},
                        {entry, "LC-00008", "/sys/x/1-1.2/1-1.2:1.0", "1-1.2"}});
  CQuillmarkWindow window(m_station, m_dir.Dir(), nullptr, &m_box);
  window.InitDialog();
  ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
  QComboBox* cameras = window.findChild<QComboBox*>(QStringLiteral("cameras"));
  QLabel* port = window.findChild<QLabel*>(QStringLiteral("cameraPort"));
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(cameras->count(), 2);
  EXPECT_EQ(cameras->itemText(0), QString::fromStdString(entry));
  EXPECT_EQ(cameras->itemText(1), QString::fromStdString(entry));
  EXPECT_EQ(port->text(), QStringLiteral("Port 1-1.1"));
  EXPECT_LE(cameras->geometry().right(), port->geometry().left());
  EXPECT_EQ(cameras->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("Port 1-1.2"));
  // The open list is wide enough for the entry and its port.
  const QFontMetrics metrics(cameras->view()->font());
  EXPECT_GE(
      cameras->view()->sizeHintForColumn(0),
      metrics.horizontalAdvance(QString::fromStdString(entry) + QStringLiteral("Port 1-1.2")));

  cameras->activated(1);
  ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
  EXPECT_EQ(cameras->currentIndex(), 1);
  EXPECT_EQ(port->text(), QStringLiteral("Port 1-1.2"));
  EXPECT_EQ(cameras->currentText(), QString::fromStdString(entry));
  window.Destroy();
}

// Start is disabled while a burn runs and a click on it does nothing; Escape, the close box
// and Ctrl-C stop the burn, and the dialog closes once the worker has returned.
TEST_F(QuillmarkWindowTest, StartIsDisabledDuringABurnAndEscapeCloseOrCtrlCStopIt) {
  enum Way { kEscape, kCloseBox, kCtrlC };
  for (Way way : {kEscape, kCloseBox, kCtrlC}) {
    SCOPED_TRACE(way);
    CQuillmarkWindow window(m_station, m_dir.Dir(), nullptr, &m_box);
    window.InitDialog();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(ProcessUntil(window, [&] { return !window.Model().IsBusy(); }));
    QPushButton* start = window.findChild<QPushButton*>(QStringLiteral("start"));
    m_station.HoldDownload(true);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(m_station.WaitUntilDownloading());
    QApplication::processEvents();
    EXPECT_FALSE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(window.Model().GetStopRequest(), 0)
        << "a click on the disabled Start stopped the burn";

    std::unique_ptr<CInterruptCloses> interrupt;
    if (way == kEscape) {
      QTest::keyClick(&window, Qt::Key_Escape);
    } else if (way == kCloseBox) {
      window.close();
    } else {
      interrupt = std::make_unique<CInterruptCloses>(window);
      std::raise(SIGINT);
      ASSERT_TRUE(ProcessUntil(window, [&] { return window.Model().GetStopRequest() == 1; }));
    }
    EXPECT_EQ(window.Model().GetStopRequest(), 1);
    EXPECT_FALSE(window.Model().Ended());
    m_station.HoldDownload(false);
    ASSERT_TRUE(ProcessUntil(window, [&] { return window.Model().Ended(); }));
    EXPECT_TRUE(m_station.DownloadSawStop());
    EXPECT_FALSE(window.Model().Worker().IsRunning());
    window.Destroy();
  }
}

// Runs quillmark's dialog on the station at `dir` as an operator would: every box is read and
// closed, Start is pressed once when `burn`, and the dialog is closed once it is idle again
// (after the PASS box when burning). The boxes' texts; the exit code in `exitCode`.
QStringList RunSession(const std::string& dir, bool burn, int& exitCode) {
  SetProgramDirectoryForTest(dir);
  QStringList boxes;
  bool started = false;
  QTimer hand;
  hand.setInterval(5);
  QObject::connect(&hand, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes << box->text();
      box->button(QMessageBox::Ok)->click();
      return;
    }
    auto* window = dynamic_cast<CQuillmarkWindow*>(modal);
    if (!window || window->Model().IsBusy()) return;
    if (burn && !started) {
      started = true;
      window->findChild<QPushButton*>(QStringLiteral("start"))->click();
    } else if (!burn || boxes.contains(QStringLiteral("Download Pass!"))) {
      window->close();
    }
  });
  hand.start();
  CModalDeadline deadline;
  exitCode = QuillmarkMain({});
  SetProgramDirectoryForTest("");
  SetErrorCode(0);
  return boxes;
}

// The exit status of a whole session on the demo station, as the manual page gives it: every
// listing records its own status, so a session that burned a camera (PASS) ends with 1 as one
// that burned nothing does; a command line that does nothing ends with 0.
TEST_F(QuillmarkWindowTest, ANormalSessionEndsWithOne) {
  CTempDirectory station;
  std::string error;
  ASSERT_TRUE(PrepareDemoStation(station.Dir(), error)) << error;
  for (bool burn : {false, true}) {
    SCOPED_TRACE(burn ? "after a PASS" : "without a burn");
    int exitCode = -1;
    const QStringList boxes = RunSession(station.Dir(), burn, exitCode);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(boxes.contains(QStringLiteral("Download Pass!")), burn)
        << boxes.join('|').toStdString();
  }
  SetProgramDirectoryForTest(station.Dir());
  EXPECT_EQ(QuillmarkMain({"-s"}), 0);
  SetProgramDirectoryForTest("");
  SetErrorCode(0);
}

// A config.ini saved by Windows Notepad starts with a byte-order mark: it is read as if it were
// not there, and written back without it. A line that starts with another character that is
// not printable ASCII still ends the reading; the operator is told which file and which line,
// and the file stays as written.
TEST_F(QuillmarkWindowTest, ConfigIniProblemsAreShownAndAByteOrderMarkIsSkipped) {
  const std::string demo =
      "[Lumicarve Config]\r\nLib Type=0\r\n\r\n[Lumicarve Simulator]\r\nCameras=VTX7368/7372\r\n";
  struct Case {
    const char* name;
    std::string written;
    std::string after;  // config.ini after the session
    const char* note;   // what the box says of it; none when empty
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + demo, demo + "\r\n", ""},
      {"tab on line 6", demo + "\tWait Time=3000\r\n", demo + "\tWait Time=3000\r\n",
       ", line 6: the line starts with the character 9, which is not printable ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTempDirectory station;
    std::string error;
    ASSERT_TRUE(PrepareDemoStation(station.Dir(), error)) << error;
    station.Write("config.ini", c.written);
    int exitCode = -1;
    const QStringList boxes = RunSession(station.Dir(), false, exitCode);
    EXPECT_EQ(station.Read("config.ini"), c.after);
    QStringList notes;
    for (const QString& box : boxes)
      if (box.startsWith(QStringLiteral("config.ini"))) notes << box;
    if (*c.note == 0) {
      EXPECT_TRUE(notes.empty()) << notes.join('|').toStdString();
      // The simulated station of the file's second section was read: its camera is listed.
      EXPECT_FALSE(boxes.contains(QStringLiteral("Cannot find any veltrix FW file")));
    } else {
      ASSERT_EQ(notes.size(), 1) << boxes.join('|').toStdString();
      EXPECT_TRUE(notes[0].contains(QString::fromStdString(station.Path("config.ini"))))
          << notes[0].toStdString();
      EXPECT_TRUE(notes[0].contains(QString::fromLatin1(c.note))) << notes[0].toStdString();
    }
  }
}

}  // namespace
