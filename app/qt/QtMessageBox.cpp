#include "app/qt/QtMessageBox.h"

#include <QMessageBox>
#include <QString>

void CQtMessageBox::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quillmark"), QString::fromStdString(text),
                  QMessageBox::Ok, m_parent);
  box.exec();
}
