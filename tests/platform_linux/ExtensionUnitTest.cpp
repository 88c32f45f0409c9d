#include <gtest/gtest.h>

#include <vector>

#include "platform/DeviceEnumerator.h"
#include "platform/SystemError.h"
#include "tests/platform_linux/EmulatedKernelTest.h"
#include "tests/platform_linux/ScriptedCamera.h"

using ExtensionUnitTest = CEmulatedKernelTest;

TEST_F(ExtensionUnitTest, QueriesTheUnitThroughTheVideoNode) {
  CScriptedCamera camera;
  camera.SetDataControlLength(32);
  Testbed().AddRootHub(1, "480");
  Testbed().Plug({.location = "1-2", .usb = &camera, .extensionUnit = &camera});
  auto enumerator = CreateDeviceEnumerator();
  auto list = enumerator->ListCameraFunctions();
  ASSERT_EQ(list.size(), 1u);
  std::unique_ptr<IExtensionUnitControl> unit;
  ASSERT_EQ(enumerator->OpenExtensionUnit(list[0], unit), kSysOk);
  const uint8_t id = CScriptedCamera::kUnitId;

  uint8_t length[2] = {};
  TransferResult r = unit->Query(id, 11, kUvcGetLen, length, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.transferred, 2u);
  EXPECT_EQ(length[0] | length[1] << 8, 32);

  std::vector<uint8_t> block(32);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  ASSERT_TRUE(unit->Query(id, 11, kUvcSetCur, block.data(), 32).ok());
  std::vector<uint8_t> back(32);
  ASSERT_TRUE(unit->Query(id, 11, kUvcGetCur, back.data(), 32).ok());
  EXPECT_EQ(back, block);

  // A size other than the control's length is refused before it reaches the camera.
  std::vector<uint8_t> wrong(8);
  EXPECT_EQ(unit->Query(id, 11, kUvcGetCur, wrong.data(), 8).error, kSysInsufficientBuffer);
  // A control the unit does not have: the camera stalls.
  EXPECT_EQ(unit->Query(id, 12, kUvcGetLen, length, 2).error, kSysGenFailure);

  Testbed().Unplug("1-2");
  EXPECT_EQ(unit->Query(id, 10, kUvcGetLen, length, 2).error, kSysDeviceNotConnected);
}

TEST_F(ExtensionUnitTest, NeedsTheCameraDriver) {
  CScriptedCamera camera;
  Testbed().AddRootHub(1, "480");
  Testbed().Plug({.location = "1-2", .driverBound = false, .usb = &camera});
  auto enumerator = CreateDeviceEnumerator();
  auto list = enumerator->ListCameraFunctions();
  ASSERT_EQ(list.size(), 1u);
  std::unique_ptr<IExtensionUnitControl> unit;
  EXPECT_EQ(enumerator->OpenExtensionUnit(list[0], unit), kSysNotSupported);
  EXPECT_EQ(unit, nullptr);
}
