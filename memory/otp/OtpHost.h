#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IOtpCommands;

// What the OTP programming needs of its memory handler beyond the shared flow context: the
// OTP commands of the open camera, the image record's copy buffer (the section being written,
// against which the write is verified) and the operator's message box.
class IOtpHost {
 public:
  virtual ~IOtpHost() = default;
  virtual IOtpCommands& OtpCommands() = 0;
  virtual std::vector<uint8_t>& CopyBuffer() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};
