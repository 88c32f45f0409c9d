/*
 * Works out the USB identity a camera presents from the configuration area of its stored image,
 * keeping the base value for what the area lacks. The controller calls it through its boot hook
 * each time it boots vendor code, so a newly written image shows after the next such boot.
 */
#include "sim/controller/SimBootIdentity.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/FirmwareImage.h"
#include "sim/controller/SimCodeStorage.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimOtp.h"

std::optional<CSimUsbIdentity> SimIdentityFromStoredImage(const ISimCodeStorage& storage,
                                                          uint32_t configAddress,
                                                          const CSimUsbIdentity& base) {
  std::vector<uint8_t> bytes(storage.Size());
  storage.Peek(0, bytes);
  // An OTP's code runs with the configuration block its tables name, not the bytes at 0;
  // the block is an area of its own.
  if (const auto* otp = dynamic_cast<const CSimOtp*>(&storage)) {
    auto block = otp->BootBlock(CSimOtp::kConfigFlag);
    if (!block) return std::nullopt;
    bytes = block->bytes;
    configAddress = 0;
  }
  CImageRecord record;
  CImageContext context;
  context.layout.configAddress = configAddress;
  if (!LocateConfigArea(record, context, bytes)) return std::nullopt;

  CSimUsbIdentity identity = base;
  unsigned vid = 0, pid = 0;
  // Both numbers must parse or neither is taken: "VID_1234&PID_ABCD" gives 0x1234 and 0xABCD,
  // while a text without the PID part keeps both base values.
  if (std::sscanf(record.vidPidText.c_str(), "VID_%4X&PID_%4X", &vid, &pid) == 2) {
    identity.vendorId = uint16_t(vid);
    identity.productId = uint16_t(pid);
  }
  if (!record.revText.empty()) {
    identity.bcdDevice = uint16_t(std::strtoul(record.revText.c_str(), nullptr, 16));
  }
  if (!record.string1.empty()) identity.manufacturer = record.string1;
  if (!record.string3.empty()) identity.serialNumber = record.string3;
  return identity;
}

void SimPresentStoredIdentity(CSimController& controller) {
  const uint32_t configAddress = controller.Config().family->configAddress;
  const CSimUsbIdentity base = controller.Config().descriptors.identity;
  // The address and base are captured by value, so the hook does not refer back to the controller.
  controller.SetBootIdentity([configAddress, base](const ISimCodeStorage& storage) {
    return SimIdentityFromStoredImage(storage, configAddress, base);
  });
}
