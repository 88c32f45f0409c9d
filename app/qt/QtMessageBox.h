#pragma once

#include "app/MessageBox.h"

class QMessageBox;
class QWidget;

// Widens the box so that its title fits into its title bar beside the window's buttons.
void FitTitle(QMessageBox& box);

// The dialog's message boxes: modal, owned by the dialog, closed with OK.
class CQtMessageBox final : public IMessageBox {
 public:
  explicit CQtMessageBox(QWidget* parent) : m_parent(parent) {}
  void ShowMessage(const std::string& text) override;

 private:
  QWidget* m_parent;
};
