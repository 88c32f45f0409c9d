/*
 * Turns unit records and the serial status into text, and reads format names and UTC times from
 * text. One column list feeds every format: CSV and JSON walk all of it, while the table picks
 * some columns by name. Columns yield raw text, and the quoting is added by the format that writes
 * it. The only thing kept between calls is that constant list, built on first use.
 */
#include "units/UnitFormat.h"

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// Pads to four digits, so 0x4B4 gives "04B4"; a 16-bit value never needs more, which fits text
// with its ending zero.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04X", value);
  return text;
}

// Three zeros count as no identity and give an empty text. One part that is not zero is enough to
// print all three: 0x1234, 0, 0 gives "1234:0000:0000".
std::string Identity(const CUsbIdentity& id) {
  if (id.vid == 0 && id.pid == 0 && id.rev == 0) return "";
  return Hex4(id.vid) + ":" + Hex4(id.pid) + ":" + Hex4(id.rev);
}

// A column marked as number must return a bare JSON number, because FormatUnits writes its text
// without quotes or escapes.
struct CColumn {
  const char* name;
  std::function<std::string(const CUnitRecord&)> value;
  bool number = false;  // a JSON number, not a string
};

// The order here is the field order of the CSV and JSON output. A name changed here must also
// change in kTableColumns, because the table finds its columns by name.
const std::vector<CColumn>& Columns() {
  static const std::vector<CColumn> columns = {
      {"id", [](const CUnitRecord& r) { return std::to_string(r.id); }, true},
      {"serial", [](const CUnitRecord& r) { return r.serial; }},
      {"serial_state", [](const CUnitRecord& r) { return SerialStateName(r.serialState); }},
      {"result", [](const CUnitRecord& r) { return BurnResultName(r.result); }},
      {"status_code", [](const CUnitRecord& r) { return std::to_string(r.statusCode); }, true},
      {"start_utc", [](const CUnitRecord& r) { return FormatUtcTime(r.startUtcMs); }},
      {"end_utc", [](const CUnitRecord& r) { return FormatUtcTime(r.endUtcMs); }},
      {"location", [](const CUnitRecord& r) { return r.location; }},
      {"port", [](const CUnitRecord& r) { return r.port; }},
      {"usb_before", [](const CUnitRecord& r) { return Identity(r.before); }},
      {"usb_after", [](const CUnitRecord& r) { return Identity(r.after); }},
      {"presented_serial", [](const CUnitRecord& r) { return r.presentedSerial; }},
      {"controller", [](const CUnitRecord& r) { return r.controller; }},
      {"storage", [](const CUnitRecord& r) { return r.storageKind; }},
      {"image", [](const CUnitRecord& r) { return r.imageName; }},
      {"image_sha256", [](const CUnitRecord& r) { return r.imageSha256; }},
      {"host", [](const CUnitRecord& r) { return r.host; }},
      {"station", [](const CUnitRecord& r) { return r.station; }},
      {"session", [](const CUnitRecord& r) { return r.session; }},
      {"pid", [](const CUnitRecord& r) { return std::to_string(r.burnerPid); }, true},
      {"version", [](const CUnitRecord& r) { return r.programVersion; }},
      {"released_by", [](const CUnitRecord& r) { return r.releasedBy; }},
      {"released_utc", [](const CUnitRecord& r) { return FormatUtcTime(r.releasedUtcMs); }},
  };
  return columns;
}

// The columns a table on a terminal shows; csv and json carry every field.
constexpr const char* kTableColumns[] = {"id",      "start_utc",   "serial",   "serial_state",
                                         "result",  "status_code", "location", "controller",
                                         "storage", "image"};

// Only a value with a comma, a quote or a line break is quoted, and quotes inside are doubled: a"b
// becomes "a""b".
std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Checks the shape of each sequence: the top bits of the first byte give the length, and the bytes
// after it must start with the bits 10. C3 A9 passes as a sequence of two; C3 as the last byte
// fails, because its length runs past the end.
bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    // A byte that cannot start a sequence, such as 80, has length 0. It must be refused here,
    // since adding 0 to i would loop forever.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += length;
  }
  return true;
}

// Texts are the bytes read from files and cameras: one that is not UTF-8 is written byte by
// byte as \u00XX, so that the output is always valid JSON.
std::string JsonString(const std::string& value) {
  const bool utf8 = ValidUtf8(value);
  std::string out = "\"";
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || (c >= 0x80 && !utf8) || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// An unknown name falls back on the first column, id, so the reference returned is always valid.
const CColumn& ColumnNamed(const char* name) {
  for (const CColumn& column : Columns())
    if (std::string(column.name) == name) return column;
  return Columns().front();
}

// Row 0 holds the headings, so they count toward the column widths like any value. All rows must
// be built before the first line is written, because a late record can widen a column.
std::string Table(const std::vector<CUnitRecord>& records) {
  std::vector<std::vector<std::string>> rows(1);
  for (const char* name : kTableColumns) rows[0].push_back(name);
  for (const CUnitRecord& r : records) {
    rows.emplace_back();
    for (const char* name : kTableColumns) rows.back().push_back(ColumnNamed(name).value(r));
  }
  std::vector<size_t> widths(std::size(kTableColumns), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the width plus two spaces: "ab" in a column 6 wide gets 6 spaces. The last column
      // gets none, so lines do not end in padding.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

void Line(std::string& out, const char* label, const std::string& value) {
  out += std::string(label) + (value.empty() ? "-" : value) + "\n";
}

}  // namespace

std::optional<UnitsFormat> UnitsFormatFromName(const std::string& name) {
  if (name == "table") return UnitsFormat::kTable;
  if (name == "csv") return UnitsFormat::kCsv;
  if (name == "json") return UnitsFormat::kJson;
  return std::nullopt;
}

std::optional<int64_t> ParseUtcTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  int used = 0;
  std::string rest;
  // %n stores how many characters were read, and 10 forces the full layout: "2024-5-1" yields
  // three numbers but only 8 characters, and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10)
    return std::nullopt;
  rest = text.substr(10);
  if (!rest.empty()) {
    int more = 0;
    const int n = std::sscanf(rest.c_str(), "%c%2d:%2d%n", &sep, &hour, &minute, &more);
    // "T10:30" is 6 characters, so "T9:30" is refused. A Z right after the date fails here too,
    // since no hour follows it.
    if (n != 3 || (sep != 'T' && sep != ' ') || more != 6) return std::nullopt;
    rest = rest.substr(6);
    if (!rest.empty() && rest[0] == ':') {
      if (std::sscanf(rest.c_str(), ":%2d%n", &second, &more) != 1 || more != 3)
        return std::nullopt;
      rest = rest.substr(3);
    }
    // A closing Z changes nothing, because the time is read as UTC anyway; whatever else is left
    // over is refused.
    if (rest == "Z") rest.clear();
    if (!rest.empty()) return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
      year < 1970)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  const time_t seconds = timegm(&tm);
  // timegm carries 2024-02-31 over into March: such a date is not a date.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  // Milliseconds, as in the records: "1970-01-02" is 86400 seconds and gives 86400000.
  return int64_t(seconds) * 1000;
}

std::string FormatUtcTime(int64_t utcMs) {
  // 0 stands for a time not set, such as the release time of a burn never released.
  if (utcMs == 0) return "";
  // The division drops the milliseconds, so 1500 prints as second 1.
  const time_t seconds = time_t(utcMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The heading line of the CSV is written even without records, and its lines end in CR LF. JSON is
// an array with one object per line.
std::string FormatUnits(const std::vector<CUnitRecord>& records, UnitsFormat format) {
  if (format == UnitsFormat::kTable) return Table(records);
  std::string out;
  if (format == UnitsFormat::kCsv) {
    const std::vector<CColumn>& columns = Columns();
    for (size_t i = 0; i < columns.size(); ++i) out += std::string(i ? "," : "") + columns[i].name;
    out += "\r\n";
    for (const CUnitRecord& r : records) {
      for (size_t i = 0; i < columns.size(); ++i)
        out += std::string(i ? "," : "") + CsvField(columns[i].value(r));
      out += "\r\n";
    }
    return out;
  }
  out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    // The comma goes before each object but the first, so none is left after the last.
    out += i == 0 ? "\n  {" : ",\n  {";
    bool first = true;
    for (const CColumn& column : Columns()) {
      out += std::string(first ? "" : ", ") + JsonString(column.name) + ": ";
      out += column.number ? column.value(records[i]) : JsonString(column.value(records[i]));
      first = false;
    }
    out += "}";
  }
  // Without records the result is "[]" on one line; otherwise the closing bracket gets its own
  // line.
  return out + (records.empty() ? "]\n" : "\n]\n");
}

// The labels are padded to one width, so the values line up. Line shows an empty text as "-", for
// example when no serial is free for the next Start.
std::string FormatSerialStatus(const CSerialStatus& status) {
  std::string out;
  Line(out, "Template:          ", status.templateText);
  Line(out, "File offers:       ", status.fileShows);
  Line(out, "Next Start takes:  ", status.nextFree);
  Line(out, "Floor:             ", status.floor);
  Line(out, "High-water mark:   ", status.mark);
  out += "Reservations:      " + std::to_string(status.reservations.size()) + "\n";
  for (const CUnitRecord& r : status.reservations)
    out += "  " + r.serial + "  " + SerialStateName(r.serialState) + "  camera " + r.location +
           "  process " + std::to_string(r.burnerPid) + " on " + r.host + "  since " +
           FormatUtcTime(r.startUtcMs) + "\n";
  out += "In doubt:          " + std::to_string(status.inDoubt.size()) + "\n";
  for (const CUnitRecord& r : status.inDoubt)
    out += "  " + r.serial + "  camera " + r.location + "  " + BurnResultName(r.result) + " " +
           std::to_string(r.statusCode) + "  " + FormatUtcTime(r.startUtcMs) + "\n";
  for (const std::string& note : status.notes) out += "note: " + note + "\n";
  return out;
}
