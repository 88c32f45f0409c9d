#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/platform_linux/UmockdevTestbed.h"

// Tests against the emulated kernel need the umockdev preload library from process start;
// without it they are skipped (exit code 77) rather than failed.
class CEmulatedKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CUmockdevTestbed::Preloaded()) {
      std::fprintf(stderr, "libumockdev-preload.so.0 is not loaded: skipped\n");
      std::exit(77);
    }
    m_testbed = std::make_unique<CUmockdevTestbed>();
  }
  void TearDown() override { m_testbed.reset(); }

  CUmockdevTestbed& Testbed() { return *m_testbed; }

 private:
  std::unique_ptr<CUmockdevTestbed> m_testbed;
};
