#pragma once

#include <string>

#include "base/IniFile.h"

// The INI reader for per-chip data; the IC catalogue builds on it.
class CUserIni : public CIniFile {
 public:
  explicit CUserIni(std::string path = {});
  ~CUserIni() override;
};
