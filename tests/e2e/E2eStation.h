#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/DemoStation.h"
#include "base/StatusCodes.h"
#include "device/BuiltinIcTypes.h"
#include "image/ImageLayout.h"
#include "image/SerialInsertion.h"
#include "sim/controller/SimController.h"
#include "tools/BurnCommand.h"

// A station directory of its own: config.ini selecting simulated cameras, an image and
// "serial number.txt", removed at the end.
class CE2eStation {
 public:
  CE2eStation() {
    char dir[] = "/tmp/lc_e2e_XXXXXX";
    EXPECT_TRUE(mkdtemp(dir));
    m_dir = dir;
  }
  ~CE2eStation() { std::filesystem::remove_all(m_dir); }
  CE2eStation(const CE2eStation&) = delete;
  CE2eStation& operator=(const CE2eStation&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  void Write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    Write(name, std::string(bytes.begin(), bytes.end()));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A whole station: the cameras, the image "fw.vxf" and a serial-number file at `serial`.
  void Prepare(const std::string& cameras, const std::vector<uint8_t>& image,
               const std::string& serial = "LC-00041") const {
    Write("config.ini",
          "[Lumicarve Config]\r\nLib Type=0\r\n\r\n[Lumicarve Simulator]\r\nCameras=" + cameras +
              "\r\n");
    Write("fw.vxf", image);
    Write("serial number.txt", "LC-*****\r\n" + serial + "\r\n");
  }

  // The burn as `lumicarve burn --station DIR` runs it, with its output kept.
  CBurnResult Burn(CBurnRequest request = {}) {
    request.stationDir = m_dir;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    request.out = out;
    CBurnResult result = RunBurn(request);
    std::fclose(out);
    output.assign(text, size);
    std::free(text);
    return result;
  }

  std::string output;

 private:
  std::string m_dir;
};

// The layout a built-in controller's IC INI gives the image code.
inline CImageLayout LayoutOf(const CIcTypeInfo& info) {
  CImageLayout layout;
  layout.configAddress = uint32_t(info.configAddress);
  layout.configSize = uint32_t(info.configSize);
  layout.tagAddress = uint32_t(info.tagAddress);
  layout.chipInfo = info.chipInfo;
  layout.icName = info.icName;
  return layout;
}

inline std::vector<uint8_t> Stored(CSimController& camera, size_t size) {
  std::vector<uint8_t> bytes(size);
  camera.Storage().Peek(0, bytes);
  return bytes;
}
