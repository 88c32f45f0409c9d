// "serial number.txt" under a crash at every point of its advance: the advance runs in a
// child process that is stopped at each of its system calls in turn and killed there. Whatever
// the point, the file holds the old content or the new one, never a torn or empty one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/MessageBox.h"
#include "app/SerialNumberFile.h"
#include "tests/KillAtSystemCall.h"

namespace {

class CQuietBox final : public IMessageBox {
 public:
  void ShowMessage(const std::string&) override {}
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Outcome = CrashOutcome;

// Advances the file in a traced child, killing it at its stop-th system-call stop.
Outcome AdvanceKilledAt(const std::string& path, int stop) {
  return KilledAtSystemCall(stop, [&] {
    CQuietBox box;
    CSerialNumberFile file(path, box);
    return file.AdvanceSerialNumber() == SerialAdvance::kAdvanced ? 0 : 1;
  });
}

TEST(SerialAdvanceCrashTest, ACrashAtAnyPointOfTheAdvanceLeavesTheOldOrTheNewContent) {
  char dir[] = "/tmp/lc_sn_crash_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/serial number.txt";
  const std::string before = "LC-*****\r\nLC-00041\r\nkept line\r\n";
  const std::string advanced = "LC-*****\r\nLC-00042\r\nkept line\r\n";
  int points = 0;
  for (int stop = 0;; ++stop) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    const Outcome outcome = AdvanceKilledAt(path, stop);
    if (outcome == Outcome::kNoTrace) GTEST_SKIP() << "this machine does not allow tracing";
    const std::string after = ReadAll(path);
    EXPECT_TRUE(after == before || after == advanced) << "killed at stop " << stop << ": " << after;
    if (outcome == Outcome::kFinished) {
      EXPECT_EQ(after, advanced) << "the advance run to its end";
      break;
    }
    ++points;
    ASSERT_LT(stop, 10000);
  }
  EXPECT_GT(points, 10) << "the advance makes its system calls";
  std::filesystem::remove_all(dir);
}

}  // namespace
