// IFuseRow (class 28): one-time-programmable fuse rows of 64 bits {w0, w1}.
// A row only ever gains bits: a write ORs its words into the row. Rows are
// named by an 8-byte-aligned u32 address; a row never written reads 0.
//
//   op 0 read   counts 0x11  in 8 bytes {u32 row, u32 type 0};
//                            out 12 bytes {u32 w0, u32 w1, u32 status}
//   op 1 write  counts 0x11  in 12 bytes {u32 row, u32 w0, u32 w1};
//                            out 4 bytes {u32 status}
//
// Status: 0 done; 1 the row address is not 8-byte aligned; 2 a read type
// other than 0; 3 the row file could not be written (the row is unchanged).
// Invocation results: 0 whenever a status was written;
// VESK_INVOKE_ERROR_INVALID for a wrong shape.
//
//   <state_dir>/fuses/rows   12-byte records {u32 row, u32 w0, u32 w1},
//                            little-endian, one per row ever written,
//                            replaced whole (write, then rename) per write
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "services/service_base.h"

namespace vesk::services {

class FuseRows {
public:
    enum Status : uint32_t { kDone = 0, kUnalignedRow = 1, kUnknownType = 2, kMediumFailed = 3 };
    struct Row {
        uint32_t w0 = 0;
        uint32_t w1 = 0;
    };

    // Empty state_dir: rows live for one boot. Throws on a damaged file.
    explicit FuseRows(const std::filesystem::path &state_dir);

    uint32_t read(uint32_t row, uint32_t type, Row &out) const;
    uint32_t blow(uint32_t row, Row bits);

private:
    bool save(const std::map<uint32_t, Row> &rows) const;

    std::filesystem::path file_;
    mutable std::mutex m_;
    std::map<uint32_t, Row> rows_;
};

class FuseRowService : public PlatformService {
public:
    FuseRowService(kernel::Kernel &k, std::shared_ptr<FuseRows> rows)
        : PlatformService(k, VESK_CLASS_IFUSEROW, "IFuseRow"), rows_(std::move(rows)) {}

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    std::shared_ptr<FuseRows> rows_;
};

}  // namespace vesk::services
