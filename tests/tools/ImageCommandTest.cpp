/*
 * Runs the image subcommands of the lumicarve program as a user would, through the shell, and
 * checks exit status, messages and files. The fixture gives each test a scratch directory; Write
 * puts input images there, Run executes a command line in it, and Read fetches the result. Input
 * images come from CImageBuilder, and the expected output of an insertion comes from calling
 * PreActionForQuillrun in the test process on the same bytes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The chip number in a layout has to agree with the one passed to Image: 12 for VTX7372, 3 for
// VTX7357 and 2 for VTX7324.
const CImageLayout kFlash7372{0xEE00, 512, 0xEFFE, 12, "VTX7372"};
const CImageLayout kEeprom7357{0, 8192, 0, 3, "VTX7357"};
const CImageLayout kFlash7324{0xE800, 512, 0xEFEE, 2, "VTX7324"};

// Hands the in-process insertion the same serial that the command line gets with --sn, so that
// both results can be compared byte for byte.
class CFixedSerial : public ISerialNumberSource {
 public:
  explicit CFixedSerial(std::string serial) : m_serial(std::move(serial)) {}
  std::string SerialNumber() const override { return m_serial; }

 private:
  std::string m_serial;
};

// Runs the lumicarve program in a scratch directory.
class ImageTool : public testing::Test {
 protected:
  // A fresh directory of its own: a name from the pid alone may be one a dead process of the
  // same pid left behind, with its out.vxf still in it.
  ImageTool() {
    std::string pattern = (fs::temp_directory_path() / "lc_tool_XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_dir = pattern;
  }
  void SetUp() override { ASSERT_FALSE(m_dir.empty()) << "mkdtemp failed"; }
  ~ImageTool() override {
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }

  void Write(const std::string& name, const Bytes& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the program starts.
    std::ofstream(m_dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // nullopt keeps a missing file apart from an empty one, so a comparison with expected bytes
  // fails if the program wrote nothing.
  std::optional<Bytes> Read(const std::string& name) {
    std::ifstream file(m_dir / name, std::ios::binary);
    if (!file) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }
  // Here a missing file and an empty one both give an empty string, which suits the captured
  // output.
  std::string ReadText(const std::string& name) {
    auto bytes = Read(name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  // The exit status; standard output and error are kept in m_out and m_err.
  int Run(const std::string& arguments) {
    // The cd makes the file names in the arguments, and the two capture files, relative to the
    // scratch directory. The arguments reach the shell unquoted, so a caller has to quote values
    // with spaces or special characters.
    const std::string command = "cd '" + m_dir.string() + "' && '" LUMICARVE_TOOL "' image " +
                                arguments + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    m_out = ReadText("out.txt");
    m_err = ReadText("err.txt");
    // std::system returns a wait status that must be decoded first. A shell that did not exit
    // normally gives -1, which matches no status the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path m_dir;
  std::string m_out, m_err;
};

// Builds an image with known descriptors. The info test looks for its "Maker" string and for the
// ids 0x2E1A and 0x0001, so a change here has to be made there too.
Bytes Image(const CImageLayout& layout, uint8_t chip, uint8_t storageKind) {
  return CImageBuilder(layout, chip)
      .StorageKind(storageKind)
      .HwVersion(0x1234, 0x5678)
      .String(1, "Maker")
      .VidPid(0x2E1A, 0x0001, 0x0100)
      .String(3, "Old")
      .Build();
}

}  // namespace

TEST_F(ImageTool, InsertSnWritesWhatTheBurnInsertionMakes) {
  struct Case {
    const char* what;
    CImageLayout layout;
    Bytes image;
    std::string options;
    // Must say the same as options, because the program reads one and the in-process call the
    // other: "--sn-address 0x10" pairs with {16, 0}, and "--sn-address 1 --sn-function=1" with {1,
    // 1}.
    CSnSettings settings;
    std::string serial;
  } cases[] = {
      {"IC found by the chip identifier",
       kFlash7372,
       Image(kFlash7372, 12, 0x55),
       "",
       {0, 0},
       "SN0001"},
      {"IC by display name, serial string with prefix",
       kFlash7372,
       Image(kFlash7372, 12, 0x30),
       "--ic vtx7368/7372 --sn-address 1 --sn-function=1",
       {1, 1},
       "SN 02"},
      {"IC by Ic Name", kFlash7324, Image(kFlash7324, 2, 0x55), "--ic VTX7324", {0, 0}, "X"},
      {"serial bytes as given",
       kFlash7372,
       Image(kFlash7372, 12, 0x55),
       "",
       {0, 0},
       "\xC3\x84-\xFF"},
      {"16-bit EEPROM image",
       kEeprom7357,
       Image(kEeprom7357, 3, 0x12),
       "--sn-address 0x10",
       {16, 0},
       "E-1"},
  };
  for (const auto& c : cases) {
    Write("in.vxf", c.image);
    // All rows write to the same name, so an output left by the row before could otherwise be
    // taken for this one's.
    fs::remove(m_dir / "out.vxf");
    // Single quotes carry the space in "SN 02" and the bytes above 0x7F through the shell
    // unchanged. A serial in this table must therefore not contain a single quote.
    ASSERT_EQ(Run("insert-sn in.vxf --sn '" + c.serial + "' " + c.options + " --out out.vxf"), 0)
        << c.what << m_err;
    CImageRecord record;
    // The record gets its own copy, which the insertion changes in place; c.image keeps the
    // original bytes.
    record.image = c.image;
    uint32_t status = 0;
    ASSERT_TRUE(PreActionForQuillrun(status, record, c.layout, CFixedSerial(c.serial), c.settings));
    EXPECT_EQ(Read("out.vxf"), record.image) << c.what;
  }
}

TEST_F(ImageTool, StoragesWithoutInsertionAreWrittenAsLoaded) {
  // Storage kind 0x11 differs from the 0x12 used for the 16-bit EEPROM above. For this kind the
  // command still succeeds and copies the image unchanged.
  const Bytes image = Image(kEeprom7357, 3, 0x11);  // 8-bit-address EEPROM
  Write("in.vxf", image);
  ASSERT_EQ(Run("insert-sn in.vxf --sn A --out out.vxf"), 0) << m_err;
  EXPECT_EQ(Read("out.vxf"), image);
}

TEST_F(ImageTool, FailuresAndUsageErrorsWriteNoFile) {
  Write("in.vxf", Image(kFlash7372, 12, 0x55));
  // 64 KB of 0xFF hold no configuration area, which gives the row below its own reason for the
  // mismatch.
  Write("blank.vxf", Bytes(0x10000, 0xFF));
  struct Case {
    std::string arguments;
    // 1 for a well-formed command that fails, 2 for a command line that is itself wrong.
    int status;
    const char* text;
  } cases[] = {
      {"insert-sn in.vxf --sn " + std::string(49, 'x') + " --out out.vxf", 1,
       "Save SN Fail! The serial number is 49 bytes long; at most 48 fit in its descriptor.\n"},
      {"insert-sn missing.vxf --sn A --out out.vxf", 1,
       "Load File Data Fail! missing.vxf: No such file or directory\n"},
      {"insert-sn in.vxf --sn A --ic VTX7324 --out out.vxf", 1,
       "Firmware is not for the device! image is for VTX7372 (chip 12), not for the VTX7324\n"},
      {"insert-sn blank.vxf --sn A --out out.vxf", 1,
       "Firmware is not for the device! no configuration area found\n"},
      {"insert-sn in.vxf --sn A --out nowhere/out.vxf", 1, "Cannot write nowhere/out.vxf"},
      {"insert-sn in.vxf --sn A", 2, "--out is required"},
      {"insert-sn in.vxf --out out.vxf", 2, "--sn is required"},
      {"insert-sn in.vxf --sn A --sn-address x --out out.vxf", 2, "--sn-address needs a number"},
      {"insert-sn in.vxf --sn A --ic VTX9999 --out out.vxf", 2, "unknown IC"},
      {"info in.vxf --sn A", 2, "not expected: A --sn"},
      {"info", 2, "IMAGE is required"},
      {"erase in.vxf", 2, "lumicarve image: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), c.status) << c.arguments;
    EXPECT_NE(m_err.find(c.text), std::string::npos) << c.arguments << ": " << m_err;
    // The rows share one directory and nothing is removed between them, so a row that leaves a
    // file makes the later rows fail too; look at the first failure.
    EXPECT_FALSE(fs::exists(m_dir / "out.vxf")) << c.arguments;
    // A failed run must not leave this name behind either, so a half-written output cannot remain
    // beside the real one.
    EXPECT_FALSE(fs::exists(m_dir / "out.vxf.part")) << c.arguments;
  }
}

TEST_F(ImageTool, InfoShowsTheAreaAndItsDescriptors) {
  Write("in.vxf", Image(kFlash7372, 12, 0x55));
  ASSERT_EQ(Run("info in.vxf"), 0) << m_err;
  // The texts are matched with their exact spacing, so a change to the column widths of the info
  // output has to be made here as well.
  for (const char* text :
       {"VTX7368/7372", "Chip identifier:    12", "memory type 0 FLASH",
        "at 0xEE00 (ConfigAddress)", "Descriptor 1:       Maker", "VID_2E1A&PID_0001",
        "0x0006     47       6  CDescHWAPVersion", "0x0015      4       8  CDescVIDPID"})
    EXPECT_NE(m_out.find(text), std::string::npos) << text << "\n" << m_out;
}
