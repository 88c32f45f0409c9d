// The vendor requests of both generations: request, value, index, pieces and time-outs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeUsbDevice.h"
#include "transport/VendorRequestV1.h"
#include "transport/VendorRequestV2.h"

namespace {

using Lines = std::vector<std::string>;

// "c0 25 v=0000 i=1000 n=4096 t=5000"
Lines VendorTrace(const std::vector<CUsbTransfer>& transfers) {
  Lines lines;
  for (const CUsbTransfer& t : transfers) {
    char line[80];
    std::snprintf(line, sizeof line, "%02x %02x v=%04x i=%04x n=%u t=%u", t.requestType, t.request,
                  t.value, t.index, t.length, t.timeoutMs);
    lines.push_back(line);
  }
  return lines;
}

uint8_t g_buf[70000];
uint16_t g_word;

template <typename Transport>
struct Case {
  const char* name;
  std::function<uint32_t(Transport&)> call;
  Lines expected;
  uint32_t result = 0;
};

TEST(VendorRequestV2, EachOperationSendsItsRequest) {
  using C = Case<CVendorRequestV2>;
  const std::vector<C> cases = {
      {"GetDevStatus: one request per block, index in the value",
       [](CVendorRequestV2& v) { return v.GetDevStatus(0, g_buf, 20); },
       {"c0 07 v=0000 i=0000 n=8 t=5000", "c0 07 v=0001 i=0000 n=8 t=5000",
        "c0 07 v=0002 i=0000 n=8 t=5000"}},
      {"GetDevStatus beyond block 255 is refused",
       [](CVendorRequestV2& v) { return v.GetDevStatus(250, g_buf, 64); },
       {},
       0x80070057},
      {"ResetToUpdateFW",
       [](CVendorRequestV2& v) { return v.ResetToUpdateFW(0x1234); },
       {"40 20 v=0034 i=0000 n=0 t=5000"}},
      {"ResetToNewCode",
       [](CVendorRequestV2& v) { return v.ResetToNewCode(1); },
       {"40 21 v=0001 i=0000 n=0 t=5000"}},
      {"ResetToRom",
       [](CVendorRequestV2& v) { return v.ResetToRom(); },
       {"40 22 v=0000 i=0000 n=0 t=5000"}},
      {"ReadMem of 10000 bytes in three pieces",
       [](CVendorRequestV2& v) { return v.ReadMem(0x1000, 10000, g_buf, nullptr, nullptr); },
       {"c0 25 v=0000 i=1000 n=4096 t=5000", "c0 25 v=0000 i=2000 n=4096 t=5000",
        "c0 25 v=0000 i=3000 n=1808 t=5000"}},
      {"ReadIMem",
       [](CVendorRequestV2& v) { return v.ReadIMem(0xFE21, 1, g_buf, nullptr, nullptr); },
       {"c0 23 v=0000 i=fe21 n=1 t=5000"}},
      {"WriteMem",
       [](CVendorRequestV2& v) { return v.WriteMem(0x10, 4, g_buf, nullptr, nullptr); },
       {"40 24 v=0000 i=0010 n=4 t=5000"}},
      {"ReadCode",
       [](CVendorRequestV2& v) { return v.ReadCode(0, 8, g_buf, nullptr, nullptr); },
       {"c0 26 v=0000 i=0000 n=8 t=5000"}},
      {"ReadPhy in one request",
       [](CVendorRequestV2& v) { return v.ReadPhy(0x40, 5000, g_buf); },
       {"c0 27 v=0000 i=0040 n=5000 t=5000"}},
      {"WritePhy",
       [](CVendorRequestV2& v) { return v.WritePhy(0x40, 2, g_buf); },
       {"40 28 v=0000 i=0040 n=2 t=5000"}},
      {"NorFlash_Erase",
       [](CVendorRequestV2& v) { return v.NorFlash_Erase(); },
       {"40 29 v=0000 i=0000 n=0 t=5000"}},
      {"NorFlash_Write",
       [](CVendorRequestV2& v) { return v.NorFlash_Write(0, 8, g_buf, nullptr, nullptr); },
       {"40 2a v=0000 i=0000 n=8 t=5000"}},
      {"NorFlash_Read",
       [](CVendorRequestV2& v) { return v.NorFlash_Read(0, 8, g_buf, nullptr, nullptr); },
       {"c0 2b v=0000 i=0000 n=8 t=5000"}},
      {"NorFlash_WriteTag",
       [](CVendorRequestV2& v) { return v.NorFlash_WriteTag(); },
       {"40 2c v=0000 i=0000 n=0 t=5000"}},
      {"SPI_SF_ReadID",
       [](CVendorRequestV2& v) { return v.SPI_SF_ReadID(g_buf); },
       {"c0 2d v=0000 i=0000 n=8 t=5000"}},
      {"SPI_SF_Read: address bits 16-19 and the mode in the value",
       [](CVendorRequestV2& v) { return v.SPI_SF_Read(0x5F000, 8192, g_buf, 2, nullptr, nullptr); },
       {"c0 2e v=0502 i=f000 n=4096 t=5000", "c0 2e v=0602 i=0000 n=4096 t=5000"}},
      {"SPI_SF_Write",
       [](CVendorRequestV2& v) { return v.SPI_SF_Write(0x30000, 16, g_buf, nullptr, nullptr); },
       {"40 2f v=0300 i=0000 n=16 t=5000"}},
      {"SPI_SF_ReadSr",
       [](CVendorRequestV2& v) { return v.SPI_SF_ReadSr(g_buf); },
       {"c0 30 v=0000 i=0000 n=1 t=5000"}},
      {"SPI_SF_WriteSr",
       [](CVendorRequestV2& v) { return v.SPI_SF_WriteSr(0x9C); },
       {"40 31 v=0000 i=0000 n=1 t=5000"}},
      {"SPI_SF_EraseChip waits as long as asked",
       [](CVendorRequestV2& v) { return v.SPI_SF_EraseChip(30000); },
       {"40 32 v=0000 i=0000 n=0 t=30000"}},
      {"SPI_SF_EraseChip: EraseTimeOut 0 is not the USB stack's endless wait",
       [](CVendorRequestV2& v) { return v.SPI_SF_EraseChip(0); },
       {"40 32 v=0000 i=0000 n=0 t=5000"}},
      {"SPI_SF_EraseChip: a negative EraseTimeOut waits the default",
       [](CVendorRequestV2& v) { return v.SPI_SF_EraseChip(uint32_t(-1)); },
       {"40 32 v=0000 i=0000 n=0 t=5000"}},
      {"SPI_SF_EraseChip: no wait beyond the bound",
       [](CVendorRequestV2& v) { return v.SPI_SF_EraseChip(3600000); },
       {"40 32 v=0000 i=0000 n=0 t=600000"}},
      {"SPI_SF_EraseSector",
       [](CVendorRequestV2& v) { return v.SPI_SF_EraseSector(0x21000, 0x1000); },
       {"40 33 v=0200 i=1000 n=0 t=5000"}},
      {"SPI_SF_EraseSector misaligned",
       [](CVendorRequestV2& v) { return v.SPI_SF_EraseSector(0x10800, 0x1000); },
       {},
       0x80070057},
      {"SPI_SF_WriteTag",
       [](CVendorRequestV2& v) { return v.SPI_SF_WriteTag(); },
       {"40 34 v=0000 i=0000 n=0 t=5000"}},
      {"I2C_EEP8_Read",
       [](CVendorRequestV2& v) { return v.I2C_EEP8_Read(0x10, 4, g_buf, nullptr, nullptr); },
       {"c0 35 v=0000 i=0010 n=4 t=5000"}},
      {"I2C_EEP8_WriteTag",
       [](CVendorRequestV2& v) { return v.I2C_EEP8_WriteTag(); },
       {"40 36 v=0000 i=0001 n=1 t=5000"}},
      {"I2C_EEP16_Erase in pieces from 0",
       [](CVendorRequestV2& v) { return v.I2C_EEP16_Erase(5000); },
       {"40 38 v=0000 i=0000 n=4096 t=5000", "40 38 v=0000 i=1000 n=904 t=5000"}},
      {"I2C_EEP16_Read",
       [](CVendorRequestV2& v) { return v.I2C_EEP16_Read(0, 2, g_buf, nullptr, nullptr); },
       {"c0 37 v=0000 i=0000 n=2 t=5000"}},
      {"MTP_Read does not send the mode",
       [](CVendorRequestV2& v) { return v.MTP_Read(0x100, 4, g_buf, 3, nullptr, nullptr); },
       {"c0 39 v=0000 i=0100 n=4 t=5000"}},
      {"MTP_WriteTag in memory mode 3",
       [](CVendorRequestV2& v) { return v.MTP_WriteTag(); },
       {"40 3a v=0003 i=0001 n=1 t=5000"}},
      {"MTP_Erase in memory mode 3",
       [](CVendorRequestV2& v) { return v.MTP_Erase(16); },
       {"40 3a v=0003 i=0000 n=16 t=5000"}},
      {"AuxMem_Read",
       [](CVendorRequestV2& v) { return v.AuxMem_Read(0, 4, g_buf, nullptr, nullptr); },
       {"c0 3b v=0000 i=0000 n=4 t=5000"}},
      {"AuxMem_Write",
       [](CVendorRequestV2& v) { return v.AuxMem_Write(0, 4, g_buf, nullptr, nullptr); },
       {"40 3c v=0000 i=0000 n=4 t=5000"}},
      {"I2CGenRead: the slave in the index",
       [](CVendorRequestV2& v) { return v.I2CGenRead(0x6C, 3, g_buf); },
       {"c0 3d v=0000 i=006c n=3 t=5000"}},
      {"I2CGenWrite",
       [](CVendorRequestV2& v) { return v.I2CGenWrite(0x6C, 3, g_buf); },
       {"40 3e v=0000 i=006c n=3 t=5000"}},
      {"I2CRead, register form",
       [](CVendorRequestV2& v) { return v.I2CRead(0, 0x13000, &g_word); },
       {"c0 50 v=0100 i=3000 n=2 t=5000"}},
      {"I2CWrite, register form",
       [](CVendorRequestV2& v) { return v.I2CWrite(1, 0x3000, uint16_t{0xABCD}); },
       {"40 51 v=0000 i=3000 n=2 t=5000"}},
      {"I2CRandomRead",
       [](CVendorRequestV2& v) { return v.I2CRandomRead(0x42, 2, g_buf); },
       {"c0 59 v=0000 i=0042 n=2 t=5000"}},
      {"I2CRandomWrite",
       [](CVendorRequestV2& v) { return v.I2CRandomWrite(0x42, 2, g_buf); },
       {"40 58 v=0000 i=0042 n=2 t=5000"}},
      {"SetSensorImgDir",
       [](CVendorRequestV2& v) { return v.SetSensorImgDir(3); },
       {"40 53 v=0003 i=0000 n=0 t=5000"}},
      {"GetSensorImgDir",
       [](CVendorRequestV2& v) { return v.GetSensorImgDir(g_buf); },
       {"c0 54 v=0000 i=0000 n=1 t=5000"}},
      {"SetSensorEffect",
       [](CVendorRequestV2& v) { return v.SetSensorEffect(3); },
       {"40 55 v=0003 i=0000 n=0 t=5000"}},
      {"GetSensorEffect",
       [](CVendorRequestV2& v) { return v.GetSensorEffect(g_buf); },
       {"c0 56 v=0000 i=0000 n=1 t=5000"}},
      {"slot 47 one-byte read",
       [](CVendorRequestV2& v) { return v.UnusedReadByte1(g_buf); },
       {"c0 e0 v=0000 i=0000 n=1 t=5000"}},
      // Addresses whose bits above 19 the value field cannot carry are refused.
      {"ReadMem past the 20-bit address space",
       [](CVendorRequestV2& v) { return v.ReadMem(0xFF000, 0x2000, g_buf, nullptr, nullptr); },
       {},
       0x80070057},
      {"SPI_SF_Write at address bit 20",
       [](CVendorRequestV2& v) { return v.SPI_SF_Write(0x100000, 4, g_buf, nullptr, nullptr); },
       {},
       0x80070057},
      {"I2CRead at register bit 20",
       [](CVendorRequestV2& v) { return v.I2CRead(0, 0x100000, &g_word); },
       {},
       0x80070057},
      {"ReadPhy longer than one request can move",
       [](CVendorRequestV2& v) { return v.ReadPhy(0, 0x10000, g_buf); },
       {},
       0x80070057},
      {"the last 4096 bytes of the address space",
       [](CVendorRequestV2& v) { return v.ReadMem(0xFF000, 0x1000, g_buf, nullptr, nullptr); },
       {"c0 25 v=0f00 i=f000 n=4096 t=5000"}},
      {"OTP is not carried by vendor requests",
       [](CVendorRequestV2& v) { return v.OTP_Read(0, 4, g_buf); },
       {},
       0x80004001},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeUsbDevice device;
    CVendorRequestV2 v2(device);
    EXPECT_EQ(c.call(v2), c.result);
    EXPECT_EQ(VendorTrace(device.transfers), c.expected);
  }
}

TEST(VendorRequestV2, DataAndProgressOfPieces) {
  CFakeUsbDevice device;
  device.FillStream(10000);
  CVendorRequestV2 v2(device);
  std::vector<uint8_t> buf(10000);
  std::vector<uint32_t> progress;
  auto record = [](void* user, uint32_t n) {
    static_cast<std::vector<uint32_t>*>(user)->push_back(n);
  };
  ASSERT_EQ(v2.ReadMem(0, 10000, buf.data(), record, &progress), 0u);
  EXPECT_EQ(buf, device.inStream);
  EXPECT_EQ(progress, (std::vector<uint32_t>{4096, 4096, 1808}));

  device.transfers.clear();
  device.inStream.assign(8, 0);
  device.inStream[6] = 0x34;
  device.inStream[7] = 0x12;
  uint8_t record20[20] = {};
  // A last partial block is read whole; only its needed bytes are kept.
  ASSERT_EQ(v2.GetDevStatus(0, record20, 4), 0u);
  EXPECT_EQ(device.transfers[0].length, 8);

  device.transfers.clear();
  device.inStream = {0xCD, 0xAB};
  device.inPos = 0;
  uint16_t value = 0;
  ASSERT_EQ(v2.I2CRead(1, 0x3000, &value), 0u);
  EXPECT_EQ(value, 0x00CD);

  const uint8_t data[3] = {1, 2, 3};
  device.transfers.clear();
  ASSERT_EQ(v2.WriteMem(0x20, 3, data, nullptr, nullptr), 0u);
  EXPECT_EQ(device.transfers[0].out, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(VendorRequestV2, FailedRequestEndsTheRangeAndIsReported) {
  CFakeUsbDevice device;
  CTraceRecorder trace;
  device.fail = [](const CUsbTransfer&, size_t i) -> uint32_t { return i == 1 ? 31 : 0; };
  CVendorRequestV2 v2(device);
  std::vector<uint32_t> progress;
  auto record = [](void* user, uint32_t n) {
    static_cast<std::vector<uint32_t>*>(user)->push_back(n);
  };
  EXPECT_EQ(v2.SPI_SF_Write(0, 10000, g_buf, record, &progress), 0x8007001Fu);
  EXPECT_EQ(device.transfers.size(), 2u);
  EXPECT_EQ(progress, (std::vector<uint32_t>{4096}));
  EXPECT_TRUE(trace.Has("CVendorRequestV2 SendRequest failed: 8007001f"));
  EXPECT_TRUE(trace.Has("requestType is 0x40, request is 0x2f"));
}

TEST(VendorRequestV1, OwnOperationsAreVendorRequests) {
  using C = Case<CVendorRequestV1>;
  const std::vector<C> cases = {
      {"ResetToUpdateFW",
       [](CVendorRequestV1& v) { return v.ResetToUpdateFW(0x0102); },
       {"40 01 v=0002 i=0007 n=0 t=5000"}},
      {"ResetToNewCode",
       [](CVendorRequestV1& v) { return v.ResetToNewCode(1); },
       {"40 01 v=0001 i=0008 n=0 t=5000"}},
      {"ResetToRom",
       [](CVendorRequestV1& v) { return v.ResetToRom(); },
       {"40 01 v=0000 i=0009 n=0 t=5000"}},
      {"NorFlash_Erase: kind 1",
       [](CVendorRequestV1& v) { return v.NorFlash_Erase(); },
       {"40 02 v=0001 i=0000 n=0 t=5000"}},
      {"SPI_SF_EraseChip: kind 0",
       [](CVendorRequestV1& v) { return v.SPI_SF_EraseChip(30000); },
       {"40 02 v=0000 i=0000 n=0 t=5000"}},
      {"NorFlash_WriteTag",
       [](CVendorRequestV1& v) { return v.NorFlash_WriteTag(); },
       {"40 03 v=0001 i=0000 n=0 t=5000"}},
      {"SPI_SF_WriteTag",
       [](CVendorRequestV1& v) { return v.SPI_SF_WriteTag(); },
       {"40 03 v=0000 i=0000 n=0 t=5000"}},
      {"SPI_SF_Write in 4096-byte pieces",
       [](CVendorRequestV1& v) { return v.SPI_SF_Write(0x3F000, 5000, g_buf, nullptr, nullptr); },
       {"40 04 v=0300 i=f000 n=4096 t=5000", "40 04 v=0400 i=0000 n=904 t=5000"}},
      {"NorFlash_Write",
       [](CVendorRequestV1& v) { return v.NorFlash_Write(0x10000, 8, g_buf, nullptr, nullptr); },
       {"40 04 v=0101 i=0000 n=8 t=5000"}},
      {"SPI_SF_Read does not send the read mode",
       [](CVendorRequestV1& v) { return v.SPI_SF_Read(0x20010, 16, g_buf, 3, nullptr, nullptr); },
       {"c0 05 v=0200 i=0010 n=16 t=5000"}},
      {"NorFlash_Read",
       [](CVendorRequestV1& v) { return v.NorFlash_Read(0, 8, g_buf, nullptr, nullptr); },
       {"c0 05 v=0001 i=0000 n=8 t=5000"}},
      {"SPI_SF_Read past the 20-bit address space",
       [](CVendorRequestV1& v) { return v.SPI_SF_Read(0x100000, 16, g_buf, 0, nullptr, nullptr); },
       {},
       0x80070057},
      {"I2CLongRead in 64-byte pieces",
       [](CVendorRequestV1& v) {
         return v.I2CLongRead(0x78, 0x9D00, 100, g_buf, nullptr, nullptr);
       },
       {"c0 44 v=0078 i=9d00 n=64 t=5000", "c0 44 v=0078 i=9d40 n=36 t=5000"}},
      {"I2CLongWrite clears bit 15 for the last piece",
       [](CVendorRequestV1& v) {
         return v.I2CLongWrite(0x78, 0x9D00, 32, 80, g_buf, nullptr, nullptr);
       },
       {"40 45 v=0078 i=9d00 n=32 t=5000", "40 45 v=0078 i=9d20 n=32 t=5000",
        "40 45 v=0078 i=1d40 n=16 t=5000"}},
      {"I2CLongWrite of one whole piece",
       [](CVendorRequestV1& v) {
         return v.I2CLongWrite(0x78, 0x9D00, 12, 12, g_buf, nullptr, nullptr);
       },
       {"40 45 v=0078 i=1d00 n=12 t=5000"}},
      {"I2CLongWrite with piece size 0",
       [](CVendorRequestV1& v) { return v.I2CLongWrite(0x78, 0, 0, 12, g_buf, nullptr, nullptr); },
       {},
       0x80070057},
      {"slot 71",
       [](CVendorRequestV1& v) { return v.VendorV1Request(); },
       {"40 4f v=0000 i=0000 n=0 t=5000"}},
      {"one-byte read",
       [](CVendorRequestV1& v) { return v.ReadVendorByte(g_buf); },
       {"c0 06 v=0000 i=0000 n=1 t=5000"}},
      {"one-byte setting",
       [](CVendorRequestV1& v) { return v.SetVendorByte(0x7F); },
       {"40 10 v=007f i=0000 n=0 t=5000"}},
      {"other operations go over the extension unit",
       [](CVendorRequestV1& v) { return v.ReadMem(0x100, 8, g_buf, nullptr, nullptr); },
       {"21 01 v=0a00 i=0400 n=8 t=5000", "a1 81 v=0b00 i=0400 n=8 t=5000"}},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeUsbDevice device;
    CScriptedLock lock;
    CVendorRequestV1 v1(device, 4, 0, &lock);
    EXPECT_EQ(c.call(v1), c.result);
    EXPECT_EQ(VendorTrace(device.transfers), c.expected);
  }
}

TEST(VendorRequestV1, FailedRequestIsReported) {
  CFakeUsbDevice device;
  CScriptedLock lock;
  CTraceRecorder trace;
  device.fail = [](const CUsbTransfer&, size_t) -> uint32_t { return 1167; };
  CVendorRequestV1 v1(device, 4, 0, &lock);
  EXPECT_EQ(v1.ResetToRom(), 0x8007048Fu);
  EXPECT_TRUE(trace.Has("CVendorRequestV1 SendRequest failed: 8007048f"));
  EXPECT_EQ(lock.acquired, 0);
}

}  // namespace
