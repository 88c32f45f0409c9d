/*
 * Holds three independent process-wide integers in atomics, so threads can read and set each one
 * without a lock, though no call changes two of them together.
 */
#include "base/StationValues.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_edition{0};
std::atomic<int32_t> g_iniType{0};
std::atomic<int32_t> g_transport{kTransportUsb};
}  // namespace

int32_t EditionValue() { return g_edition.load(); }
void SetEditionValue(int32_t edition) { g_edition.store(edition); }

int32_t IcIniType() { return g_iniType.load(); }
void SetIcIniType(int32_t iniType) { g_iniType.store(iniType); }

int32_t TransportSelection() { return g_transport.load(); }
void SetTransportSelection(int32_t path) { g_transport.store(path); }
