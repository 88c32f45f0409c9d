#include "platform/ProgramDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(ProgramDirectory, IsTheExecutablesDirectoryWithATrailingSlash) {
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  std::string expected(exe);
  expected.resize(expected.rfind('/') + 1);
  EXPECT_EQ(ProgramDirectory(), expected);
  EXPECT_EQ(ProgramDirectoryNoSlash() + "/", expected);
}

TEST(ProgramDirectory, TestOverrideAddsTheSlashAndEmptyRestores) {
  const std::string real = ProgramDirectory();
  SetProgramDirectoryForTest("/tmp/station");
  EXPECT_EQ(ProgramDirectory(), "/tmp/station/");
  EXPECT_EQ(ProgramDirectoryNoSlash(), "/tmp/station");
  SetProgramDirectoryForTest("");
  EXPECT_EQ(ProgramDirectory(), real);
}
