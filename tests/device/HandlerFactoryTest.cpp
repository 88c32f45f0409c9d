/*
 * Covers how memory type, bus type and edition lead to a handler class, which operations a handler
 * refuses, and what survives when a station builds its handler again. The table cases call
 * ChooseHandler and MakeHandler directly, while the station cases go through CreateHandler and see
 * the edition through a global setter. The last case runs HandOverRecord on two plain records,
 * with no station involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "device/DevFlow.h"
#include "device/HandlerFactory.h"
#include "device/Station.h"

namespace {

struct FactoryCase {
  int32_t memory, bus, edition;
  const char* handler;  // nullptr: no handler
};

// Memory 5 gives the 7309 handler on bus 0 but nothing on bus 2, where only memory 0 has one.
// Edition 9 has no handler of its own and gets the same class as edition 2. In the last row 0x103
// and 0x100 reduce to 3 and 0, hence the 16-bit EEPROM handler.
const FactoryCase kFactoryCases[] = {
    {0, 0, 2, "CSPIFlashInfo_USB"},
    {0, 0, 7, "CZQFlashInfo_USB"},
    {0, 0, 8, "CDuskpinFlashInfo_USB"},
    {0, 0, 9, "CSPIFlashInfo_USB"},
    {0, 2, 2, "C7309FlashInfo_USB"},
    {5, 0, 2, "C7309FlashInfo_USB"},
    {0, 2, 7, "C7309FlashInfo_USB"},  // the edition only picks among USB flash handlers
    {1, 0, 2, "CNORFlashInfo_USB"},
    {2, 0, 2, "CEepromInfo8_USB"},
    {3, 0, 2, "CEepromInfo16_USB"},
    {4, 0, 2, "CMTPInfo_USB"},
    {6, 0, 2, "COTPInfo_USB"},
    {0, 1, 2, nullptr},  // PCIE
    {3, 1, 2, nullptr},
    {2, 2, 2, nullptr},  // EEPROM, MTP or OTP on the MIPI bus
    {3, 2, 2, nullptr},
    {4, 2, 2, nullptr},
    {6, 2, 2, nullptr},
    {5, 2, 2, nullptr},
    {7, 0, 2, nullptr},
    {0x103, 0x100, 2, "CEepromInfo16_USB"},  // only the low bytes count
};

TEST(HandlerFactoryTest, ChoosesTheHandlerByMemoryBusAndEdition) {
  CStation station;
  for (const FactoryCase& c : kFactoryCases) {
    SCOPED_TRACE(testing::Message()
                 << "memory " << c.memory << " bus " << c.bus << " edition " << c.edition);
    auto handler = MakeHandler(ChooseHandler(c.memory, c.bus, c.edition), station);
    if (!c.handler) {
      EXPECT_EQ(handler, nullptr);
      continue;
    }
    // A null handler ends the whole test here, before the dereference below, so later rows are not
    // run.
    ASSERT_NE(handler, nullptr);
    // The std::string makes this a comparison of characters; two const char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(handler->ClassName()), c.handler);
  }
}

TEST(HandlerFactoryTest, OnlyParseImageAndDownloadAreServed) {
  CStation station;
  for (HandlerKind kind : {HandlerKind::kSPIFlash, HandlerKind::k7309Flash, HandlerKind::kEeprom8,
                           HandlerKind::kEeprom16, HandlerKind::kMTP, HandlerKind::kOTP}) {
    auto handler = MakeHandler(kind, station);
    SCOPED_TRACE(handler->ClassName());
    const std::string path = "image.vxf";
    // A braced list is evaluated from left to right, so the calls run in the order written and the
    // error code read afterwards is the one standing after the last of them.
    const int results[] = {handler->Read(),
                           handler->Erase(),
                           handler->Update(),
                           handler->DumpCheck(),
                           handler->Silence_WriteBin(path),
                           handler->Silence_WriteSNBin(path, "SN1"),
                           handler->Silence_ReadBin(path),
                           handler->Silence_VerifyBin(path),
                           handler->Silence_ReadText(path),
                           handler->Silence_Erase(1),
                           handler->Silence_DumpCheck(path)};
    for (int result : results) EXPECT_EQ(result, 0);
    EXPECT_EQ(GetErrorCode(), static_cast<int32_t>(kNotSupport));
    // Without this the next kind could pass on the error code left by the previous one.
    SetErrorCode(0);
  }
}

class StationHandlerTest : public testing::Test {
 protected:
  // GoogleTest runs this even when an ASSERT has left the test body early, so an edition set by
  // one test does not reach the next.
  void TearDown() override { SetEditionValue(2); }
};

// No memory or bus type is set here, and the expected classes are those of the 0, 0 rows in the
// table above. A changed edition takes effect only through another CreateHandler call.
TEST_F(StationHandlerTest, AnEditionHandlerIsReplacedAtTheFirstRebuild) {
  CStation station;
  SetEditionValue(7);
  station.CreateHandler();
  ASSERT_NE(station.Handler(), nullptr);
  EXPECT_STREQ(station.Handler()->ClassName(), "CZQFlashInfo_USB");
  SetEditionValue(2);
  station.CreateHandler();
  ASSERT_NE(station.Handler(), nullptr);
  EXPECT_STREQ(station.Handler()->ClassName(), "CSPIFlashInfo_USB");
}

// Memory 3 on bus 0 has a handler, on bus 2 it has none. The second CreateHandler must drop the
// earlier handler too, or the station would go on working with one made for another bus.
TEST_F(StationHandlerTest, APairWithoutHandlerLeavesTheStationWithout) {
  CStation station;
  station.SetMemoryTypeCode(3);
  station.CreateHandler();
  ASSERT_NE(station.Handler(), nullptr);
  station.SetBusTypeCode(2);
  station.CreateHandler();
  EXPECT_EQ(station.Handler(), nullptr);
}

TEST_F(StationHandlerTest, ARebuildKeepsTextsAndIdentityButFreesTheBuffers) {
  CStation station;
  station.CreateHandler();
  // This reference belongs to the first handler. It is not used after the second CreateHandler,
  // which is why the record is fetched again there.
  CStationImageRecord& first = station.Handler()->Record();
  first.image.imagePath = "/images/fw.vxf";
  first.image.image.assign(4096, 0x5A);
  first.image.copy.assign(4096, 0x5A);
  first.image.readBack.assign(4096, 0);
  // The parse result describes the buffers and must vanish with them, whereas the chip id set next
  // is kept.
  first.image.parseResult = 0xE800;
  first.image.chipId = 9;
  first.device.vid = 0x2E1A;
  first.device.manufacturer = "SN0001";
  first.device.selectedIndex = 1;
  first.device.portAddress = 3;
  first.device.parent = 7;
  first.info.state = "VX Camera Connected";

  station.CreateHandler();
  const CStationImageRecord& second = station.Handler()->Record();
  EXPECT_EQ(second.image.imagePath, "/images/fw.vxf");
  EXPECT_EQ(second.image.chipId, 9);
  EXPECT_EQ(second.device.vid, 0x2E1A);
  EXPECT_EQ(second.device.manufacturer, "SN0001");
  EXPECT_EQ(second.device.selectedIndex, 1);
  EXPECT_EQ(second.device.portAddress, 3u);
  EXPECT_EQ(second.device.parent, 7u);
  EXPECT_EQ(second.info.state, "VX Camera Connected");
  EXPECT_TRUE(second.image.image.empty());
  EXPECT_TRUE(second.image.copy.empty());
  EXPECT_TRUE(second.image.readBack.empty());
  EXPECT_FALSE(second.image.parseResult.has_value());
  // The master copy holds no buffers either: the bytes are gone, not shared.
  EXPECT_TRUE(station.Record().image.image.empty());
}

TEST(StationRecordTest, HandOverMovesTheBuffersAndCopiesTheRest) {
  CStationImageRecord from;
  from.image.image.assign(16, 1);
  from.image.readBack.assign(8, 2);
  // Zero is a present value in the optional: the comparison with 0u below holds only if it was
  // carried over, since an empty optional is unequal to 0u.
  from.image.parseResult = 0;
  from.device.vidPidRevText = "VID_2E1A&PID_6366&REV_0100";
  CStationImageRecord to;
  HandOverRecord(from, to);
  EXPECT_EQ(to.image.image.size(), 16u);
  EXPECT_EQ(to.image.readBack.size(), 8u);
  EXPECT_EQ(to.image.parseResult, 0u);
  EXPECT_EQ(to.device.vidPidRevText, "VID_2E1A&PID_6366&REV_0100");
  EXPECT_TRUE(from.image.image.empty());
  EXPECT_TRUE(from.image.readBack.empty());
  EXPECT_EQ(from.device.vidPidRevText, "VID_2E1A&PID_6366&REV_0100");
}

}  // namespace
