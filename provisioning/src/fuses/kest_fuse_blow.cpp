/*
 * Blowing the provisioning fuses: a random seed in four rows, each row's
 * top byte its CRC-7 check byte, then the eleven rows of the device
 * maker's table.
 *
 * Fuse rows only gain bits, so nothing is written unless all of it can be:
 * the 32 seed bytes are drawn first, a seed of all zeros or all ones is
 * refused, and a seed row that already holds bits refuses the blow (new
 * bits ORed into an old seed would break its check byte). The first write
 * that fails ends the blow with 1.
 */
#include "device_data.h"
#include "kest.h"
#include "kest_fuse_rows.h"
#include "support/endian.h"
#include "vesk/mem.h"

namespace {

constexpr uint32_t kSeedRows[4] = {0xa01b0u, 0xa01b8u, 0xa01c0u, 0xa01c8u};
constexpr uint32_t kSeedBytes = 8u * 4u;
constexpr uint32_t kBlowAllowedBit = 0x2u;
constexpr uint32_t kCrc7Reflected = 0x51u;  // x^7 + x^6 + x^2 + 1, bits reversed

// The seed rows from the drawn bytes: {w0, w1} little-endian, the top byte
// of w1 replaced by the check byte.
void seed_rows(const uint8_t *seed, vesk_fuse_row *rows) {
    for (uint32_t i = 0; i < 4; ++i) {
        rows[i].w0 = vsup_load_le32(seed + 8 * i);
        const uint32_t w1 = vsup_load_le32(seed + 8 * i + 4) & 0x00ffffffu;
        rows[i].w1 = w1 | (Kest_FuseCheckByte(rows[i].w0, w1) << 24);
    }
}

bool seed_is_degenerate(const vesk_fuse_row *rows) {
    uint32_t all_zero = 1, all_ones = 1;
    for (uint32_t i = 0; i < 4; ++i) {
        all_zero &= rows[i].w0 == 0 ? 1u : 0u;
        all_ones &= rows[i].w0 == 0xffffffffu ? 1u : 0u;
    }
    return all_zero || all_ones;
}

// 0 when every seed row reads back empty.
uint32_t seed_rows_empty(void) {
    for (uint32_t row : kSeedRows) {
        vesk_fuse_row now = {0, 0};
        if (kest_fuse_row_read(row, &now) != 0 || now.w0 != 0 || now.w1 != 0) return 1;
    }
    return 0;
}

}  // namespace

VESK_BEGIN_C

uint32_t Kest_FuseCheckByte(uint32_t w0, uint32_t w1) {
    uint8_t data[7];
    vsup_store_le32(data, w0);
    data[4] = static_cast<uint8_t>(w1);
    data[5] = static_cast<uint8_t>(w1 >> 8);
    data[6] = static_cast<uint8_t>(w1 >> 16);
    uint32_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ kCrc7Reflected : crc >> 1;
    }
    return crc & 0x7fu;
}

uint32_t Kest_BlowFuses(void) {
    uint32_t state = 0;
    if (vesk_read_security_state(&state) != 0) return 1;
    if ((state & kBlowAllowedBit) == 0) return 0;

    uint8_t seed[kSeedBytes];
    vesk_fuse_row rows[4];
    const bool drawn = vesk_random_bytes(seed, sizeof seed) == sizeof seed;
    if (drawn) seed_rows(seed, rows);
    mem_fill(seed, 0, sizeof seed);
    uint32_t result = !drawn || seed_is_degenerate(rows) ? 1u : seed_rows_empty();
    for (uint32_t i = 0; result == 0 && i < 4; ++i) result = kest_fuse_row_write(kSeedRows[i], &rows[i]);
    for (uint32_t i = 0; result == 0 && i < KEST_FUSE_TABLE_ROWS; ++i) {
        const vesk_fuse_row row = {kest_fuse_table[i].w0, kest_fuse_table[i].w1};
        result = kest_fuse_row_write(kest_fuse_table[i].row, &row);
    }
    mem_fill(rows, 0, sizeof rows);
    return result;
}

// One row call: the service's answer and the status it handed back.
uint32_t kest_fuse_row_read(uint32_t row, vesk_fuse_row *out) {
    uint32_t status = 1;
    return vesk_fuse_row_read(row, 0, out, &status) == 0 && status == 0 ? 0u : 1u;
}

uint32_t kest_fuse_row_write(uint32_t row, const vesk_fuse_row *value) {
    uint32_t status = 1;
    return vesk_fuse_row_write(row, value, &status) == 0 && status == 0 ? 0u : 1u;
}

VESK_END_C
