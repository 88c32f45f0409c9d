/*
 * Draws the burner dialog from the model's control state and hands the operator's actions back to
 * the model. BuildControls creates the widgets once and connects their signals; UpdateControls
 * then copies the state from Controls() into them. In the other direction the model reaches the
 * window through the view interface, to choose a file, end the dialog or have its messages pumped
 * on the window's thread. Enter, Escape and the close box all lead to the model's OnClose, so the
 * window does not close on its own account.
 */
#include "app/qt/QuillmarkWindow.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "app/qt/AboutDialog.h"
#include "app/qt/CameraPortDelegate.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/WindowStyle.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// With the default id of -1 the controlId property stays unset. The parent owns the label, so
// nothing here deletes it.
QLabel* AddLabel(QWidget* parent, const char* text, QRect rect, int id = -1) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(rect);
  if (id >= 0) label->setProperty("controlId", id);
  return label;
}

QLineEdit* AddReadOnlyEdit(QWidget* parent, const char* name, int id, QRect rect) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setProperty("controlId", id);
  edit->setReadOnly(true);
  edit->setGeometry(rect);
  return edit;
}

QPushButton* AddButton(QWidget* parent, const char* text, const char* name, int id, QRect rect) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty("controlId", id);
  // Enter is the dialog's OK command, not a press of the focused button.
  button->setAutoDefault(false);
  button->setGeometry(rect);
  return button;
}

// "Image P3 F1 T4" over "Today P5 F2 T7": PASS, FAIL and all.
QString CountersText(const CUnitCounts& sinceImage, const CUnitCounts& today) {
  const auto line = [](const char* span, const CUnitCounts& n) {
    return QStringLiteral("%1 P%2 F%3 T%4")
        .arg(QLatin1String(span))
        .arg(n.pass)
        .arg(n.fail)
        .arg(n.total);
  };
  return line("Image", sinceImage) + QLatin1Char('\n') + line("Today", today);
}

// The last units, newest first: "LC-00041 PASS 10:31" (the time to the minute).
QString RecentUnitsText(const std::vector<CRecentUnit>& units) {
  constexpr size_t kShown = 3;
  QStringList lines;
  for (size_t i = 0; i < units.size() && i < kShown; ++i) {
    const CRecentUnit& unit = units[i];
    // The three-string form of arg fills all markers in one pass, so a serial that itself contains
    // "%2" is shown as it is.
    lines << QStringLiteral("%1 %2 %3")
                 .arg(Text(unit.serial.empty() ? std::string("-") : unit.serial), Text(unit.result),
                      Text(unit.time.substr(0, 5)));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Members initialise in the order of their declaration: the directory is copied before the
// parameter is moved into the model, and m_qtBox exists before the model is given it. The control
// pointers come after the model, so its constructor must not call UpdateControls.
CQuillmarkWindow::CQuillmarkWindow(IVtxStation& station, std::string programDirectory,
                                   IDeviceMonitor* monitor, IMessageBox* messageBox)
    : m_programDirectory(programDirectory),
      m_qtBox(this),
      m_model(station, messageBox ? *messageBox : m_qtBox, *this, std::move(programDirectory),
              monitor) {
  setObjectName(QStringLiteral("Quillmark"));
  setWindowTitle(QStringLiteral("Quillmark"));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  // A fixed size: nothing to minimise or maximise, only the close box.
  setWindowFlags(kFixedDialogFlags);
  // The font is set before BuildControls, which derives its dialog units from font(); a later
  // change would leave every position measured for the old font.
  QFont dialogFont(QStringLiteral("MS Shell Dlg"), 8);
  setFont(dialogFont);
  BuildControls();
  auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(about, &QShortcut::activated, this, &CQuillmarkWindow::ShowAbout);
}

// RunQuillmarkDialog has already called Destroy by this point, so the model's OnDestroy must
// tolerate a second call.
CQuillmarkWindow::~CQuillmarkWindow() { Destroy(); }

void CQuillmarkWindow::BuildControls() {
  const CDialogUnits du(font());
  setFixedSize(du.X(347), du.Y(152));

  AddLabel(this, "FW Path", du.Rect(8, 12, 28, 8));
  m_firmwarePath = AddReadOnlyEdit(this, "firmwarePath", 1000, du.Rect(40, 9, 232, 14));
  m_browse = AddButton(this, "Browser", "browse", 1001, du.Rect(274, 9, 56, 14));
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setProperty("controlId", 1002);
  // The model's progress goes in unscaled, so it must be a percentage; QProgressBar ignores a
  // value outside its range.
  m_progress->setRange(0, 100);
  m_progress->setTextVisible(false);
  m_progress->setGeometry(du.Rect(38, 81, 232, 17));
  m_start = AddButton(this, "Start", "start", 1003, du.Rect(274, 25, 56, 14));
  AddLabel(this, "Current SN", du.Rect(0, 28, 36, 8));
  m_currentSerial = AddReadOnlyEdit(this, "currentSerialNumber", 1004, du.Rect(40, 25, 232, 14));
  AddLabel(this, "Status", du.Rect(14, 67, 22, 8));
  m_status = AddReadOnlyEdit(this, "status", 1006, du.Rect(38, 63, 232, 14));

  // PASS and FAIL must be read from across the line: a band the width of the dialog, on a
  // tinted ground, in letters far larger than the rest.
  m_result = new QLabel(QStringLiteral("N/A"), this);
  m_result->setObjectName(QStringLiteral("result"));
  m_result->setProperty("controlId", 1016);
  m_result->setAlignment(Qt::AlignCenter);
  // Without this a label paints no ground, and the Window colour that UpdateControls sets would
  // not show.
  m_result->setAutoFillBackground(true);
  QFont resultFont = font();
  resultFont.setPixelSize(kResultPixelSize);
  resultFont.setBold(true);
  m_result->setFont(resultFont);
  m_result->setGeometry(du.Rect(8, 102, 331, 44));

  m_cameras = new QComboBox(this);
  m_cameras->setObjectName(QStringLiteral("cameras"));
  m_cameras->setProperty("controlId", 1050);
  m_cameras->setGeometry(du.Rect(40, 42, 122, 12));
  // Two cameras of one type have the same entry: the open list names each one's port.
  m_cameras->setItemDelegate(new CCameraPortDelegate(m_cameras));
  AddLabel(this, "Camera IC:", du.Rect(0, 43, 40, 12), 1143);
  m_cameraPort = AddLabel(this, "", du.Rect(166, 44, 106, 10));
  m_cameraPort->setObjectName(QStringLiteral("cameraPort"));

  // The production counters and the last units, in the free corner beside Status and the bar.
  QFont small = font();
  // Relies on the constructor giving the font in points: 8 becomes 6.8. A font sized in pixels
  // would report -1 here.
  small.setPointSizeF(font().pointSizeF() * 0.85);
  m_counters = AddLabel(this, "", du.Rect(274, 42, 65, 18));
  m_counters->setObjectName(QStringLiteral("counters"));
  m_counters->setFont(small);
  m_recentUnits = AddLabel(this, "", du.Rect(274, 61, 65, 37));
  m_recentUnits->setObjectName(QStringLiteral("recentUnits"));
  m_recentUnits->setFont(small);
  m_recentUnits->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  connect(m_browse, &QPushButton::clicked, this, [this] { m_model.OnBrowse(); });
  connect(m_start, &QPushButton::clicked, this, [this] { m_model.OnStart(); });
  // The activated signal comes only from the operator's choice, not from setCurrentIndex, so
  // UpdateControls can move the selection without calling back into the model.
  connect(m_cameras, &QComboBox::activated, this,
          [this](int index) { m_model.OnCameraSelected(index); });
}

// The model sets its state first; the redraw then follows whether or not the model asked for one
// itself.
void CQuillmarkWindow::InitDialog() {
  m_model.OnInitDialog();
  UpdateControls();
}

void CQuillmarkWindow::Destroy() { m_model.OnDestroy(); }

// Copies everything instead of tracking what changed. It touches widgets, so it must run on the
// window's thread.
void CQuillmarkWindow::UpdateControls() {
  const CQuillmarkControls& c = m_model.Controls();
  setWindowTitle(Text(c.title));
  m_firmwarePath->setText(Text(c.firmwarePath));
  m_currentSerial->setText(Text(c.currentSerialNumber));
  m_status->setText(Text(c.statusText));
  m_result->setText(Text(c.resultText));
  // Both colour roles are set on each pass, with the dialog's own colours as the fallback, so the
  // look of an earlier PASS or FAIL does not stay behind on a text that has none.
  QPalette palette = m_result->palette();
  const std::optional<CResultColour> colour = CQuillmarkDlg::ResultColour(c.resultText);
  palette.setColor(QPalette::WindowText, colour ? QColor(colour->red, colour->green, colour->blue)
                                                : this->palette().color(QPalette::WindowText));
  const QColor ground = ResultBackground(c.resultText);
  palette.setColor(QPalette::Window,
                   ground.isValid() ? ground : this->palette().color(QPalette::Window).darker(108));
  m_result->setPalette(palette);
  m_progress->setValue(c.progress);
  m_browse->setEnabled(c.browseEnabled);
  m_start->setEnabled(c.startEnabled);
  m_cameras->setEnabled(c.camerasEnabled);

  QStringList entries;
  for (const std::string& entry : c.cameras) entries << Text(entry);
  QStringList shown;
  for (int i = 0; i < m_cameras->count(); ++i) shown << m_cameras->itemText(i);
  // Lasts to the end of the function and keeps the rebuild and the selection below from sending
  // currentIndexChanged.
  const QSignalBlocker blocker(m_cameras);
  // Unchanged entries stay in place, so an ordinary redraw does not empty the box under an
  // operator who has its list open.
  if (shown != entries) {
    m_cameras->clear();
    m_cameras->addItems(entries);
  }
  // Ports are set outside the rebuild because a port can change while the entries stay equal. With
  // three entries and two ports, the item at index 2 gets an empty port, which also clears an old
  // one.
  for (int i = 0; i < m_cameras->count(); ++i) {
    const size_t at = size_t(i);
    SetCameraPort(*m_cameras, i, at < c.cameraPorts.size() ? Text(c.cameraPorts[at]) : QString());
  }
  // Asked for after the ports are set, so that the delegate can take them into account in its size
  // hint.
  m_cameras->view()->setMinimumWidth(m_cameras->view()->sizeHintForColumn(0));
  // Follows the rebuild, since clear drops the current index. A selectedCamera of -1 shows no
  // entry.
  m_cameras->setCurrentIndex(c.selectedCamera);
  m_cameraPort->setText(CameraPortText(*m_cameras, c.selectedCamera));
  m_counters->setText(CountersText(c.sinceImage, c.today));
  m_recentUnits->setText(RecentUnitsText(c.recentUnits));
}

// Blocks in a modal dialog that opens at the program directory. Cancelling gives an empty path,
// which becomes nullopt.
std::optional<std::string> CQuillmarkWindow::ChooseFirmwareFile() {
  const QString path = QFileDialog::getOpenFileName(
      this, QString(), QString::fromStdString(m_programDirectory),
      QString::fromLatin1(kFirmwareFilter), nullptr, QFileDialog::ReadOnly);
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

// Goes straight to QDialog's done, which makes exec return; accept or reject would lead back into
// OnClose.
void CQuillmarkWindow::EndDialog() { QDialog::done(0); }

// Can be called from another thread: the call is queued and PumpMessages runs later in the
// window's event loop. It is queued even from the window's own thread, so the pump never starts
// inside the caller.
void CQuillmarkWindow::MessagesWaiting() {
  QMetaObject::invokeMethod(
      this, [this] { m_model.PumpMessages(); }, Qt::QueuedConnection);
}

void CQuillmarkWindow::ShowAbout() {
  CAboutDialog about(this);
  about.exec();
}

// QDialog's version would close the window at once; here the model ends it through EndDialog.
void CQuillmarkWindow::accept() { m_model.OnClose(); }

// Escape arrives here through QDialog's key handling.
void CQuillmarkWindow::reject() { m_model.OnClose(); }

// Until the model has ended, the close box is only a request: the event is refused and passed on
// to the model. Afterwards it is let through.
void CQuillmarkWindow::closeEvent(QCloseEvent* event) {
  if (m_model.Ended()) {
    event->accept();
    return;
  }
  event->ignore();
  m_model.OnClose();
}

// Enter is the dialog's OK command even with no default button: it closes the dialog.
void CQuillmarkWindow::keyPressEvent(QKeyEvent* event) {
  // Key_Enter is the one on the keypad. Other keys go on to QDialog, which needs them for Escape
  // and Tab.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CQuillmarkWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("&About Lumicarve..."), this, &CQuillmarkWindow::ShowAbout);
  menu.exec(event->globalPos());
}
