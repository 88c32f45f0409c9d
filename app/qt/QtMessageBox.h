#pragma once

#include "app/MessageBox.h"

class QWidget;

// The dialog's message boxes: modal, owned by the dialog, closed with OK.
class CQtMessageBox final : public IMessageBox {
 public:
  explicit CQtMessageBox(QWidget* parent) : m_parent(parent) {}
  void ShowMessage(const std::string& text) override;

 private:
  QWidget* m_parent;
};
