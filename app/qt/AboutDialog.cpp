/*
 * Builds a fixed-size dialog whose child widgets are placed in dialog units, so the layout scales
 * with the font. The constructor does all the work, taking both texts from CQuillmarkDlg.
 */
#include "app/qt/AboutDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "app/QuillmarkDlg.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/WindowStyle.h"

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Lumicarve"));
  setWindowFlags(kFixedDialogFlags);
  // The font is measured once, here: a later font change would not move or resize the widgets.
  const CDialogUnits du(font());
  setFixedSize(du.X(300), du.Y(150));

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  icon->setGeometry(du.Rect(11, 10, 21, 20));

  auto* version = new QLabel(QString::fromStdString(CQuillmarkDlg::AboutVersionText()), this);
  version->setObjectName(QStringLiteral("aboutVersion"));
  version->setProperty("controlId", 1000);
  version->setGeometry(du.Rect(42, 14, 200, 8));

  auto* notice = new QPlainTextEdit(this);
  notice->setObjectName(QStringLiteral("aboutNotice"));
  notice->setProperty("controlId", 1001);
  notice->setReadOnly(true);
  notice->setPlainText(QString::fromUtf8(CQuillmarkDlg::AboutNotice()).remove(QLatin1Char('\r')));
  notice->setGeometry(du.Rect(11, 36, 278, 84));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  // In units, the button ends at 239 + 50 = 289, level with the notice's 11 + 278.
  ok->setGeometry(du.Rect(239, 128, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
