// How the record is shown: `lumicarve units` in a table, as csv and as json, and --since.
#include <gtest/gtest.h>

#include "units/UnitFormat.h"

namespace {

TEST(UnitFormatTest, ASinceTimeIsReadInUtc) {
  // A date alone means midnight: 1714521600000. Ten hours add 36000000 and give 1714557600000, and
  // 15 seconds more give 1714557615000. A day the month lacks, a missing leading zero, an hour
  // past 23 and an offset are refused, not corrected.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"2024-05-01", 1714521600000},
      {"2024-05-01T10:00", 1714557600000},
      {"2024-05-01 10:00:15", 1714557615000},
      {"2024-05-01T10:00:15Z", 1714557615000},
      {"2024-02-30", std::nullopt},
      {"2024-5-1", std::nullopt},
      {"2024-05-01T25:00", std::nullopt},
      {"2024-05-01T10:00+02", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(ParseUtcTime(text), ms) << text;
  // The shown form is one the parser accepts, so a time copied from the record can be given to
  // --since.
  EXPECT_EQ(FormatUtcTime(1714557615000), "2024-05-01T10:00:15Z");
}

// End time, port and the ids after the burn stay unset, so the formats have empty fields to show.
CUnitRecord Sample() {
  CUnitRecord r;
  r.id = 7;
  r.serial = "LC-00041";
  r.serialState = SerialState::kInDoubt;
  r.result = BurnResult::kFail;
  r.statusCode = 41512;
  r.location = "1-1.2";
  r.before = {0x1D6B, 0x0102, 0x0100};
  r.controller = "VTX7372";
  r.storageKind = "SPI flash";
  r.imageName = "fw, \"new\".vxf";
  // The length is given because the bytes are no plain text; 0xFF can never occur in valid UTF-8.
  r.presentedSerial = std::string("CAM\x01\xff", 5);  // bytes from a camera
  r.startUtcMs = 1714557600000;
  return r;
}

TEST(UnitFormatTest, CsvAndJsonCarryEveryFieldAndSurviveOddTexts) {
  const std::string csv = FormatUnits({Sample()}, UnitsFormat::kCsv);
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "id,serial,serial_state,result,status_code,start_utc,end_utc,location,port,"
            "usb_before,usb_after,presented_serial,controller,storage,image,image_sha256,host,"
            "station,session,pid,version,released_by,released_utc");
  // The empty places are the end time, the port and the ids after the burn. They keep their
  // commas, so later columns do not shift.
  EXPECT_NE(csv.find("7,LC-00041,in doubt,FAIL,41512,2024-05-01T10:00:00Z,,1-1.2,,"
                     "1D6B:0102:0100,,"),
            std::string::npos)
      << csv;
  // The comma forces quotes around the field, and each quote inside it is doubled.
  EXPECT_NE(csv.find(",\"fw, \"\"new\"\".vxf\","), std::string::npos) << csv;

  const std::string json = FormatUnits({Sample()}, UnitsFormat::kJson);
  EXPECT_NE(json.find("\"serial\": \"LC-00041\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"status_code\": 41512"), std::string::npos) << json;
  EXPECT_NE(json.find("\"image\": \"fw, \\\"new\\\".vxf\""), std::string::npos) << json;
  // A byte that JSON cannot carry as it is becomes the code point of the same value.
  EXPECT_NE(json.find("\"presented_serial\": \"CAM\\u0001\\u00ff\""), std::string::npos) << json;
  EXPECT_EQ(FormatUnits({}, UnitsFormat::kJson), "[]\n");
}

TEST(UnitFormatTest, TheTableShowsOneLinePerBurnUnderItsHeadings) {
  CUnitRecord second = Sample();
  second.id = 8;
  second.serial = "LC-00042";
  second.serialState = SerialState::kPassed;
  second.result = BurnResult::kPass;
  const std::string table = FormatUnits({Sample(), second}, UnitsFormat::kTable);
  // One heading line and two burns.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
  EXPECT_EQ(table.rfind("id  start_utc", 0), 0u) << table;
  EXPECT_NE(table.find("8   2024-05-01T10:00:00Z  LC-00042  passed"), std::string::npos) << table;
  EXPECT_EQ(UnitsFormatFromName("csv"), UnitsFormat::kCsv);
  // An unknown name gives no format, not a default one.
  EXPECT_FALSE(UnitsFormatFromName("xml"));
}

}  // namespace
