/*
 * Answers the questions of the storage sequences by passing them on to the memory handler and,
 * through it, to its station. Apart from the command object, which is built once around the
 * handler's camera, answers are fetched at the moment of the call, so they follow changes made
 * while a sequence runs.
 */
#include "device/HandlerFlowContext.h"

#include "device/DevFlow.h"
#include "device/ICTypeIni.h"
#include "device/Station.h"

CHandlerFlowContext::CHandlerFlowContext(CDevFlow& handler)
    : m_handler(handler), m_commands(handler.Cam()) {}

IStorageCommands& CHandlerFlowContext::Commands() {
  // The transport flags are copied in again on each call, so a change in the handler reaches the
  // commands that follow.
  m_commands.SetFlags(m_handler.TransportFlags());
  return m_commands;
}

bool CHandlerFlowContext::IsStopRequested() { return m_handler.Station().IsStopRequested(); }

uint32_t CHandlerFlowContext::OptionWord() { return m_handler.Station().OptionWord(); }

bool CHandlerFlowContext::RestartOnNewCode() { return m_handler.ResetDevice(9, 0) == 1; }

bool CHandlerFlowContext::IsCacheMode() { return m_handler.IsCacheMode() == 1; }

std::optional<std::span<uint8_t>> CHandlerFlowContext::ReplaceReadBackBuffer(size_t size) {
  return m_handler.ReplaceReadBackBuffer(size);
}

std::span<uint8_t> CHandlerFlowContext::ReadBackBuffer() {
  return std::span<uint8_t>(m_handler.Record().image.readBack);
}

uint32_t CHandlerFlowContext::TagAddress() {
  int32_t tag = 0;
  // Without a catalogue, or without the key in its INI, the tag stays 0.
  if (const CICTypeIni* catalogue = m_handler.Station().Catalogue())
    catalogue->ReadVendorInfo("TagAddress", tag);
  return static_cast<uint32_t>(tag);
}

std::string CHandlerFlowContext::IcName() {
  CICTypeIni* catalogue = m_handler.Station().Catalogue();
  if (!catalogue) return {};
  // Reads the name again first, so that it belongs to the INI loaded now and not to an earlier
  // one.
  catalogue->ReadIcName();
  return catalogue->IcName();
}

bool CHandlerFlowContext::GpioFlag() { return m_handler.Gpio(); }

bool CHandlerFlowContext::ConfigAtStart() { return m_handler.Record().image.configAtStart != 0; }

bool CHandlerFlowContext::SerialUsedFromTagWrite() {
  return m_handler.Station().SerialUsedFromTagWrite();
}
