// The big-number steps of the RSA code (km_crypto_pk.h): loading key values
// into library numbers, the message-below-modulus test, magnitude
// comparison and the limb-wise big-endian export of generated values.
#include "km_crypto_pk.h"
#include "km_errors.h"
#include "km_log.h"
#include "vesk/basalt_stubs.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// The record's limb count, clamped to its capacity (a number that is not
// one reads as empty).
uint32_t used_limbs(const vesk_bigint *a) {
    // used is signed and is tested before the cast: a count of -1 would otherwise turn into
    // 4294967295 and be clamped to a full number instead of an empty one.
    if (a == nullptr || a->used <= 0) return 0;
    return static_cast<uint32_t>(a->used) < VESK_BIGINT_LIMBS ? static_cast<uint32_t>(a->used) : VESK_BIGINT_LIMBS;
}

// Limbs in use without the zero limbs at the top.
uint32_t significant_limbs(const vesk_bigint *a) {
    // Equal values may carry different counts: limbs {5, 0} with two in use and {5} with one both
    // give 1 here, which lets km2_bigint_compare find them equal.
    uint32_t n = used_limbs(a);
    while (n > 0 && a->limbs[n - 1] == 0) --n;
    return n;
}

}  // namespace

VESK_BEGIN_C

int32_t km2_rsa_init_key(vesk_bigint **number, const uint8_t *bytes, uint32_t len) {
    // After a failed read the allocated number stays in *number, so the caller has to release it
    // on failure too.
    int32_t ret = km2_util_init_s_bigint(number);
    if (ret == 0 && *number == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (ret == 0) ret = km2_BIGINT_read_unsigned_bin(*number, bytes, len);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    (*number)->sign = 0;
    return 0;
}

// KM_ERROR_OK means strictly below the modulus: with modulus 55, message 54 passes while 55 and 56
// are refused. A failed load answers KM_ERROR_MEMORY_ALLOCATION_FAILED, whatever the library's
// code was.
int32_t km2_util_check_msg_gt_modulus(const uint8_t *msg, uint32_t len, const vesk_rsa_key *key) {
    // Starts as null because the release at the end runs on every path, also when no number was
    // allocated.
    vesk_bigint *m = nullptr;
    int32_t ret = KM_ERROR_OK;
    if (km2_util_init_s_bigint(&m) != 0 || m == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "km2_util_init_s_bigint failed for msg %s", __func__);
        ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    } else if (km2_BIGINT_read_unsigned_bin(m, msg, len) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "km2_BIGINT_read_unsigned_bin failed for msg %s", __func__);
        ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    } else if (key == nullptr || km2_bigint_compare(m, key->n) >= 0) {
        // A null key ends here as well. A null key->n compares as zero, so every message is
        // refused, even a zero one.
        vesk_log_printf(VESK_LOG_ERROR, "Msg numerically larger than modulus %s", __func__);
        ret = KM_ERROR_INVALID_ARGUMENT;
    }
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "key_temp->bitLength in bits: %u", key != nullptr ? (unsigned)key->bits : 0u);
        vesk_log_printf(VESK_LOG_ERROR, "input_buf_len_temp: %u", (unsigned)len);
    }
    // The message may be what is about to be signed: wiped before it goes.
    km2_bigint_release(m);
    return ret;
}

// Compares magnitudes only: the sign is ignored and a null number counts as zero.
int32_t km2_bigint_compare(const vesk_bigint *a, const vesk_bigint *b) {
    const uint32_t la = significant_limbs(a), lb = significant_limbs(b);
    // The top counted limb is non-zero on both sides, so the longer number is the larger.
    if (la != lb) return la > lb ? 1 : -1;
    // Runs from the top limb down; with no limbs the body is skipped, so null numbers are never
    // dereferenced.
    for (uint32_t i = la; i-- > 0;) {
        if (a->limbs[i] != b->limbs[i]) return a->limbs[i] > b->limbs[i] ? 1 : -1;
    }
    return 0;
}

// Writes whole limbs and keeps leading zeros: 65537 in one limb gives 00 01 00 01 and *out_len 4.
// An empty number succeeds with length 0, even when out is null.
int32_t km2_bigint_to_be_bytes(uint8_t *out, uint32_t *out_len, const vesk_bigint *number, uint32_t capacity) {
    const uint32_t limbs = used_limbs(number);
    const uint32_t needed = 4 * limbs;
    *out_len = needed;
    if (capacity < needed || (out == nullptr && needed != 0)) {
        vesk_log_printf(VESK_LOG_ERROR, "SBILEN[%d>%d]!", (int)needed, (int)capacity);
        *out_len = 0;
        return -1;
    }
    for (uint32_t i = 0; i < limbs; ++i) {
        // Limbs are stored lowest first, so with two limbs the first pass reads limb 1 into
        // out[0..3].
        const uint32_t limb = number->limbs[limbs - 1 - i];
        out[4 * i] = static_cast<uint8_t>(limb >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(limb >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(limb >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(limb);
    }
    return 0;
}

void km2_bigint_release(vesk_bigint *number) {
    if (number == nullptr) return;
    vsup_wipe(number, sizeof *number);
    vesk_SW_BIGINT_free(number);
}

void km2_bigint_wipe_free(vesk_bigint *number) {
    if (number == nullptr) return;
    // The fill is sized by used, so it has to run before used is set to zero. km2_bigint_release
    // wipes the whole record instead.
    mem_fill(number->limbs, 0, 4 * used_limbs(number));
    number->used = 0;
    vesk_SW_BIGINT_free(number);
}

VESK_END_C
