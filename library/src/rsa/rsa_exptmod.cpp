/*
 * The raw RSA key operation (slot vesk_SW_RSA_exptmod): big-endian bytes in,
 * the public operation (mode 0, key type 0) or the blinded private one
 * (mode 1, key type 1 or 2), and the result written right-aligned over
 * exactly k bytes, k the modulus's byte length.
 *
 * An input with more words than the modulus is refused by the public
 * operation unless its extra words are zero, and reduced as a whole by the
 * private one. The result is written without looking at its value, and both
 * temporaries are wiped before they are released.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

namespace {

bool number_ok(const vesk_bigint *a) {
    return a != nullptr && a->used >= 0 && a->used <= static_cast<int32_t>(VESK_BIGINT_LIMBS);
}

}  // namespace

extern "C" {

uint32_t vesk_SW_RSA_exptmod(const vesk_rsa_key *key, const uint8_t *in, uint32_t in_len, uint8_t *out,
                             uint32_t *out_len, uint32_t mode) {
    if (in == nullptr || out == nullptr || out_len == nullptr || key == nullptr || mode > SW_RSA_MODE_PRIVATE) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    if (key->type > 2 || (mode == SW_RSA_MODE_PUBLIC && key->type != VESK_RSA_KEY_PUBLIC) ||
        (mode == SW_RSA_MODE_PRIVATE && key->type == VESK_RSA_KEY_PUBLIC)) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    const vesk_bigint *exponent = mode == SW_RSA_MODE_PRIVATE ? key->d : key->e;
    if (!number_ok(key->n) || !number_ok(exponent)) return SW_RSA_ERR_INVALID_ARG;

    vesk_bigint *input = nullptr, *result = nullptr;
    uint32_t rc = vesk_SW_BIGINT_init(&input);
    if (rc == SW_RSA_SUCCESS) rc = vesk_SW_BIGINT_init(&result);
    if (rc == SW_RSA_SUCCESS) rc = vesk_SW_BIGINT_read_unsigned_bin(input, in, in_len);
    if (rc == SW_RSA_SUCCESS) {
        // Leading zero words count.
        input->used = static_cast<int32_t>((in_len + 3) / 4);
        rc = mode == SW_RSA_MODE_PRIVATE ? vesk_SW_RSA_private_op(result, input, key->d, key->n)
                                         : vesk_SW_RSA_public_op(result, input, key->e, key->n);
    }
    if (rc == SW_RSA_SUCCESS) {
        uint32_t k = vesk_SW_BIGINT_unsigned_bin_size(key->n);
        if (*out_len < k) {
            *out_len = k;
            rc = SW_RSA_ERR_SIZE;
        } else {
            *out_len = k;
            // The result is below n, so its low k bytes are all of it; they
            // are written whatever their value, leading zeros included, so
            // that nothing here depends on a (possibly secret) result.
            for (uint32_t i = 0; i < k; ++i) {
                out[k - 1 - i] = static_cast<uint8_t>(result->limbs[i / 4] >> (8 * (i % 4)));
            }
        }
    }
    vesk_SW_wipe_free(input, sizeof *input);
    vesk_SW_wipe_free(result, sizeof *result);
    return rc;
}

}  // extern "C"
