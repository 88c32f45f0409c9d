/*
 * Gives a test its own temporary station directory with a serial file and, from the first call of
 * Store() on, a unit database, along with ready-made starts and ends for burns. Because the
 * database opens that late, a test can first spoil files or change their owner. The records take
 * their time from nowMs, which a test moves by hand. Declare the station before the burns that use
 * its store, so that they are destroyed first.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "units/SqliteUnitStore.h"
#include "units/UnitBurn.h"

// A station directory of its own with a "serial number.txt" and the unit database, for
// each test; the records' wall clock is the test's.
class CUnitStation {
 public:
  explicit CUnitStation(const std::string& serialFile = "LC-*****\r\nLC-00041\r\n") {
    std::string pattern = "/tmp/lc_units_XXXXXX";
    // mkdtemp writes the real name over the X's, so it needs a writable buffer.
    EXPECT_TRUE(mkdtemp(pattern.data()));
    dir = pattern;
    if (!serialFile.empty()) WriteSerialFile(serialFile);
  }
  ~CUnitStation() {
    // Closed by hand, since members are destroyed only after this body, when the directory is
    // already gone.
    store.reset();
    std::filesystem::remove_all(dir);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void WriteSerialFile(const std::string& content) const {
    std::ofstream(Path("serial number.txt"), std::ios::binary | std::ios::trunc) << content;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Line 2 of "serial number.txt".
  std::string FileOffers() const {
    std::string text = ReadFile("serial number.txt");
    const size_t first = text.find('\n');
    if (first == std::string::npos) return "";
    // For the default file the first line feed is at 9 and the next line end at 18, which gives 8
    // characters. Without a second line end the count is huge and substr stops at the end of the
    // text.
    const size_t second = text.find_first_of("\r\n", first + 1);
    return text.substr(first + 1, second - first - 1);
  }

  IUnitStore& Store() {
    if (!store) {
      CUnitAnswer answer;
      CUnitStoreOptions options;
      // Reads nowMs at each call, so later changes by the test count.
      options.utcNowMs = [this] { return nowMs; };
      options.host = "station-1";
      store = OpenStationUnitStore(dir, answer, options);
      EXPECT_TRUE(answer.Ok()) << answer.message;
    }
    return *store;
  }

  static CBurnStart Camera(const std::string& location, const std::string& presented = "") {
    CBurnStart start;
    start.location = location;
    start.port = "port of " + location;
    start.before = {0x1D6B, 0x0102, 0x0100};
    start.presentedSerial = presented;
    start.controller = "VTX7372";
    start.storageKind = "SPI flash";
    start.imageName = "fw.vxf";
    start.imageSha256 = std::string(64, 'a');
    start.programVersion = "2.65";
    return start;
  }

  std::string dir;
  int64_t nowMs = 1714557600000;  // 2024-05-01T10:00:00Z
  std::unique_ptr<IUnitStore> store;
};

inline CBurnEnd Passed() {
  CBurnEnd end;
  end.pass = true;
  end.after = {0x1D6B, 0x0102, 0x0101};
  return end;
}

inline CBurnEnd Failed(uint32_t code) {
  CBurnEnd end;
  end.statusCode = code;
  return end;
}
