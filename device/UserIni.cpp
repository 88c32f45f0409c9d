/*
 * Passes the path to the INI base class, adding no parsing.
 */
#include "device/UserIni.h"

#include <utility>

CUserIni::CUserIni(std::string path) : CIniFile(std::move(path)) {}

CUserIni::~CUserIni() = default;
