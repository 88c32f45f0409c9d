// "serial number.txt" over arbitrary bytes: the load of the serial number, the advance of the
// counter through the file's replacement, and the next number alone.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/MessageBox.h"
#include "app/SerialNumberFile.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

class CQuietBox final : public IMessageBox {
 public:
  void ShowMessage(const std::string&) override {}
};

// One file for the whole run, on a memory file system where there is one, so that the
// advance's flushes cost nothing.
const std::string& FilePath() {
  static const std::string path = [] {
    std::string dir =
        std::filesystem::exists("/dev/shm") ? "/dev/shm/lc_fuzz_snXXXXXX" : "/tmp/lc_fuzz_snXXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    return dir + "/serial number.txt";
  }();
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int FuzzSerialNumberFile(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string& path = FilePath();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

  CQuietBox box;
  CSerialNumberFile file(path, box);
  const std::optional<std::string> serial = file.LoadSerialNumber();
  if (serial) {
    FuzzCheck(!serial->empty() && serial->find('*') == std::string::npos);
    FuzzCheck(serial->find('\n') == std::string::npos);
  }

  const SerialAdvance advance = file.AdvanceSerialNumber();
  const std::string after = ReadAll(path);
  if (advance != SerialAdvance::kAdvanced) {
    FuzzCheck(after == content);
  } else {
    // Line 2 holds the following number; every other line is kept.
    std::istringstream lines(content);
    std::string templ, current;
    std::getline(lines, templ);
    std::getline(lines, current);
    if (!templ.empty() && templ.back() == '\r') templ.pop_back();
    if (!current.empty() && current.back() == '\r') current.pop_back();
    const std::optional<std::string> next = NextSerialNumber(templ, current);
    FuzzCheck(next.has_value());
    FuzzCheck(after.starts_with(templ + "\r\n" + *next + "\r\n"));
  }

  // The counter alone, on the first line split where the first NUL is.
  const size_t cut = content.find('\0');
  if (cut != std::string::npos) {
    const std::string templ = content.substr(0, cut), current = content.substr(cut + 1);
    if (const auto next = NextSerialNumber(templ, current)) {
      const size_t a = templ.find('*'), b = templ.rfind('*');
      FuzzCheck(next->size() == templ.size() && b - a + 1 <= 18);
    }
  }
  return 0;
}

std::vector<std::vector<uint8_t>> SerialNumberFileSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  using namespace std::string_view_literals;
  const std::string_view texts[] = {
      "LC-*****\r\nLC-00041\r\n"sv, "SN****X\nSN9999X\n"sv, "A**\r\nA99\r\nkept\r\n"sv,
      "*****\r\n00001\r\n"sv,       "LC-*****\r\n"sv,       "\r\n\r\nLC-7\r\n"sv,
      "P-***-S\0P-004-S"sv};
  for (std::string_view text : texts) seeds.emplace_back(text.begin(), text.end());
  return seeds;
}
