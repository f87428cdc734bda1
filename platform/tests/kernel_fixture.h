// A fresh boot of the stand-in on a throwaway state directory, with a
// normal-world client and helpers to send probe commands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "kernel/app.h"
#include "kernel/kernel.h"
#include "testing/bytes.h"

namespace vesk::test {

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    kernel::KernelConfig config();
    void boot();
    kernel::App &load_probe();

    // A probe command: u32 id + payload; returns the response bytes.
    struct Reply {
        int32_t invoke_result;
        int32_t status;
        std::vector<uint8_t> data;  // after the status word
        uint32_t u32(size_t i) const;
    };
    Reply probe(kernel::App &app, uint32_t cmd, const std::vector<uint8_t> &payload = {}, size_t response = 128);
    kernel::KObjectPtr legacy(kernel::App &app);

    std::vector<std::string> log_texts(const std::string &app) const;

    std::filesystem::path state_dir;
    std::unique_ptr<kernel::Kernel> k;
    std::unique_ptr<client::Arena> arena;
    std::unique_ptr<client::Client> nw;
    unsigned invoke_timeout_ms = 20000;
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b);

// Indices of the probe's report (command 8).
enum Report {
    kBound, kRefcount, kObj0, kObj1, kObj2, kObj3, kStartups, kTeardowns, kBumps, kLogFlags, kYieldInterval,
    kYieldValue, kHeapInUse,
};

}  // namespace vesk::test
