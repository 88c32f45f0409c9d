#pragma once

#include <string>

// Where the shell's message boxes go: the burner dialog shows them to the operator and
// waits for OK; tests record them.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // A question with two answers, the first of which goes ahead: true when the operator chose
  // yes. A box that cannot ask shows the text and answers no, which changes nothing.
  virtual bool Ask(const std::string& text, const std::string& /*yes*/, const std::string& /*no*/) {
    ShowMessage(text);
    return false;
  }
};
