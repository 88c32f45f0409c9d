// What a camera's USB descriptors say, over arbitrary bytes: the extension-unit searches, the
// video-function checks, the string read and the capability probe, which also takes the
// camera's answers to its status and qualification requests. The input is the interface
// number, the device descriptor (18 bytes), the length of the configuration, the
// configuration, and the bytes every other request is answered with, in turn.

#include <cstring>
#include <string>

#include "platform/SystemError.h"
#include "platform/UsbDevice.h"
#include "sim/controller/SimDescriptors.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"
#include "transport/CamDevRecord.h"
#include "transport/CamUsbRequests.h"
#include "transport/CapabilityProbe.h"
#include "transport/ExtUnitSearch.h"

namespace {

// A camera whose every answer comes from the input.
class CFuzzUsbDevice final : public IUsbDevice {
 public:
  CFuzzUsbDevice(std::span<const uint8_t> device, std::span<const uint8_t> config,
                 std::span<const uint8_t> answers)
      : m_device(device), m_config(config), m_answers(answers) {}

  TransferResult ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t,
                                 uint8_t* data, uint16_t length, uint32_t) override {
    if (++m_transfers > 4096) return {kSysGenFailure, 0};
    if (!(bmRequestType & 0x80)) return {0, length};
    std::span<const uint8_t> from;
    if ((bmRequestType & 0x60) == 0 && bRequest == 6 && (wValue >> 8) == 1) {
      from = m_device;
    } else if ((bmRequestType & 0x60) == 0 && bRequest == 6 && (wValue >> 8) == 2) {
      from = m_config;
    } else {
      if (m_answers.empty()) return {kSysGenFailure, 0};
      // A short answer, a failed one or a full one, as the next answer byte says.
      const uint8_t how = m_answers[m_next++ % m_answers.size()];
      if (how == 0xEE) return {kSysGenFailure, 0};
      for (uint16_t i = 0; i < length; ++i) data[i] = m_answers[m_next++ % m_answers.size()];
      return {0, how == 0xE5 ? uint32_t(length / 2) : length};
    }
    const uint32_t n = std::min<uint32_t>(length, uint32_t(from.size()));
    if (n) std::memcpy(data, from.data(), n);
    return {0, n};
  }
  uint32_t ClaimInterface(uint8_t) override { return 0; }
  void ReleaseInterface(uint8_t) override {}

 private:
  std::span<const uint8_t> m_device, m_config, m_answers;
  size_t m_next = 0;
  uint32_t m_transfers = 0;
};

}  // namespace

int FuzzUsbDescriptors(const uint8_t* data, size_t size) {
  CFuzzInput in(data, size);
  const uint8_t interfaceNumber = in.Byte() & 3;
  const std::span<const uint8_t> device = in.Take(18);
  const std::span<const uint8_t> config = in.Take(in.Word());
  const std::span<const uint8_t> answers = in.Rest();

  int ir = -1;
  const int unit = FindExtensionUnit(config, &ir, interfaceNumber);
  FuzzCheck(unit >= -1 && unit <= 255);
  FuzzCheck(unit < 0 || ir == 0 || ir == 1);
  const int byVendor = FindExtensionUnitByVendor(config);
  FuzzCheck(byVendor >= -1 && byVendor <= 255);
  const std::vector<uint8_t> deviceBytes(device.begin(), device.end());
  const std::vector<uint8_t> configBytes(config.begin(), config.end());
  IsUvcFunction(deviceBytes, configBytes);
  HasBulkEndpoint(configBytes);

  CFuzzUsbDevice usb(device, config, answers);
  std::string text;
  CamReadString(usb, 1, 0x0409, text);

  CCamDevRecord record;
  record.interfaceNumber = interfaceNumber;
  record.usb = std::make_unique<CFuzzUsbDevice>(device, config, answers);
  record.interfaceClaimed = true;
  CCapabilityRecord caps;
  if (ProbeUsbPaths(record, nullptr, caps)) {
    FuzzCheck(caps.configDescriptor.size() <= 0xFFFF);
    FuzzCheck(caps.extUnitId >= -1 && caps.extUnitId <= 255);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> UsbDescriptorSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto add = [&](const CSimDescriptorConfig& c, std::vector<uint8_t> answers) {
    const std::vector<uint8_t> device = SimDeviceDescriptor(c);
    const std::vector<uint8_t> config = SimConfigurationDescriptor(c);
    std::vector<uint8_t> seed = {kSimVideoControlInterface};
    seed.insert(seed.end(), device.begin(), device.end());
    seed.push_back(uint8_t(config.size() >> 8));
    seed.push_back(uint8_t(config.size()));
    seed.insert(seed.end(), config.begin(), config.end());
    seed.insert(seed.end(), answers.begin(), answers.end());
    seeds.push_back(std::move(seed));
  };
  CSimDescriptorConfig plain;
  add(plain, {0x00, 0x08, 0x00});
  CSimDescriptorConfig uvc15 = plain;
  uvc15.bcdUvc = 0x0150;
  uvc15.bulkStreaming = true;
  add(uvc15, {0xEE, 0x01});
  CSimDescriptorConfig firstGeneration = plain;
  firstGeneration.firstGenerationUnit = true;
  add(firstGeneration, {0xE5});
  return seeds;
}
