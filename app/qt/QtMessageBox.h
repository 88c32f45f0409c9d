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
  // Two buttons, yes and no; no is the default, and Escape or the close box answers no.
  bool Ask(const std::string& text, const std::string& yes, const std::string& no) override;

 private:
  QWidget* m_parent;
};
