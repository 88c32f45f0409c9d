/*
 * Holds the fixed catalogue of controllers and finds an embedded INI text by searching for its
 * data-item number.
 */
#include "device/BuiltinIcIni.h"

// Callers address rows by position, so inserting a row shifts the index of every row after it.
static const CBuiltinIcEntry kEntries[] = {
    {"VTX7368/7372", 2000},      {"VTX7375D", 2001},
    {"VTX7324", 2002},           {"VTX7316", 2003},
    {"VTX7319/7383", 2004},      {"VTX7348", 2005},
    {"VTX7331/7390/7327", 2006}, {"VTX7345/7390B/7327B", 2007},
    {"VTX7352", 2008},           {"VTX7399/0417C", 2009},
    {"VTX7387", 2010},           {"VTX7357", 2011},
    {"VTX7393/7378", 2012},      {"VTX7309", 2013},
    {"VTX7364", 2014},           {"VTX7305", 2015},
    {"VTX7321", 2016},           {"VTX7314", 2017},
    {"VTX7336", 2018},
};

std::span<const CBuiltinIcEntry> BuiltinIcEntries() { return kEntries; }

std::string_view BuiltinIcIniText(int number) {
  for (const CBuiltinIcIniText& item : BuiltinIcIniTexts()) {
    if (item.number == number) return item.text;
  }
  // A missing item and an empty text look the same to the caller.
  return {};
}
