#pragma once

#include <optional>
#include <string>

// What the burner dialog needs of its window. The model holds every state and reaction;
// the window draws the model's controls and forwards the operator's actions.
class IQuillmarkView {
 public:
  virtual ~IQuillmarkView() = default;
  // Redraw every control from the model.
  virtual void UpdateControls() = 0;
  // The file-open dialog ("Firmware(*.vxf)"); the chosen file's full path, or nothing.
  virtual std::optional<std::string> ChooseFirmwareFile() = 0;
  // Closes the window; the model's run is over.
  virtual void EndDialog() = 0;
  // Called from any thread when messages wait: the window runs the model's PumpMessages on
  // its own thread soon after.
  virtual void MessagesWaiting() = 0;
};
