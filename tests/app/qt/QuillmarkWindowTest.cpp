// The dialog's window on Qt's offscreen platform: the controls of the dialog resource, the
// colours of the result, the modal boxes, and a whole burn on the demo station.
#include "app/qt/QuillmarkWindow.h"

#include <gtest/gtest.h>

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
#include <memory>

#include "DialogHarness.h"
#include "FakeVtxStation.h"
#include "app/DemoStation.h"
#include "app/QuillmarkStation.h"
#include "app/StationBackends.h"
#include "app/qt/AboutDialog.h"
#include "app/qt/DialogUnits.h"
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
  EXPECT_EQ(window.size(), QSize(du.X(347), du.Y(109)));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillmark 2.65"));

  const ControlCase controls[] = {
      {"firmwarePath", 1000, {40, 9, 232, 14}, nullptr},
      {"browse", 1001, {274, 9, 56, 14}, "Browser"},
      {"progress", 1002, {38, 81, 232, 17}, nullptr},
      {"start", 1003, {274, 25, 56, 14}, "Start"},
      {"currentSerialNumber", 1004, {40, 25, 232, 14}, nullptr},
      {"status", 1006, {38, 63, 232, 14}, nullptr},
      {"result", 1016, {272, 67, 59, 29}, "N/A"},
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
  EXPECT_EQ(result->font().pixelSize(), 32);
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

TEST_F(QuillmarkWindowTest, BurnsOnTheDemoStationAndShowsItsPass) {
  CTempDirectory station;
  std::string error;
  CStationBackends backends;
  ASSERT_TRUE(OpenDemoStation(station, backends, error)) << error;
  {
    CQuillmarkStation burner(station.Dir());
    burner.Station().InitStation();
    CQuillmarkWindow window(burner, station.Dir(), backends.DialogMonitor(), &m_box);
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
    EXPECT_EQ(station.Read("serial number.txt"), "LC-*****\r\nLC-00002\r\n");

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

// quillmark started from the menu on a station it cannot use: the reason comes in a box, and
// nothing of the station is built.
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
  CQuillmarkApp app({});
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitInstance(), 1);
  SetProgramDirectoryForTest("");
  SetErrorCode(0);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Quillmark cannot start: the station directory")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(missing))) << text.toStdString();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
