/*
 * Turns each storage command into one call on the camera session and the integer it returns into a
 * bool, with 1 alone counting as success. Buffers go over as pointer and 32-bit length taken from
 * the caller's span, so no data is copied at this level. Nothing is split into blocks or tried
 * again here: a false goes straight back to the calling sequence. The object's flags word goes
 * with every command except the change of data block size.
 */
#include "memory/KvCamStorageCommands.h"

#include "transport/KvCam.h"

// The length is narrowed from size_t to 32 bits, here and in the other transfers, so a span has to
// stay below 4 GiB.
bool CKvCamStorageCommands::ReadMem(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_ReadMem(addr, uint32_t(out.size()), out.data(), nullptr, nullptr, m_flags) ==
         1;
}

bool CKvCamStorageCommands::WriteMem(uint32_t addr, std::span<const uint8_t> in) {
  return m_cam.KvCam_WriteMem(addr, uint32_t(in.size()), in.data(), nullptr, nullptr, m_flags) == 1;
}

// Success takes an answer of 1 and an unchanged size. If 64 is asked for and the call leaves 8 in
// `wanted`, this answers false even though the call returned 1.
bool CKvCamStorageCommands::ChangeDataControlSize(uint16_t size) {
  uint16_t wanted = size;
  // The && guarantees that the comparison runs after the call, which gets the address of `wanted`
  // and may overwrite it.
  return m_cam.KvCam_ChangeDataControlSize(m_cam.KvCam_GetDevInst(), &wanted) == 1 &&
         wanted == size;
}

bool CKvCamStorageCommands::SPI_SF_Read(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_SPI_SF_Read(addr, uint32_t(out.size()), out.data(), nullptr, nullptr,
                                 m_flags) == 1;
}

bool CKvCamStorageCommands::SPI_SF_Write(uint32_t addr, std::span<const uint8_t> in) {
  return m_cam.KvCam_SPI_SF_Write(addr, uint32_t(in.size()), in.data(), nullptr, nullptr,
                                  m_flags) == 1;
}

// The register value lands directly in the caller's variable, which is neither cleared beforehand
// nor reset on failure, so test the answer before using `sr`.
bool CKvCamStorageCommands::SPI_SF_ReadSr(uint8_t& sr) {
  return m_cam.KvCam_SPI_SF_ReadSr(&sr, m_flags) == 1;
}

bool CKvCamStorageCommands::SPI_SF_WriteSr(uint8_t value) {
  return m_cam.KvCam_SPI_SF_WriteSr(value, m_flags) == 1;
}

bool CKvCamStorageCommands::SPI_SF_EraseChip(uint32_t timeoutMs) {
  return m_cam.KvCam_SPI_SF_EraseChip(timeoutMs, m_flags) == 1;
}

bool CKvCamStorageCommands::SPI_SF_EraseSector(uint32_t addr) {
  return m_cam.KvCam_SPI_SF_EraseSector(addr, m_flags) == 1;
}

// The entry point gets a bare pointer with no length; the fixed extent of 8 makes the compiler
// hold callers to a buffer of that size.
bool CKvCamStorageCommands::SPI_SF_ReadID(std::span<uint8_t, 8> id) {
  return m_cam.KvCam_SPI_SF_ReadID(id.data(), m_flags) == 1;
}

bool CKvCamStorageCommands::I2C_EEP16_Read(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_I2C_EEP16_Read(addr, uint32_t(out.size()), out.data(), nullptr, nullptr,
                                    m_flags) == 1;
}

bool CKvCamStorageCommands::I2C_EEP16_Write(uint32_t addr, std::span<const uint8_t> in) {
  return m_cam.KvCam_I2C_EEP16_Write(addr, uint32_t(in.size()), in.data(), nullptr, nullptr,
                                     m_flags) == 1;
}

bool CKvCamStorageCommands::I2C_EEP16_WriteTag() {
  return m_cam.KvCam_I2C_EEP16_WriteTag(m_flags) == 1;
}

bool CKvCamStorageCommands::I2C_EEP8_Read(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_I2C_EEP8_Read(addr, uint32_t(out.size()), out.data(), nullptr, nullptr,
                                   m_flags) == 1;
}

bool CKvCamStorageCommands::I2C_EEP8_Write(uint32_t addr, std::span<const uint8_t> in) {
  return m_cam.KvCam_I2C_EEP8_Write(addr, uint32_t(in.size()), in.data(), nullptr, nullptr,
                                    m_flags) == 1;
}

bool CKvCamStorageCommands::I2C_EEP8_Erase(uint32_t size) {
  return m_cam.KvCam_I2C_EEP8_Erase(size, m_flags) == 1;
}

bool CKvCamStorageCommands::I2C_EEP8_WriteTag() {
  return m_cam.KvCam_I2C_EEP8_WriteTag(m_flags) == 1;
}

// Unlike the other reads, this one passes a 3 after the buffer, the memory mode the interface
// names for MTP. The MTP write has no such argument.
bool CKvCamStorageCommands::MTP_Read(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_MTP_Read(addr, uint32_t(out.size()), out.data(), 3, nullptr, nullptr,
                              m_flags) == 1;
}

bool CKvCamStorageCommands::MTP_Write(uint32_t addr, std::span<const uint8_t> in) {
  return m_cam.KvCam_MTP_Write(addr, uint32_t(in.size()), in.data(), nullptr, nullptr, m_flags) ==
         1;
}

bool CKvCamStorageCommands::MTP_Erase(uint32_t size) {
  return m_cam.KvCam_MTP_Erase(size, m_flags) == 1;
}

bool CKvCamStorageCommands::MTP_WriteTag() { return m_cam.KvCam_MTP_WriteTag(m_flags) == 1; }
