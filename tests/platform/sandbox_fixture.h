// A fresh sandbox for each test, removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include "platform/FileManager.h"
#include "platform/Sandbox.h"

namespace platform {

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Sandbox::fresh();
    ASSERT_TRUE(made);
    box_.emplace(*made);
  }
  void TearDown() override {
    if (box_) FileManager::remove(box_->root());
  }
  const Sandbox& box() const { return *box_; }

 private:
  std::optional<Sandbox> box_;
};

}  // namespace platform
