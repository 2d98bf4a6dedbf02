#pragma once

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace test {

// A headless server on a port the system picks, for the length of one test.
class ServerFixture : public testing::Test {
  protected:
    explicit ServerFixture(std::string path) : path_(std::move(path)) {}

    void SetUp() override {
        server_ = StartServer(path_, port_);
        ASSERT_TRUE(server_);
    }

    void TearDown() override {
        if (server_) {
            EXPECT_TRUE(StopServer(server_));
        }
    }

    std::string path_;
    std::unique_ptr<ChildProcess> server_;
    std::string port_ = "0";
};

} // namespace test
