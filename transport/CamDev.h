#pragma once

#include <functional>
#include <memory>

#include "platform/I2cHost.h"

#include "transport/CamDevRecord.h"

class CExtUnit;
class CExtUnitBase;
class CExtUnitV4l2;
class CVendorCmdCommon;
class CVendorRequestV1;
class CVendorRequestV2;
class ICommandLock;

// A camera without any command path: its record and what the probe found.
class CCamDev {
 public:
  explicit CCamDev(CCamDevRecord record) : m_record(std::move(record)) {}
  virtual ~CCamDev();
  CCamDev(const CCamDev&) = delete;
  CCamDev& operator=(const CCamDev&) = delete;

  CCamDevRecord& Record() { return m_record; }
  const CCapabilityRecord& Caps() const { return m_record.caps; }

  // Puts a new record in place of the current one (after a reset); the transports made on
  // the old one are dropped first.
  virtual void ReplaceRecord(CCamDevRecord record);

  virtual CVendorCmdCommon* CommandTransport() { return nullptr; }
  virtual CExtUnit* UsbExtUnit() { return nullptr; }
  virtual CExtUnitV4l2* StackExtUnit() { return nullptr; }
  virtual CVendorRequestV1* V1() { return nullptr; }
  virtual CVendorRequestV2* V2() { return nullptr; }
  virtual CVendorCmdCommon* MipiVendorCmd() { return nullptr; }
  virtual CVendorCmdCommon* IntelMipiHost() { return nullptr; }

 protected:
  CCamDevRecord m_record;
};

// A camera that offers vendor commands, with the transports its capability record allows.
class CVtxCam final : public CCamDev {
 public:
  // The host's I2C controller for a bridge wired to it, and the session's stop request, which
  // ends the bridge's waits; both may be empty.
  CVtxCam(CCamDevRecord record, ICommandLock* lock, I2cHostOpener i2cHost = {},
          std::function<bool()> stopRequested = {});
  ~CVtxCam() override;

  // (Re)builds the transports from the capability record; false when a camera-stack camera
  // has no extension unit to reach.
  bool BuildTransports();
  void ReplaceRecord(CCamDevRecord record) override;

  CVendorCmdCommon* CommandTransport() override;
  CExtUnit* UsbExtUnit() override { return m_extUnit.get(); }
  CExtUnitV4l2* StackExtUnit() override { return m_stackUnit.get(); }
  CVendorRequestV1* V1() override { return m_v1.get(); }
  CVendorRequestV2* V2() override { return m_v2.get(); }
  CVendorCmdCommon* MipiVendorCmd() override { return m_mipiVendorCmd.get(); }
  CVendorCmdCommon* IntelMipiHost() override { return m_intelMipiHost.get(); }

  // The transports refer to the record's devices: a reset drops them before it closes the
  // old device.
  void DropTransports();

 private:
  ICommandLock* m_lock;
  I2cHostOpener m_i2cHost;
  std::function<bool()> m_stopRequested;
  std::unique_ptr<CExtUnit> m_extUnit;
  std::unique_ptr<CExtUnitV4l2> m_stackUnit;
  std::unique_ptr<CVendorRequestV1> m_v1;
  std::unique_ptr<CVendorRequestV2> m_v2;
  std::unique_ptr<CVendorCmdCommon> m_mipiVendorCmd;
  std::unique_ptr<CVendorCmdCommon> m_intelMipiHost;
};
