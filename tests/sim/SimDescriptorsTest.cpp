/*
 * Checks the USB descriptors that the simulated controller serves to a host. A test builds a
 * controller and device with Make, fetches descriptors through Get as standard control reads, and
 * compares the raw bytes or, for a configuration, the summary that Parse makes of them. Make has
 * to run before Get, because the fixture starts with both pointers empty, and a second Make in one
 * test replaces the controller and its device with a new pair.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/controller/SimController.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimUsbDevice.h"
#include "sim/controller/SimVendorCommand.h"

namespace {

// The -1 defaults stand for a descriptor the walk never met, so a test can tell an absent unit or
// protocol from one numbered 0.
struct CParsedFunction {
  bool iad = false;
  int iadFirst = -1, iadCount = 0;
  int videoInterfaces = 0;  // class-14 interface descriptors, alternate settings included
  int vcProtocol = -1;
  uint16_t bcdUvc = 0;
  int unitId = -1;
  std::vector<uint8_t> unitControls;
  int unitNumControls = 0;
  bool bulkEndpoint = false;
  int vendorUnitId = -1;  // the first generation's unit descriptor
  // The offset where the walk stopped. It equals the buffer size when the length bytes add up
  // exactly, which the tests use as a consistency check.
  size_t walked = 0;
};

// Walks a configuration descriptor the way the host's probe does and records what it finds.
CParsedFunction Parse(const std::vector<uint8_t>& d) {
  CParsedFunction f;
  size_t i = 0;
  bool inVc = false;
  // Length and type need two bytes. A length below 2 ends the walk, since a length of 0 would
  // never move i forward.
  while (i + 2 <= d.size() && d[i] >= 2) {
    const uint8_t* p = &d[i];
    if (p[1] == 0x0B) {
      // Class 14 with subclass 3 is the video interface collection, the grouping that ties control
      // and streaming interfaces into one function.
      f.iad = p[4] == 14 && p[5] == 3;
      f.iadFirst = p[2];
      f.iadCount = p[3];
    } else if (p[1] == 0x04) {
      // Type 0x24 is used under control and streaming interfaces alike, and its subtypes mean
      // different things there. The flag follows the latest interface descriptor, so the branches
      // below read control-interface subtypes alone.
      inVc = p[5] == 14 && p[6] == 1;
      if (p[5] == 14) ++f.videoInterfaces;
      if (inVc) f.vcProtocol = p[7];
    } else if (p[1] == 0x24 && inVc && p[2] == 0x01) {
      f.bcdUvc = uint16_t(p[3] | p[4] << 8);
    } else if (p[1] == 0x24 && inVc && p[2] == 0x06 &&
               std::memcmp(p + 4, kCommandUnitGuid, 16) == 0) {
      f.unitId = p[3];
      f.unitNumControls = p[20];
      // The list of source pins has variable length, so the control size sits after it. With one
      // input pin, p[21] is 1, the size byte is at 23 and the control bitmap starts at 24.
      size_t sizeAt = 22 + p[21];
      f.unitControls.assign(p + sizeAt + 1, p + sizeAt + 1 + p[sizeAt]);
    } else if (p[1] == 0x24 && inVc && (p[2] == 0x08 || p[2] == 0x09) &&
               (p[4] | p[5] << 8) == kControllerVendorId) {
      // This unit is recognised by the vendor id in bytes 4 and 5, low byte first, and not by a
      // GUID.
      f.vendorUnitId = p[3];
    } else if (p[1] == 0x05 && (p[3] & 3) == 2) {
      // The low two attribute bits give the transfer type, and 2 is bulk. The test does not depend
      // on inVc, so streaming endpoints count too.
      f.bulkEndpoint = true;
    }
    i += p[0];
  }
  f.walked = i;
  return f;
}

class SimDescriptors : public ::testing::Test {
 protected:
  void Make(CSimControllerConfig config = {}) {
    controller =
        std::make_unique<CSimController>(nullptr, std::make_unique<CSimSpiFlash>(nullptr), config);
    device = std::make_unique<CSimUsbDevice>(*controller);
  }
  std::vector<uint8_t> Get(uint8_t type, uint8_t index, uint16_t language, uint16_t length,
                           uint32_t* error = nullptr) {
    std::vector<uint8_t> buf(length);
    // 0x80 with request 6 is a standard GET_DESCRIPTOR read. The type goes in the high byte of
    // wValue and the index in the low byte, so Get(2, 0, ...) sends 0x0200.
    auto r = device->ControlTransfer(0x80, 6, uint16_t(type << 8 | index), language, buf.data(),
                                     length, 5000);
    if (error) *error = r.error;
    // Cut to what arrived, so asking for 1024 bytes gives the real descriptor length, and a
    // request that moved no data gives an empty vector.
    buf.resize(r.transferred);
    return buf;
  }
  // Declared before the device built on it, so that it is destroyed after that device.
  std::unique_ptr<CSimController> controller;
  std::unique_ptr<CSimUsbDevice> device;
};

TEST_F(SimDescriptors, DeviceAndConfigurationDescribeOneVideoFunctionWithTheCommandUnit) {
  Make();
  auto dev = Get(1, 0, 0, 18);
  ASSERT_EQ(dev.size(), 18u);
  // Class 0xEF, subclass 2, protocol 1 tells the host to expect interface association descriptors.
  EXPECT_EQ(dev[4], 0xEF);
  EXPECT_EQ(dev[5], 0x02);
  EXPECT_EQ(dev[6], 0x01);
  EXPECT_EQ(dev[8] | dev[9] << 8, kControllerVendorId);

  // The host reads the first 9 bytes, then the whole descriptor by its total length.
  auto head = Get(2, 0, 0, 9);
  ASSERT_EQ(head.size(), 9u);
  uint16_t total = uint16_t(head[2] | head[3] << 8);
  auto config = Get(2, 0, 0, total);
  ASSERT_EQ(config.size(), total);

  CParsedFunction f = Parse(config);
  EXPECT_EQ(f.walked, total) << "descriptor lengths must add up to wTotalLength";
  EXPECT_TRUE(f.iad);
  EXPECT_EQ(f.iadFirst, kSimVideoControlInterface);
  // Alternate settings are counted as well, so the number may exceed the interface count of the
  // association.
  EXPECT_GE(f.videoInterfaces, f.iadCount);
  EXPECT_EQ(f.bcdUvc, 0x0100);
  EXPECT_EQ(f.vcProtocol, 0);
  EXPECT_EQ(f.unitId, 4);
  EXPECT_GT(f.unitNumControls, 1);
  ASSERT_GE(f.unitControls.size(), 2u);
  // Control n is bit n - 1 of the bitmap, so 10 and 11 are bits 9 and 10, which are bits 1 and 2
  // of the second byte: 0x02 | 0x04 = 0x06.
  EXPECT_EQ(f.unitControls[1] & 0x06, 0x06) << "controls 10 and 11";
  EXPECT_FALSE(f.bulkEndpoint);
}

TEST_F(SimDescriptors, ConfigurationFollowsTheDescriptorSettings) {
  CSimControllerConfig config;
  config.descriptors.bcdUvc = 0x0150;
  config.descriptors.extensionUnitId = 9;
  config.descriptors.extensionUnitNumControls = 1;
  config.descriptors.extensionUnitControls = {0x00, 0x02};
  config.descriptors.bulkStreaming = true;
  Make(config);
  CParsedFunction f = Parse(Get(2, 0, 0, 1024));
  EXPECT_EQ(f.bcdUvc, 0x0150);
  EXPECT_EQ(f.vcProtocol, 1) << "a UVC 1.5 control interface has protocol 1";
  EXPECT_EQ(f.unitId, 9);
  EXPECT_EQ(f.unitNumControls, 1);
  EXPECT_EQ(f.unitControls, (std::vector<uint8_t>{0x00, 0x02}));
  EXPECT_TRUE(f.bulkEndpoint);
  EXPECT_EQ(f.vendorUnitId, -1);

  CSimControllerConfig first;
  first.descriptors.firstGenerationUnit = true;
  Make(first);
  auto d = Get(2, 0, 0, 1024);
  f = Parse(d);
  EXPECT_EQ(f.walked, d.size());
  EXPECT_EQ(f.vendorUnitId, 4);
  EXPECT_EQ(f.unitId, -1) << "no command extension unit";
}

TEST_F(SimDescriptors, StringsInEnglishOnly) {
  CSimControllerConfig config;
  config.descriptors.identity.manufacturer =
      "SN\xE9"
      "0042";  // kept as 8-bit bytes
  config.descriptors.identity.serialNumber = "";
  Make(config);
  // String index 0 returns the language list: length 4, type 3, then 0x0409 (US English) with its
  // low byte first.
  EXPECT_EQ(Get(3, 0, 0, 255), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));

  auto dev = Get(1, 0, 0, 18);
  EXPECT_EQ(dev[16], 0) << "no serial-number string";
  auto s = Get(3, dev[14], 0x0409, 255);
  // A two-byte header and seven characters of two bytes: S, N, 0xE9, 0, 0, 4, 2.
  ASSERT_EQ(s.size(), 2u + 2 * 7);
  std::string text;
  for (size_t i = 2; i < s.size(); i += 2) {
    // Every 8-bit character becomes a 16-bit unit with a zero high byte, so 0xE9 is sent as E9 00.
    EXPECT_EQ(s[i + 1], 0);
    text += char(s[i]);
  }
  EXPECT_EQ(text,
            "SN\xE9"
            "0042");

  uint32_t error = 0;
  EXPECT_TRUE(Get(3, dev[14], 0x0407, 255, &error).empty());
  EXPECT_EQ(error, kSysGenFailure);
  EXPECT_TRUE(Get(3, 3, 0x0409, 255, &error).empty());
  EXPECT_EQ(error, kSysGenFailure);
}

}  // namespace
