#pragma once

#include <string>

// Where the shell's message boxes go: the burner dialog shows them to the operator and
// waits for OK; tests record them.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};
