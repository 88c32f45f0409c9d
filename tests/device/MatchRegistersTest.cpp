/*
 * Checks the search of a catalogue text for the section whose two register values equal the
 * controller's. Each row loads its text into a fresh CICTypeIni, so no earlier match can show
 * through, then calls MatchRegisters and reads the result from the same object. Without a match
 * the return value, ChipInfo and both matched registers are 0.
 */
#include <gtest/gtest.h>

#include "device/ICTypeIni.h"

namespace {

struct MatchCase {
  const char* what;
  const char* ini;
  uint8_t reg1, reg2;
  int matched;
  uint8_t chipInfo;
};

// The search goes by index and not by position in the text: section 01 stands before 00 in one
// row, yet 00 wins with ChipInfo 5. A missing register value is not taken for 0, even when 0x00 is
// looked for. A leading zero means octal, so 020 is 0x10 and 011 is 9.
const MatchCase kMatchCases[] = {
    {"first section", "[Camera_Register_00]\nICRegister1=0x10\nICRegister2=0x30\nChipInfo=16\n",
     0x10, 0x30, 1, 16},
    {"only the low byte of each value counts",
     "[Camera_Register_00]\nICRegister1=0x110\nICRegister2=0x230\nChipInfo=0x310\n", 0x10, 0x30, 1,
     0x10},
    {"missing sections are skipped",
     "[Camera_Register_03]\nICRegister1=0x00\nICRegister2=0x50\nChipInfo=2\n", 0x00, 0x50, 1, 2},
    {"section names use upper-case hexadecimal indexes",
     "[Camera_Register_0F]\nICRegister1=1\nICRegister2=2\nChipInfo=7\n", 1, 2, 1, 7},
    {"section names compare ignoring case",
     "[camera_register_0a]\nicregister1=1\nICREGISTER2=2\nChipInfo=7\n", 1, 2, 1, 7},
    {"index 16 is never read",
     "[Camera_Register_10]\nICRegister1=0x00\nICRegister2=0x50\nChipInfo=2\n", 0x00, 0x50, 0, 0},
    {"a decimal index name is another section",
     "[Camera_Register_10]\nICRegister1=0x00\nICRegister2=0x50\nChipInfo=2\n"
     "[Camera_Register_0A]\nICRegister1=0x00\nICRegister2=0x50\nChipInfo=3\n",
     0x00, 0x50, 1, 3},
    {"the first matching section wins",
     "[Camera_Register_01]\nICRegister1=1\nICRegister2=2\nChipInfo=4\n"
     "[Camera_Register_00]\nICRegister1=1\nICRegister2=2\nChipInfo=5\n",
     1, 2, 1, 5},
    {"both registers must match",
     "[Camera_Register_00]\nICRegister1=0x10\nICRegister2=0x30\nChipInfo=16\n", 0x10, 0x20, 0, 0},
    {"a section without its register values matches nothing",
     "[Camera_Register_00]\nICRegister2=0x00\nChipInfo=16\n", 0x00, 0x00, 0, 0},
    {"a matched section without ChipInfo gives 0",
     "[Camera_Register_00]\nICRegister1=0x10\nICRegister2=0x30\n", 0x10, 0x30, 1, 0},
    {"octal and decimal values",
     "[Camera_Register_00]\nICRegister1=020\nICRegister2=48\nChipInfo=011\n", 0x10, 0x30, 1, 9},
};

TEST(MatchRegisters, RegisterSections) {
  for (const MatchCase& c : kMatchCases) {
    CICTypeIni catalogue(false, "");
    ASSERT_TRUE(catalogue.LoadFromText(c.ini)) << c.what;
    EXPECT_EQ(catalogue.MatchRegisters(c.reg1, c.reg2), c.matched) << c.what;
    EXPECT_EQ(catalogue.ChipInfo(), c.chipInfo) << c.what;
    // The registers asked for are reported back only after a match.
    EXPECT_EQ(catalogue.MatchedRegister1(), c.matched ? c.reg1 : 0) << c.what;
    EXPECT_EQ(catalogue.MatchedRegister2(), c.matched ? c.reg2 : 0) << c.what;
  }
}

}  // namespace
