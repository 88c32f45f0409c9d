/*
 * Shows messages and questions in modal boxes built on the stack. Each is widened by FitTitle,
 * then run with exec, which holds the caller until the operator answers, so both methods belong on
 * the GUI thread.
 */
#include "app/qt/QtMessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QString>

void FitTitle(QMessageBox& box) {
  // The title bar also holds the window's icon and its buttons.
  constexpr int kTitleBarRoom = 160;
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  // A title measuring 200 pixels gives a spacer of 360. It has no height and spans every column of
  // a new last row.
  const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
  // The box sets its own size from its layout: a spacer across the layout widens it.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void CQtMessageBox::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quillmark"), QString::fromStdString(text),
                  QMessageBox::Ok, m_parent);
  FitTitle(box);
  box.exec();
}

bool CQtMessageBox::Ask(const std::string& text, const std::string& yes, const std::string& no) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Quillmark"), QString::fromStdString(text),
                  QMessageBox::NoButton, m_parent);
  QPushButton* goAhead = box.addButton(QString::fromStdString(yes), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QString::fromStdString(no), QMessageBox::RejectRole);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  FitTitle(box);
  box.exec();
  // Escape and the close box count as a click on cancel, so only the yes button gives true.
  return box.clickedButton() == goAhead;
}
