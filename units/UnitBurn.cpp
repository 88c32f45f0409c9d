#include "units/UnitBurn.h"

CUnitBurn::~CUnitBurn() {
  if (m_burnId != 0) End({});
}

CBeginAnswer CUnitBurn::Begin(const CBurnStart& start) {
  if (m_burnId != 0) End({});
  CBeginAnswer answer;
  std::string error;
  if (!m_lock.Acquire(m_stationDir, start.location, error)) {
    answer.error = UnitError::kCameraBusy;
    answer.message = error + ": nothing is burned.";
    return answer;
  }
  answer = m_store.Begin(start);
  if (answer.Ok())
    m_burnId = answer.burnId;
  else
    m_lock.Release();
  return answer;
}

CUnitAnswer CUnitBurn::TagSent() {
  if (m_burnId == 0) return {UnitError::kRefused, "no burn is running", {}};
  return m_store.TagSent(m_burnId);
}

CEndAnswer CUnitBurn::End(const CBurnEnd& end) {
  CEndAnswer answer;
  if (m_burnId == 0) {
    answer.error = UnitError::kRefused;
    answer.message = "no burn is running";
    return answer;
  }
  answer = m_store.End(m_burnId, end);
  // Whatever End answered, the burn is over for this burner: a record it could not finish
  // is found running with its camera unlocked, and ends by the rules for a dead burner.
  m_burnId = 0;
  m_lock.Release();
  return answer;
}
