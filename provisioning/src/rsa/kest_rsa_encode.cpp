/*
 * Encoding of RSA blocks: PKCS#1 v1.5 block type 2 and OAEP (RFC 8017),
 * and the fill that turns every zero byte of a buffer non-zero.
 *
 * The fill draws one byte at a time for each zero; a failed draw, or 64
 * zero draws in a row for one byte, ends it with 6, so a stuck random
 * source cannot hang the application.
 */
#include "kest_rsa.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kFail = 1;
constexpr uint32_t kInvalid = 6;
constexpr uint32_t kTooLong = 4100;
constexpr uint32_t kMaxZeroDraws = 64;

}  // namespace

VESK_BEGIN_C

uint32_t Kest_NonzeroRandom(uint8_t *buffer, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        for (uint32_t draws = 0; buffer[i] == 0; ++draws) {
            if (draws == kMaxZeroDraws || vesk_random_bytes(buffer + i, 1) != 1) return kInvalid;
        }
    }
    return 0;
}

uint32_t Kest_Pkcs1Encode(uint32_t bits, const uint8_t *msg, uint32_t msg_len, uint8_t *block, uint32_t *capacity) {
    const uint32_t k = (bits + 7) / 8;
    if (k < KEST_RSA_MIN_K || msg_len > k - KEST_RSA_MIN_K) return kFail;
    if (*capacity < k) {
        *capacity = k;
        return kFail;
    }
    // 0x00 0x02, k - len - 3 non-zero random bytes, 0x00, the message.
    const uint32_t ps = k - msg_len - 3;
    block[0] = 0x00;
    block[1] = 0x02;
    if (vesk_random_bytes(block + 2, ps) != ps) return kFail;
    const uint32_t r = Kest_NonzeroRandom(block + 2, ps);
    if (r != 0) return r;
    block[2 + ps] = 0x00;
    memcpy_bounded(block + 3 + ps, msg_len, msg, msg_len);
    *capacity = k;
    return 0;
}

uint32_t Kest_OaepEncode(const vesk_rsa_oaep_params *oaep, uint32_t bits, const uint8_t *msg, uint32_t msg_len,
                         uint8_t *block, uint32_t *capacity) {
    const uint32_t h = oaep != nullptr ? kest_oaep_hash_length(oaep->hash) : 0;
    if (h == 0) return kInvalid;
    const uint32_t k = (bits + 7) / 8;
    if (k > KEST_RSA_MAX_BYTES || *capacity < k || k < 2 * h + 2 || msg_len > k - 2 * h - 2) return kTooLong;
    // EM = 0x00 || maskedSeed || maskedDB, DB = lHash || zeros || 0x01 || M.
    const uint32_t db_len = k - h - 1;
    uint8_t *seed = block + 1, *db = block + 1 + h;
    mem_fill(block, 0, k);
    uint32_t r = kest_oaep_label_hash(oaep, db);
    if (r != 0) return r;
    db[db_len - msg_len - 1] = 0x01;
    memcpy_bounded(db + db_len - msg_len, msg_len, msg, msg_len);
    if (vesk_random_bytes(seed, h) != h) return kFail;
    r = Kest_Mgf1(oaep->hash, seed, h, db, db_len);
    if (r == 0) r = Kest_Mgf1(oaep->hash, db, db_len, seed, h);
    if (r == 0) *capacity = k;
    return r;
}

VESK_END_C
