#pragma once

#include <cstdint>
#include <span>

// The vendor commands the OTP programming sends to the open camera, each answering true when
// the camera carried it out.
class IOtpCommands {
 public:
  static constexpr size_t kFailureListSize = 19;

  virtual ~IOtpCommands() = default;
  // `writeParameter` goes in bytes 6-7 of the command: the failures the controller may absorb.
  virtual bool OTP_Write(uint32_t addr, std::span<const uint8_t> in, uint16_t writeParameter) = 0;
  virtual bool OTP_Read(uint32_t addr, std::span<uint8_t> out) = 0;
  // The bytes of the last write that did not take: count, then up to nine addresses.
  virtual bool OTP_ReadProgramFailAdr(std::span<uint8_t, kFailureListSize> out) = 0;
  virtual bool ReadMem(uint32_t addr, std::span<uint8_t> out) = 0;
  // Asks the camera for data blocks of `size` bytes; false when it keeps another size (and
  // where the commands cannot change it: the OTP commands then move 8 bytes a block).
  virtual bool ChangeDataControlSize(uint16_t /*size*/) { return false; }
};

class CKvCam;

// The OTP commands through the entry points of a camera session, on its current camera.
class CKvCamOtpCommands final : public IOtpCommands {
 public:
  explicit CKvCamOtpCommands(CKvCam& cam, uint32_t flags = 0) : m_cam(cam), m_flags(flags) {}
  void SetFlags(uint32_t flags) { m_flags = flags; }

  bool OTP_Write(uint32_t addr, std::span<const uint8_t> in, uint16_t writeParameter) override;
  bool OTP_Read(uint32_t addr, std::span<uint8_t> out) override;
  bool OTP_ReadProgramFailAdr(std::span<uint8_t, kFailureListSize> out) override;
  bool ReadMem(uint32_t addr, std::span<uint8_t> out) override;
  bool ChangeDataControlSize(uint16_t size) override;

 private:
  CKvCam& m_cam;
  uint32_t m_flags;
};
