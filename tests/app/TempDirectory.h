/*
 * Makes a fresh directory on construction and deletes it on destruction, with helpers that read
 * and write files in it by name, in binary so that line ends stay as given.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A station directory of its own for each test, removed with everything in it.
class CTempDirectory {
 public:
  // Taken by value because mkdtemp overwrites the trailing XXXXXX in the string's own buffer.
  explicit CTempDirectory(std::string pattern = "/tmp/lc_dialog_XXXXXX") {
    EXPECT_TRUE(mkdtemp(pattern.data()));
    m_dir = pattern;
  }
  ~CTempDirectory() { std::filesystem::remove_all(m_dir); }
  // A copy would delete the same directory a second time.
  CTempDirectory(const CTempDirectory&) = delete;
  CTempDirectory& operator=(const CTempDirectory&) = delete;

  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string m_dir;
};
