#pragma once

#include <memory>

#include "platform/I2cHost.h"
#include "transport/MipiVendorCmd.h"

// The MIPI bridge commands over the host computer's own I2C controller instead of a camera
// carrier. The host comes from the station's opener when the transport starts; without one
// the start fails and the camera object goes on without this transport.
class CIntelMipiHost final : public CMipiVendorCmd {
 public:
  static constexpr uint32_t kPiece = 64;

  explicit CIntelMipiHost(I2cHostOpener opener);
  ~CIntelMipiHost() override;

  // 1 when the host's I2C controller opened, else 0.
  int Start();

  uint32_t I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                       VcmdProgress progress, void* user) override;
  uint32_t I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t pieceSize, uint32_t len,
                        const uint8_t* data, VcmdProgress progress, void* user) override;

 private:
  I2cHostOpener m_opener;
  std::unique_ptr<II2cHost> m_host;
};
