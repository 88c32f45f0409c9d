/*
 * Supplies predicates that recognise kinds of transfer, and the list that decides whether an armed
 * fault hits one. Counting is per fault and only for transfers that get as far as it in the list.
 */
#include "sim/controller/SimFaults.h"

std::function<bool(const CSimTransfer&)> SimMatchCommand(uint8_t cls, uint8_t opcode) {
  return [cls, opcode](const CSimTransfer& t) {
    return t.isCommandBlock && t.command.cls == cls && t.command.opcode == opcode;
  };
}

std::function<bool(const CSimTransfer&)> SimMatchDataControl() {
  return [](const CSimTransfer& t) { return t.IsClassRequest() && t.Selector() == kSelectorData; };
}

std::function<bool(const CSimTransfer&)> SimMatchVendorRequest(uint8_t bRequest) {
  return
      [bRequest](const CSimTransfer& t) { return t.IsVendorRequest() && t.bRequest == bRequest; };
}

std::function<bool(const CSimTransfer&)> SimMatchDescriptor(uint8_t descriptorType) {
  return [descriptorType](const CSimTransfer& t) {
    return (t.bmRequestType & 0x60) == 0 && t.bRequest == 6 && (t.wValue >> 8) == descriptorType;
  };
}

std::optional<CSimFault> CSimFaultList::Check(const CSimTransfer& transfer) {
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (it->fault.match && !it->fault.match(transfer)) continue;
    // With skip 2 and count 1 the third match fires. A skipped transfer is still offered to later
    // faults.
    if (it->seen++ < it->fault.skip) continue;
    // Copied first, because erasing the spent entry destroys the original.
    CSimFault fired = it->fault;
    if (it->fault.count != 0 && ++it->failed >= it->fault.count) m_faults.erase(it);
    return fired;
  }
  return std::nullopt;
}
