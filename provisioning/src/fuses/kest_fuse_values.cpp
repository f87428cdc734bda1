/*
 * The fourteen 16-bit fuse values and their write lock.
 *
 * Value i lives in OTP row 0xa03b0 + 8 (i / 2), in the row's first word for
 * even i and its second for odd i; each value is stored twice in its word,
 * low half and high half, and a read ORs the two halves. Command 3 closes
 * value writes for the rest of the load.
 */
#include "kest.h"
#include "kest_fuse_rows.h"

namespace {

constexpr uint32_t kValues = 14;
constexpr uint32_t kValueRowBase = 0xa03b0u;
constexpr uint32_t kPreset = 0xffffffffu;

uint8_t g_fuse_writes_locked;

uint32_t row_of(uint32_t index) { return kValueRowBase + 8u * (index / 2u); }

}  // namespace

VESK_BEGIN_C

uint32_t Kest_ReadFuseValue(uint32_t index, uint32_t *value) {
    if (index >= kValues) return 1;
    vesk_fuse_row row = {kPreset, kPreset};
    if (kest_fuse_row_read(row_of(index), &row) != 0) return 1;
    const uint32_t word = index % 2u == 0 ? row.w0 : row.w1;
    *value = (word & 0xffffu) | (word >> 16);
    return 0;
}

uint32_t Kest_WriteFuseValue(uint32_t index, uint32_t value) {
    if (index >= kValues || g_fuse_writes_locked) return 1;
    // A value is 16 bits; a high half that is neither empty nor the low
    // half again would burn bits nobody asked for.
    const uint32_t low = value & 0xffffu, high = value >> 16;
    if (high != 0 && high != low) return 1;
    const uint32_t word = low | (low << 16);
    vesk_fuse_row row = {0, 0};
    if (index % 2u == 0)
        row.w0 = word;
    else
        row.w1 = word;
    return kest_fuse_row_write(row_of(index), &row) == 0 ? 0u : 1u;
}

void nek_lock_fuses(void) {
    g_fuse_writes_locked = 1;
    KEST_LOG_INFO("%s: nek_lock_fuses() called  g_lock_fuse %x  nek_fuses_locked %d", "tz_app_cmd_handler", 0, 1);
}

VESK_END_C
