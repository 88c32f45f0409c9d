#pragma once

#include <string>

#include "units/CameraLock.h"
#include "units/UnitStore.h"

// One burn as the unit database sees it, holding its camera's lock from Begin to End.
// The burn calls, in order:
//   Begin(start)   at Start, before anything is written to the camera; a refusal means
//                  nothing is burned (its message says why)
//   TagSent()      right before the tag write is sent; a failure means the tag is not written
//   End(end)       with the result; a PASS whose End fails is shown as FAIL
// A burn dropped without End ends as a FAIL of the step it reached (a stop or an error path
// that never reported), so that a serial is never left reserved by a live process.
class CUnitBurn {
 public:
  CUnitBurn(IUnitStore& store, std::string stationDir)
      : m_store(store), m_stationDir(std::move(stationDir)) {}
  ~CUnitBurn();
  CUnitBurn(const CUnitBurn&) = delete;
  CUnitBurn& operator=(const CUnitBurn&) = delete;

  CBeginAnswer Begin(const CBurnStart& start);
  CUnitAnswer TagSent();
  CEndAnswer End(const CBurnEnd& end);

  bool Running() const { return m_burnId != 0; }
  int64_t BurnId() const { return m_burnId; }

 private:
  IUnitStore& m_store;
  std::string m_stationDir;
  CCameraLock m_lock;
  int64_t m_burnId = 0;
};
