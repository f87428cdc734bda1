// Shared by tessera's tests: the ids of the storage/dispatch hooks
// (hooks/km_hooks_storage.cpp), a view of the dispatcher's state, log-line
// matching, and direct access to the stand-in's replay-protected medium.
//
// Names: kHook<What> are hook ids; kCmd<What> command ids.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/storage/sector_store.h"
#include "tessera_fixture.h"

namespace vesk::test {

enum : uint32_t {
    kHookState = 0x7E020001,
    kHookRollbackAdd,
    kHookRollbackCheck,
    kHookRollbackDelete,
    kHookRollbackDeleteAll,
    kHookRollbackFill,
    kHookRollbackEntry,
    kHookKmRead,
    kHookKmWrite,
    kHookGkInit,
    kHookGkPut,
    kHookGkGetUid,
    kHookGkGetSid,
    kHookGkDeleteUid,
    kHookGkDeleteAll,
    kHookGkRemoveRedundant,
    kHookSfsSet,
    kHookSfsGet,
    kHookFuse,
    kHookProperty,
    kHookPropertyPeek,
    kHookTextProperty,
    kHookFreeCaches,
    kHookSecureBoot,
    kHookCmdName,
    kHookTagName,
    kHookDumpParams,
    kHookRpmbInit,
};

enum : uint32_t {
    kCmdGetVersion = 0x200,
    kCmdReadDeviceState = 0x202,
    kCmdWriteDeviceState = 0x203,
    kCmdSetVersion = 0x207,
    kCmdGenerateKey = 0x108,
    kCmdGetCharacteristics = 0x109,
    kCmdImportKey = 0x10B,
    kCmdExportKey = 0x10C,
    kCmdDeleteKey = 0x10D,
    kCmdBegin = 0x10F,
    kCmdUpdate = 0x111,
    kCmdFinish = 0x112,
    kCmdAbort = 0x113,
    kCmdUpgrade = 0x114,
    kCmdConfigure = 0x116,
    kCmdGkEnroll = 0x1001,
    kCmdGkVerify = 0x1002,
};

constexpr uint32_t kKmPartition = 0x4B4D5442;
constexpr uint32_t kGkPartition = 0x474B3232;
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kRollbackFirstSector = 16;  // area 2 of the key-management partition

// Keymaster statuses the tests look for.
constexpr int32_t kUnknownError = -1000;
constexpr int32_t kInvalidTag = -40;
constexpr int32_t kNotConfigured = -64;
constexpr int32_t kInsufficientBuffer = -29;
constexpr int32_t kInvalidArgument = -38;
constexpr int32_t kNotPresent = -33;
constexpr int32_t kTableFull = -56;
constexpr int32_t kTransferFailed = -8;
constexpr int32_t kSecbootStorageFailed = -10001;

// Mirrors the answer word for word: 5 + 3 + 5 + 2 = 15 values of 32 bits. state() fills it by
// position, so field order and width must match what the hook writes.
struct KmState {
    uint32_t initialised, configured, version_set, storage_initialised, storage_available;
    uint32_t device_handle, km_partition, gk_partition;
    uint32_t hal_major, hal_minor, words[3];
    uint32_t rollback_cache, gk_cache;
};

class KmTest : public TesseraTest {
protected:
    // Hook commands carry u32/u64 arguments; answers start at offset 4.
    Rsp hook_cmd(const Req &r, size_t response_len = 256) { return send(r, response_len); }

    KmState state() {
        Rsp r = send(Req(kHookState), 4 + 15 * 4);
        KmState s{};
        uint32_t *f = &s.initialised;
        for (size_t i = 0; i < 15; ++i) f[i] = r.u32(4 + 4 * i);
        return s;
    }

    // A command that passes the storage gate.
    Rsp get_version(size_t response_len = 20) { return send(Req(kCmdGetVersion), response_len); }

    // w4, w8 and w20 are named by their byte offset in the request, the id being at 0; major lands
    // at 12 and minor at 16.
    Rsp set_version(uint32_t w4, uint32_t w8, uint32_t major, uint32_t minor, uint32_t w20) {
        return send(Req(kCmdSetVersion).u32(w4).u32(w8).u32(major).u32(minor).u32(w20), 16);
    }

    // Log lines as the environment received them: "<8>tessera: " + text.
    static std::string line(const std::string &text) { return "<8>tessera: " + text; }
    // Compares whole lines, so text that is just the start or a part of a logged line does not
    // count.
    size_t count_logged(const std::string &text) const {
        size_t n = 0;
        for (const auto &l : tessera_logs()) n += l == line(text) ? 1 : 0;
        return n;
    }
    bool logged(const std::string &text) const { return count_logged(text) != 0; }
    // The failure form "%s:%u:%d" (function, any source line, result).
    bool logged_failure(const std::string &function, int32_t result) const {
        // The colons closing head and opening tail stop partial matches: a longer function name
        // fails, and result 8 does not match a line ending in 18.
        const std::string head = line(function + ":");
        const std::string tail = ":" + std::to_string(result);
        for (const auto &l : tessera_logs()) {
            // Demands at least one character between head and tail, which also keeps the two from
            // overlapping and the length passed to substr positive.
            if (l.size() <= head.size() + tail.size() || l.compare(0, head.size(), head) != 0) continue;
            if (l.compare(l.size() - tail.size(), tail.size(), tail) != 0) continue;
            const std::string middle = l.substr(head.size(), l.size() - head.size() - tail.size());
            if (middle.find_first_not_of("0123456789") == std::string::npos) return true;
        }
        return false;
    }

    // The stand-in's replay-protected medium, read and written behind
    // tessera's back.
    std::filesystem::path partition_dir(uint32_t id) const { return state_dir / "rpmb" / storage::hex32(id); }
    bool partition_exists(uint32_t id) const { return std::filesystem::exists(partition_dir(id) / "sectors"); }
    // The file holds the count as decimal text. 0 also stands for a file that could not be read;
    // text that is not a number makes stoul throw.
    uint32_t partition_sectors(uint32_t id) const {
        auto bytes = storage::read_file(partition_dir(id) / "sectors");
        return bytes ? static_cast<uint32_t>(std::stoul(std::string(bytes->begin(), bytes->end()))) : 0;
    }
    std::vector<uint8_t> medium_sector(uint32_t id, uint32_t sector) const {
        std::vector<uint8_t> out(kSectorSize);
        storage::SectorStore(partition_dir(id), kSectorSize).read(sector, out.data());
        return out;
    }
    // Just the pointer is passed on, so bytes must hold a full sector of 512 bytes.
    void poke_medium_sector(uint32_t id, uint32_t sector, const std::vector<uint8_t> &bytes) const {
        storage::SectorStore(partition_dir(id), kSectorSize).write(sector, bytes.data());
    }
    // Starts at the highest byte and shifts down: 01 02 followed by six zeros gives 0x0201. Needs
    // off + 8 <= b.size(), as indexing is unchecked.
    static uint64_t le64(const std::vector<uint8_t> &b, size_t off) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[off + i];
        return v;
    }
};

}  // namespace vesk::test
