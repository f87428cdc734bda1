/*
 * The padded RSA entries (slots vesk_SW_RSA_encrypt, _decrypt, _sign and
 * _verify): argument checks, one block of k bytes from the padding layer,
 * and the raw key operation under it.
 *
 * Result spaces differ by entry, as callers rely on them: encryption,
 * signing and verification report every failure after their first argument
 * checks as 1; decryption passes the raw operation's and the decoders'
 * codes through. Padding 5 (none) takes and gives exactly k bytes; signing
 * with it hands the digest to the private operation as given.
 *
 * Every buffer that held an encoded block is wiped before release.
 * Decryption does not look at the decoded block itself: the decoders judge
 * it in constant time and their verdict is returned as it is.
 */
#include "rsa/rsa.h"
#include "core/sw_support.h"

namespace {

// PKCS#1 v1.5's least overhead (00 02, eight padding bytes, 00), which
// encryption also applies to OAEP, and decryption to every padding.
constexpr uint32_t kPkcs1Overhead = 11;

// A limb count from 0 to VESK_BIGINT_LIMBS passes, so code that walks the words stays inside the
// array. The entries below test only n with it; the exponent gets the same test in
// vesk_SW_RSA_exptmod.
bool number_ok(const vesk_bigint *a) {
    return a != nullptr && a->used >= 0 && a->used <= static_cast<int32_t>(VESK_BIGINT_LIMBS);
}

}  // namespace

extern "C" {

// The key must be of the public type, which vesk_SW_RSA_exptmod checks, so a wrong type shows up
// only after the block has been padded. A null input is refused here for padding none alone; the
// OAEP encoder accepts one when the length is 0.
uint32_t vesk_SW_RSA_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    if ((padding == SW_RSA_PAD_NONE && in == nullptr) || out == nullptr || out_len == nullptr || key == nullptr ||
        !number_ok(key->n)) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    if (padding != SW_RSA_PAD_PKCS1_ENC && padding != SW_RSA_PAD_OAEP && padding != SW_RSA_PAD_NONE) {
        return SW_RSA_FAILURE;
    }
    const uint32_t k = vesk_SW_BIGINT_unsigned_bin_size(key->n);
    // The OAEP encoder works out its own block size as (mod_bits + 7) / 8, which has to agree with
    // k: 2047 and 2048 bits both give 256 bytes.
    const uint32_t mod_bits = vesk_SW_BIGINT_modulus_bits(key->n);
    // A short output buffer is caught before any padding work, and the caller learns the size
    // needed from *out_len.
    if (*out_len < k) {
        *out_len = k;
        return SW_RSA_FAILURE;
    }
    // With k = 256, PKCS#1 input may have up to 245 bytes. OAEP then applies its own tighter
    // limit, 256 - 2 * 32 - 2 = 190 for a 32-byte hash. The sum is taken in 64 bits so that a huge
    // in_len cannot wrap round and pass.
    if (padding == SW_RSA_PAD_NONE ? in_len != k : static_cast<uint64_t>(in_len) + kPkcs1Overhead > k) {
        return SW_RSA_FAILURE;
    }
    uint8_t *buffer = vesk_SW_RSA_alloc_bytes(k);
    if (buffer == nullptr) return SW_RSA_FAILURE;

    const uint8_t *block = buffer;
    uint32_t block_len = k;
    uint32_t rc = SW_RSA_SUCCESS;
    if (padding == SW_RSA_PAD_NONE) {
        // Nothing has been written to the buffer yet, so it needs no wipe. Setting it to null
        // keeps the release at the end from touching freed memory.
        vesk_SW_free(buffer);
        buffer = nullptr;
        block = in;
        block_len = in_len;
    } else if (padding == SW_RSA_PAD_OAEP) {
        // block_len goes in as the buffer's capacity and comes back as the encoded length, which
        // is k.
        rc = oaep == nullptr ? static_cast<uint32_t>(SW_RSA_FAILURE)
                             : vesk_SW_RSA_oaep_encode(in, in_len, oaep->label, oaep->label_len, mod_bits, oaep->hash,
                                                       buffer, &block_len);
    } else {
        rc = vesk_SW_RSA_pkcs1_v15_encode(in, in_len, 2, mod_bits, 0, buffer, &block_len);
    }
    if (rc == SW_RSA_SUCCESS) rc = vesk_SW_RSA_exptmod(key, block, block_len, out, out_len, SW_RSA_MODE_PUBLIC);
    vesk_SW_wipe_free(buffer, k);
    return rc == SW_RSA_SUCCESS ? SW_RSA_SUCCESS : SW_RSA_FAILURE;
}

// The raw private operation fills a temporary block of k bytes, and the padding then decides how
// the message leaves it. A public key is refused by vesk_SW_RSA_exptmod, not here.
uint32_t vesk_SW_RSA_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    if (in == nullptr || out == nullptr || out_len == nullptr || key == nullptr || !number_ok(key->n) ||
        (padding != SW_RSA_PAD_PKCS1_ENC && padding != SW_RSA_PAD_OAEP && padding != SW_RSA_PAD_NONE)) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    const uint32_t k = vesk_SW_BIGINT_unsigned_bin_size(key->n);
    const uint32_t mod_bits = vesk_SW_BIGINT_modulus_bits(key->n);
    // The ciphertext must have its full width: one whose leading zero bytes were dropped is
    // refused, although its value is the same.
    if (k < kPkcs1Overhead || in_len != k) return SW_RSA_ERR_INPUT_LENGTH;
    uint8_t *block = vesk_SW_RSA_alloc_bytes(in_len);
    if (block == nullptr) return SW_RSA_ERR_NO_MEMORY;

    uint32_t block_len = in_len;
    uint32_t rc = vesk_SW_RSA_exptmod(key, in, in_len, block, &block_len, SW_RSA_MODE_PRIVATE);
    if (rc == SW_RSA_SUCCESS) {
        if (padding == SW_RSA_PAD_NONE) {
            // Unlike encryption, a short buffer here leaves *out_len as it was.
            if (*out_len < k) {
                rc = SW_RSA_ERR_INVALID_ARG;
            } else {
                vesk_SW_memcpy(out, block, k);
                *out_len = k;
            }
        } else if (padding == SW_RSA_PAD_OAEP) {
            // The OAEP decoder wants room for k bytes, not just for the message: with k = 256 and
            // a 3-byte message, *out_len must be at least 256 on entry and is 3 afterwards.
            rc = oaep == nullptr ? static_cast<uint32_t>(SW_RSA_ERR_INVALID_ARG)
                                 : vesk_SW_RSA_oaep_decode(block, k, oaep->label, oaep->label_len, mod_bits,
                                                           oaep->hash, out, out_len);
        } else {
            rc = vesk_SW_RSA_pkcs1_v15_decode(block, k, 2, mod_bits, out, out_len);
        }
    }
    vesk_SW_wipe_free(block, in_len);
    return rc;
}

// The hash argument matters only for PKCS#1 padding; both PSS paddings take theirs from pss->hash.
uint32_t vesk_SW_RSA_sign(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                          const uint8_t *digest, uint32_t digest_len, uint8_t *sig, uint32_t *sig_len) {
    if ((padding == SW_RSA_PAD_NONE && digest == nullptr) || sig == nullptr || sig_len == nullptr ||
        key == nullptr || !number_ok(key->n)) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    if (padding != SW_RSA_PAD_PKCS1_SIGN && padding != SW_RSA_PAD_PSS && padding != SW_RSA_PAD_NONE &&
        padding != SW_RSA_PAD_PSS_AUTO_SALT) {
        return SW_RSA_FAILURE;
    }
    const uint32_t k = vesk_SW_BIGINT_unsigned_bin_size(key->n);
    const uint32_t mod_bits = vesk_SW_BIGINT_modulus_bits(key->n);
    // A short signature buffer fails without the needed size being stored in *sig_len, unlike in
    // encryption.
    if (*sig_len < k) return SW_RSA_FAILURE;
    uint8_t *buffer = vesk_SW_RSA_alloc_bytes(k);
    if (buffer == nullptr) return SW_RSA_FAILURE;

    const uint8_t *block = buffer;
    uint32_t block_len = k;
    uint32_t rc = SW_RSA_SUCCESS;
    if (padding == SW_RSA_PAD_PKCS1_SIGN) {
        rc = vesk_SW_RSA_pkcs1_v15_encode(digest, digest_len, 1, mod_bits, hash, buffer, &block_len);
    } else if (padding == SW_RSA_PAD_NONE) {
        vesk_SW_free(buffer);
        buffer = nullptr;
        // The digest's length is not compared with k. A shorter one is taken as a smaller number,
        // and the signature still fills k bytes.
        block = digest;
        block_len = digest_len;
    } else {
        // Automatic salt makes no difference to signing: both PSS paddings encode with
        // pss->salt_len.
        rc = pss == nullptr ? static_cast<uint32_t>(SW_RSA_FAILURE)
                            : vesk_SW_RSA_pss_encode(digest, digest_len, pss->salt_len, mod_bits, pss->hash, buffer,
                                                     &block_len);
    }
    if (rc == SW_RSA_SUCCESS) rc = vesk_SW_RSA_exptmod(key, block, block_len, sig, sig_len, SW_RSA_MODE_PRIVATE);
    vesk_SW_wipe_free(buffer, k);
    return rc == SW_RSA_SUCCESS ? SW_RSA_SUCCESS : SW_RSA_FAILURE;
}

// The public operation recovers the block from the signature, and the padding decides how it is
// checked against the digest.
uint32_t vesk_SW_RSA_verify(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss,
                            uint32_t hash, const uint8_t *digest, uint32_t digest_len, const uint8_t *sig,
                            uint32_t sig_len) {
    if (sig == nullptr || (padding == SW_RSA_PAD_NONE && digest == nullptr) || key == nullptr ||
        !number_ok(key->n)) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    if (padding != SW_RSA_PAD_PKCS1_SIGN && padding != SW_RSA_PAD_PSS && padding != SW_RSA_PAD_NONE &&
        padding != SW_RSA_PAD_PSS_AUTO_SALT) {
        return SW_RSA_FAILURE;
    }
    const uint32_t k = vesk_SW_BIGINT_unsigned_bin_size(key->n);
    const uint32_t mod_bits = vesk_SW_BIGINT_modulus_bits(key->n);
    // For padding none, a wrong length is caught later, by the raw operation or by the block_len
    // test after it.
    if (padding != SW_RSA_PAD_NONE && sig_len != k) return SW_RSA_FAILURE;
    uint8_t *block = vesk_SW_RSA_alloc_bytes(sig_len);
    if (block == nullptr) return SW_RSA_FAILURE;

    uint32_t block_len = sig_len;
    uint32_t rc = vesk_SW_RSA_exptmod(key, sig, sig_len, block, &block_len, SW_RSA_MODE_PUBLIC);
    // The raw operation sets block_len to k. An unpadded signature of 300 bytes under a 256-byte
    // modulus stops here, and one of 200 bytes has already failed for lack of room. Past this
    // point sig_len equals k, so the checks below can read k bytes of block.
    if (rc == SW_RSA_SUCCESS && block_len != sig_len) rc = SW_RSA_FAILURE;
    // Declared outside the switch so that the common exit can release it; it stays null for the
    // other paddings.
    uint8_t *expected = nullptr;
    if (rc == SW_RSA_SUCCESS) {
        switch (padding) {
        case SW_RSA_PAD_PKCS1_SIGN: {
            expected = vesk_SW_RSA_alloc_bytes(k);
            uint32_t expected_len = k;
            if (expected == nullptr) {
                rc = SW_RSA_FAILURE;
            } else {
                // The expected block is built afresh and compared over all k bytes instead of
                // parsing the recovered one, so a difference in any byte, padding included, fails.
                rc = vesk_SW_RSA_pkcs1_v15_encode(digest, digest_len, 1, mod_bits, hash, expected, &expected_len);
            }
            if (rc == SW_RSA_SUCCESS && vesk_SW_ct_compare(block, expected, k) != 0) rc = SW_RSA_FAILURE;
            break;
        }
        case SW_RSA_PAD_PSS:
            rc = pss == nullptr ? static_cast<uint32_t>(SW_RSA_FAILURE)
                                : vesk_SW_RSA_pss_verify(digest, digest_len, block, k, pss->salt_len, mod_bits,
                                                         pss->hash);
            break;
        case SW_RSA_PAD_PSS_AUTO_SALT:
            // No salt length is passed here, so pss->salt_len is ignored.
            rc = pss == nullptr ? static_cast<uint32_t>(SW_RSA_FAILURE)
                                : vesk_SW_RSA_pss_verify_auto_salt(digest, digest_len, block, k, mod_bits, pss->hash);
            break;
        default:
            // Only padding none gets here, as the check at the top refused unknown values. The
            // length test comes first so that the comparison does not read past the digest; a
            // digest signed at under k bytes must be given here with leading zeros up to k.
            if (digest_len != k || vesk_SW_ct_compare(digest, block, k) != 0) rc = SW_RSA_FAILURE;
            break;
        }
    }
    vesk_SW_wipe_free(expected, k);
    vesk_SW_wipe_free(block, sig_len);
    return rc == SW_RSA_SUCCESS ? SW_RSA_SUCCESS : SW_RSA_FAILURE;
}

}  // extern "C"
