#pragma once

#include <fstream>
#include <string>
#include <utility>

// What the station PC tells about itself.
class ISystemInformation {
 public:
  virtual ~ISystemInformation() = default;
  // The product name of the PC's base board as an 8-bit text; empty when there is none.
  virtual std::string BoardProduct() = 0;
};

// The firmware tables as the Linux kernel exports them: the base board's product string is
// the first line of /sys/class/dmi/id/board_name.
class CSysfsSystemInformation final : public ISystemInformation {
 public:
  explicit CSysfsSystemInformation(std::string boardNamePath = "/sys/class/dmi/id/board_name")
      : m_boardNamePath(std::move(boardNamePath)) {}

  std::string BoardProduct() override {
    std::ifstream file(m_boardNamePath, std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line)) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  std::string m_boardNamePath;
};
