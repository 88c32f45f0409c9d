/*
 * Forwards memory and SPI flash requests to the camera's bridge calls and turns their status into
 * a bool, with 1 as success. Only the flash write does more: it splits the data into sections and
 * then asks the bridge to finish.
 */
#include "device/Mp7309StorageCommands.h"

#include <algorithm>

#include "transport/KvCam.h"

bool C7309StorageCommands::ReadMem(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_BridgeReadMem(addr, uint32_t(out.size()), out.data()) == 1;
}

bool C7309StorageCommands::WriteMem(uint32_t addr, std::span<const uint8_t> in) {
  return m_cam.KvCam_BridgeWriteMem(addr, uint32_t(in.size()), in.data()) == 1;
}

bool C7309StorageCommands::SPI_SF_Read(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_BridgeSPI_SF_Read(addr, uint32_t(out.size()), out.data()) == 1;
}

bool C7309StorageCommands::SPI_SF_Write(uint32_t addr, std::span<const uint8_t> in) {
  // A section never crosses a flash page, so each one is a single page program.
  while (!in.empty()) {
    // The first section runs only to the next 256-byte boundary: 40 bytes at 0x1F0 go out as 16
    // there and 24 at 0x200.
    const size_t n = std::min<size_t>(in.size(), kSection - addr % kSection);
    if (!m_cam.KvCam_BridgeSPI_SF_WriteSection(addr, uint32_t(n), in.data())) return false;
    addr += uint32_t(n);
    in = in.subspan(n);
  }
  // Empty input skips the loop, so this call alone decides the result.
  return m_cam.KvCam_BridgeSPI_SF_WriteFinish() == 1;
}

bool C7309StorageCommands::SPI_SF_ReadSr(uint8_t& sr) {
  return m_cam.KvCam_BridgeSPI_SF_ReadSr(&sr) == 1;
}

bool C7309StorageCommands::SPI_SF_WriteSr(uint8_t value) {
  return m_cam.KvCam_BridgeSPI_SF_WriteSr(value) == 1;
}

bool C7309StorageCommands::SPI_SF_EraseChip(uint32_t) {
  return m_cam.KvCam_BridgeSPI_SF_EraseChip() == 1;
}

bool C7309StorageCommands::SPI_SF_EraseSector(uint32_t addr) {
  return m_cam.KvCam_BridgeSPI_SF_EraseSector(addr) == 1;
}
