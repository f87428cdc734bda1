// The input format of the command targets (tessera_commands, kest_commands,
// tessera_keyblob's tail): a setup byte, then up to kMaxRecords commands.
//
//   input   := setup:u8 record*
//   record  := pick:u8 flags:u8 response_len:u16 body_len:u16 body
//
// pick chooses the command id from the target's table (modulo its size);
// the request is that id followed by body (fewer bytes at the end of the
// input). Multi-byte fields are little-endian. The seed writer
// (make_seeds.cpp) turns requests recorded from the project's clients
// into records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_device.h"

namespace vesk::fuzz {

constexpr size_t kMaxRecords = 4;
constexpr size_t kMaxResponse = 16384;

struct Command {
    uint32_t id = 0;
    uint8_t flags = 0;
    size_t response_len = 0;
    Bytes request;  // the id, then the body
};

// The next record, or nothing at the end of the input.
std::optional<Command> next_command(InputReader &in, const std::vector<uint32_t> &table);

// One record as the seed writer stores it.
Bytes encode_record(const std::vector<uint32_t> &table, const Bytes &request, size_t response_len,
                    uint8_t flags = 0);

}  // namespace vesk::fuzz
