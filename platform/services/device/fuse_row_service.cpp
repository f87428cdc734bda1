#include "services/device/fuse_row_service.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vesk::services {

namespace {
constexpr size_t kRecord = 12;
}

FuseRows::FuseRows(const std::filesystem::path &state_dir) {
    if (state_dir.empty()) return;
    file_ = state_dir / "fuses" / "rows";
    std::filesystem::create_directories(file_.parent_path());
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % kRecord != 0) throw std::runtime_error("the fuse rows file " + file_.string() + " is damaged");
    for (size_t i = 0; i < bytes.size(); i += kRecord)
        rows_[le32(&bytes[i])] = Row{le32(&bytes[i + 4]), le32(&bytes[i + 8])};
}

uint32_t FuseRows::read(uint32_t row, uint32_t type, Row &out) const {
    if (row % 8 != 0) return kUnalignedRow;
    if (type != 0) return kUnknownType;
    std::lock_guard<std::mutex> lk(m_);
    auto it = rows_.find(row);
    out = it == rows_.end() ? Row{} : it->second;
    return kDone;
}

uint32_t FuseRows::blow(uint32_t row, Row bits) {
    if (row % 8 != 0) return kUnalignedRow;
    std::lock_guard<std::mutex> lk(m_);
    std::map<uint32_t, Row> next = rows_;
    Row &r = next[row];
    r.w0 |= bits.w0;
    r.w1 |= bits.w1;
    if (!save(next)) return kMediumFailed;
    rows_ = std::move(next);
    return kDone;
}

bool FuseRows::save(const std::map<uint32_t, Row> &rows) const {
    if (file_.empty()) return true;
    std::vector<uint8_t> bytes(rows.size() * kRecord);
    size_t at = 0;
    for (const auto &[row, r] : rows) {
        put_le32(&bytes[at], row);
        put_le32(&bytes[at + 4], r.w0);
        put_le32(&bytes[at + 8], r.w1);
        at += kRecord;
    }
    std::filesystem::path tmp = file_;
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file_, ec);
    return !ec;
}

int32_t FuseRowService::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    if (op > 1 || !is_call(call, op, VESK_COUNTS(1, 1, 0, 0)) || !buffers_usable(call))
        return VESK_INVOKE_ERROR_INVALID;
    const auto *in = static_cast<const uint8_t *>(call.in_buf(0).ptr);
    kernel::KArg &out = call.out_buf(0);
    auto *o = static_cast<uint8_t *>(out.ptr);
    if (op == 0) {
        if (call.in_buf(0).size != 8 || out.size < 12) return VESK_INVOKE_ERROR_INVALID;
        FuseRows::Row r;
        const uint32_t status = rows_->read(le32(in), le32(in + 4), r);
        put_le32(o, status == FuseRows::kDone ? r.w0 : 0);
        put_le32(o + 4, status == FuseRows::kDone ? r.w1 : 0);
        put_le32(o + 8, status);
        out.size = 12;
        return VESK_INVOKE_OK;
    }
    if (call.in_buf(0).size != 12 || out.size < 4) return VESK_INVOKE_ERROR_INVALID;
    put_le32(o, rows_->blow(le32(in), FuseRows::Row{le32(in + 4), le32(in + 8)}));
    out.size = 4;
    return VESK_INVOKE_OK;
}

}  // namespace vesk::services
