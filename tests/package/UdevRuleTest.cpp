// The udev rule and the desktop entry the package installs, read as udev and the desktop read
// them. Where this machine has "udevadm verify", the rule also goes through udev's own check.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/VendorIdentity.h"
#include "platform/DeviceAccessAdvice.h"
#include "platform/SystemError.h"

namespace {

const std::string kRules = LUMICARVE_SOURCE_DIR "/packaging/70-lumicarve.rules";
const std::string kDesktop = LUMICARVE_SOURCE_DIR "/packaging/quillmark.desktop";

struct CRuleItem {
  std::string key;  // "ATTRS{idVendor}"
  std::string op;   // "==", "!=", "=", "+=", "-=", ":="
  std::string value;
};

// One rule line as udev splits it: KEY OP "VALUE" items separated by commas. An empty result
// with error set for a line udev would reject.
std::vector<CRuleItem> ParseRule(const std::string& line, std::string& error) {
  static const std::regex kItem(
      R"re(^\s*([A-Z_]+(\{[^}]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*)re");
  std::vector<CRuleItem> items;
  std::string rest = line;
  while (!rest.empty()) {
    std::smatch m;
    if (!std::regex_search(rest, m, kItem)) {
      error = "cannot read \"" + rest + "\"";
      return {};
    }
    items.push_back({m[1], m[3], m[4]});
    rest = m.suffix();
    if (rest.empty()) break;
    if (rest[0] != ',') {
      error = "no comma before \"" + rest + "\"";
      return {};
    }
    rest.erase(0, 1);
    if (rest.find_first_not_of(" \t") == std::string::npos) {
      error = "a comma ends the rule";
      return {};
    }
  }
  return items;
}

std::vector<std::string> RuleLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line[line.find_first_not_of(" \t")] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

bool IsMatchKey(const std::string& key) {
  static const std::set<std::string> kAssign = {"MODE", "GROUP", "OWNER", "TAG", "RUN", "SYMLINK"};
  return !kAssign.count(key);
}

std::string VendorText() {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", kControllerVendorId);
  return text;
}

}  // namespace

TEST(UdevRule, ParserRejectsWhatUdevRejects) {
  const struct {
    const char* line;
    bool good;
  } kCases[] = {
      {R"(SUBSYSTEM=="usb", MODE="0660")", true},
      {R"(SUBSYSTEM=="usb" MODE="0660")", false},  // missing comma
      {R"(SUBSYSTEM=="usb", MODE=0660)", false},   // value without quotes
      {R"(SUBSYSTEM=="usb, MODE="0660")", false},  // quote left open
      {R"(ATTRS{idVendor}=="2e1a",)", false},      // trailing comma
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_EQ(!ParseRule(c.line, error).empty(), c.good) << c.line << ": " << error;
  }
}

// Each rule grants the station's group read-write access to the controller maker's devices
// only, and never to every user.
TEST(UdevRule, GivesPlugdevTheControllersNodesByVendorId) {
  std::set<std::string> subsystems;
  for (const std::string& line : RuleLines(kRules)) {
    SCOPED_TRACE(line);
    std::string error;
    const std::vector<CRuleItem> items = ParseRule(line, error);
    ASSERT_FALSE(items.empty()) << error;
    std::map<std::string, std::string> matches, assigns;
    for (const CRuleItem& item : items) {
      const bool match = item.op == "==" || item.op == "!=";
      EXPECT_EQ(match, IsMatchKey(item.key)) << item.key << item.op << "\"" << item.value << "\"";
      (match ? matches : assigns)[item.key] = item.value;
    }
    const bool byVendor =
        matches["ATTR{idVendor}"] == VendorText() || matches["ATTRS{idVendor}"] == VendorText();
    EXPECT_TRUE(byVendor) << "the rule must match the vendor ID " << VendorText();
    ASSERT_TRUE(assigns.count("MODE"));
    const unsigned long mode = std::stoul(assigns["MODE"], nullptr, 8);
    EXPECT_EQ(mode & 0660, 0660u) << "the group needs read and write";
    EXPECT_EQ(mode & 0002, 0u) << "world-writable";
    EXPECT_EQ(assigns["GROUP"], "plugdev");
    subsystems.insert(matches["SUBSYSTEM"]);
  }
  EXPECT_EQ(subsystems, (std::set<std::string>{"usb", "video4linux"}));
}

TEST(UdevRule, PassesUdevsOwnCheckWhereItExists) {
  if (std::system("udevadm verify --help >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this udevadm has no verify";
  const int status = std::system(("udevadm verify --no-style '" + kRules + "'").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The launcher starts the program the package installs, with the icon it installs.
TEST(DesktopEntry, StartsQuillmarkWithItsIcon) {
  std::ifstream in(kDesktop);
  ASSERT_TRUE(in);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "[Desktop Entry]");
  std::map<std::string, std::string> keys;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    EXPECT_TRUE(keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << line;
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Exec"], "quillmark");
  EXPECT_EQ(keys["Terminal"], "false");
  EXPECT_EQ(keys["Icon"], "quillmark");
  EXPECT_TRUE(std::ifstream(LUMICARVE_SOURCE_DIR "/packaging/" + keys["Icon"] + ".svg"));
  EXPECT_EQ(keys["Categories"].back(), ';');
}

// The advice for a camera without permission leads to the rule and the group the package
// really installs.
TEST(UdevRule, AccessAdviceNamesTheInstalledRuleAndItsGroup) {
  const std::string advice = DeviceAccessAdvice(kSysNoAccess);
  const std::string rule = kRules.substr(kRules.rfind('/') + 1);
  EXPECT_NE(advice.find(rule), std::string::npos) << advice;
  EXPECT_NE(advice.find("/usr/lib/udev/rules.d"), std::string::npos) << advice;
  EXPECT_NE(advice.find("plugdev"), std::string::npos) << advice;
  EXPECT_NE(DeviceAccessAdvice(kSysBusy).find("uvcvideo"), std::string::npos);
  EXPECT_EQ(DeviceAccessAdvice(kSysGenFailure), "");
}
