// The RSA entry's operations (km_alg_rsa.h): BEGIN checks the request
// against the key, UPDATE feeds the running digest or collects the message
// (at most k bytes, k the modulus length), FINISH loads the key and runs
// the library through the adapters.
//
// Decryption and verification refuse a ciphertext or signature that is not
// below the modulus before the library sees it, as a failed decoding. A
// failed decryption is never tried again except after an allocation
// failure: the library has no CRT path, so another try could only change
// the time a bad padding takes.
#include "km_alg_rsa.h"
#include "km_alg_table.h"
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_crypto_pk.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_params.h"
#include "km_soter.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kOaepNoneHashBytes = 20;  // digest NONE sizes OAEP as SHA-1
// The fixed cost of PKCS#1 v1.5 padding: a zero byte, the block type, at least eight padding bytes
// and a zero separator, 3 + 8 = 11.
constexpr uint32_t kPkcs1Overhead = 11;
constexpr uint32_t kSoterSaltLength = 20;
constexpr uint32_t kStatementLengthBytes = 4;
// The adapters hand back the library's codes negated, so finish_decrypt compares against the
// negated value.
constexpr int32_t kLibraryNoMemory = -static_cast<int32_t>(SW_RSA_ERR_NO_MEMORY);

bool is_sign_or_verify(uint32_t purpose) { return purpose == KM_PURPOSE_SIGN || purpose == KM_PURPOSE_VERIFY; }

// Byte length from the blob's size field, for use in BEGIN and UPDATE before the key is loaded; a
// 2048-bit key gives 256. rsa_finish takes k from the loaded key record instead.
uint32_t key_bytes(const km_operation_t *op) { return op->keyblob.teeParams.keySize.value / 8; }

// DigestInfo prefix lengths of PKCS#1 v1.5 signatures (RFC 8017, 9.2).
uint32_t digest_info_length(uint32_t digest) {
    // check_sign_padding adds this prefix to the digest when it sizes a signature. With digest
    // NONE the result is 0, because the caller's bytes are padded without a DigestInfo in front.
    switch (digest) {
    case KM_DIGEST_MD5: return 18;
    case KM_DIGEST_SHA1: return 15;
    case KM_DIGEST_SHA_2_224:
    case KM_DIGEST_SHA_2_256:
    case KM_DIGEST_SHA_2_384:
    case KM_DIGEST_SHA_2_512: return 19;
    default: return 0;
    }
}

// km_digest_bits gives 0 both for NONE and for values it does not know, and both are then sized as
// 20 bytes. SHA-256 gives 256 / 8 = 32.
uint32_t oaep_hash_bytes(uint32_t digest) {
    const uint32_t bytes = km_digest_bits(digest) / 8;
    return bytes != 0 ? bytes : kOaepNoneHashBytes;
}

// Logs the comparison that should have held, a op b, with the caller's line number, and returns
// the error, so that a size check can fail in a single return statement.
int32_t fail_bound(uint32_t a, const char *op, uint32_t b, unsigned line) {
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u: 0x%x %s 0x%x", "rsa_finish", line, (unsigned)a, op, (unsigned)b);
    return KM_ERROR_INVALID_INPUT_LENGTH;
}

// An empty overflow buffer of k bytes when there is none.
int32_t ensure_buffer(km_operation_t *op, uint32_t k) {
    km_alg_context_t *alg = &op->algCtx;
    // A buffer already there is kept with its offset, so message bytes collected by earlier
    // updates survive later calls.
    if (alg->overflowBuf != nullptr) return KM_ERROR_OK;
    alg->overflowBuf = static_cast<uint8_t *>(km_zalloc(k != 0 ? k : 1));
    if (alg->overflowBuf == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    // Capacity is recorded with the pointer because rsa_update computes its room from it and
    // rsa_pad_none wipes that many bytes when it replaces the buffer.
    alg->overflowBufCapacity = k != 0 ? k : 1;
    alg->overflowBufOffset = 0;
    return KM_ERROR_OK;
}

// The key record of the operation, loaded from the material.
int32_t load_key(km_operation_t *op, vesk_rsa_key **out) {
    *out = nullptr;
    km_alg_context_t *alg = &op->algCtx;
    // The record is allocated once per operation and stays in algCtx, where rsa_release_key can
    // find it even if loading fails halfway.
    if (alg->rsaKey == nullptr) {
        alg->rsaKey = static_cast<uint8_t *>(km_zalloc(sizeof(vesk_rsa_key)));
        if (alg->rsaKey == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        alg->rsaKeySize = sizeof(vesk_rsa_key);
    }
    vesk_rsa_key *key = reinterpret_cast<vesk_rsa_key *>(alg->rsaKey);
    // Numbers left from an earlier load are released before new ones overwrite them. A fresh
    // record is all zero at this point.
    rsa_free_key_values(key);
    // The layout must be checked before the loop below, since km_rsa_material_value is given no
    // size against which it could check an entry.
    if (km_rsa_material_check(op->keyblob.keyMaterial, op->keyblob.key_material_size) != KM_ERROR_OK)
        return KM_ERROR_INVALID_KEY_BLOB;
    km_rsa_value_t values[KM_RSA_ENTRIES];
    for (uint32_t i = 0; i < KM_RSA_ENTRIES; ++i) values[i] = km_rsa_material_value(op->keyblob.keyMaterial, i);
    // On failure *out is still null, so rsa_finish works with k = 0 and goes straight to its
    // cleanup, which releases whatever was loaded.
    const int32_t ret = km_rsa_load_numbers(key, values, rsa_crt_available(op));
    if (ret != KM_ERROR_OK) return ret;
    *out = key;
    return KM_ERROR_OK;
}

// Uses the same rsa_crt_available answer that load_key passes to km_rsa_load_numbers, so the type
// set on the key matches the numbers loaded into it.
uint32_t private_key_type(const km_operation_t *op) {
    return rsa_crt_available(op) ? 2u : static_cast<uint32_t>(VESK_RSA_KEY_PRIVATE);
}

// Pads or checks the collected ciphertext, then decrypts it with the private key. rsa_finish has
// already made sure that output holds at least k bytes.
int32_t finish_decrypt(km_operation_t *op, vesk_rsa_key *key, uint32_t k, uint8_t *output, uint32_t *output_len) {
    km_alg_context_t *alg = &op->algCtx;
    if (alg->overflowBuf == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "overflow_buf NULL in %s", "rsa_finish");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint32_t len = alg->overflowBufOffset;
    const uint32_t padding = alg->padding.value, digest = alg->digest.value;
    int32_t ret = KM_ERROR_OK;
    switch (padding) {
    // A raw ciphertext may be shorter than k: rsa_pad_none extends it with leading zeros, sets len
    // to k and may replace overflowBuf, which is why the buffer is read again from alg below.
    case KM_PAD_NONE: ret = rsa_pad_none(op, &len, key); break;
    case KM_PAD_RSA_OAEP:
        // OAEP needs two hash lengths and two bytes within k. SHA-256 needs 2 * 32 + 2 = 66, so a
        // 256-byte modulus passes.
        if (static_cast<uint64_t>(k) < 2ull * oaep_hash_bytes(digest) + 2)
            return fail_bound(k, ">=", 2 * oaep_hash_bytes(digest) + 2, __LINE__);
        [[fallthrough]];
    case KM_PAD_RSA_PKCS1_1_5_ENCRYPT:
        // Both padded modes take exactly one modulus-sized block, so a shorter ciphertext is
        // refused here instead of being extended as in raw mode.
        if (len != k) return fail_bound(len, "==", k, __LINE__);
        // A ciphertext representative out of range cannot decode.
        ret = km2_util_check_msg_gt_modulus(alg->overflowBuf, len, key);
        // An out-of-range ciphertext gets the same error code as a decryption that fails in the
        // library, so the caller sees one result for both.
        if (ret == KM_ERROR_INVALID_ARGUMENT) ret = KM_ERROR_UNKNOWN_ERROR;
        if (ret != KM_ERROR_OK) return ret;
        break;
    default: return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
    if (ret != KM_ERROR_OK) return ret;
    // The adapter is given output_len to write to, so the room is saved here and restored before a
    // second try.
    const uint32_t capacity = *output_len;
    key->type = private_key_type(op);
    ret = km2_rsa_decrypt(key, padding, digest, alg->overflowBuf, len, output, output_len);
    // Only an allocation failure leads to the second try, which uses the plain private key type.
    // Any other result goes directly to the common error below.
    if (ret == kLibraryNoMemory) {
        vesk_log_printf(VESK_LOG_ERROR, "km2_rsa_decrypt failed with ret: %d", (int)ret);
        key->type = VESK_RSA_KEY_PRIVATE;
        *output_len = capacity;
        ret = km2_rsa_decrypt(key, padding, digest, alg->overflowBuf, len, output, output_len);
    }
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "km2_rsa_decrypt failed with ret: %d", (int)ret);
        *output_len = 0;
        // All library failures leave as one code with a zero length; the exact result appears only
        // in the log.
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return KM_ERROR_OK;
}

// Checks the collected message against the limit of its padding and encrypts it with the public
// key. Room for k output bytes was checked by rsa_finish.
int32_t finish_encrypt(km_operation_t *op, vesk_rsa_key *key, uint32_t k, uint8_t *output, uint32_t *output_len) {
    km_alg_context_t *alg = &op->algCtx;
    uint32_t len = alg->overflowBufOffset;
    const uint32_t padding = alg->padding.value, digest = alg->digest.value;
    int32_t ret = KM_ERROR_OK;
    switch (padding) {
    case KM_PAD_NONE:
        // If no message was ever fed there is no buffer yet. An empty one lets rsa_pad_none turn
        // the empty message into k zero bytes.
        ret = ensure_buffer(op, k);
        if (ret == KM_ERROR_OK) ret = rsa_pad_none(op, &len, key);
        if (ret != KM_ERROR_OK) return ret;
        break;
    case KM_PAD_RSA_PKCS1_1_5_ENCRYPT:
        // The sum is made in 64 bits so that it cannot wrap. With k = 256 the longest message is
        // 256 - 11 = 245 bytes.
        if (static_cast<uint64_t>(len) + kPkcs1Overhead > k) return fail_bound(len, "<=", k - kPkcs1Overhead, __LINE__);
        break;
    case KM_PAD_RSA_OAEP: {
        const uint64_t h2 = 2ull * oaep_hash_bytes(digest);
        // This test must come first: it guarantees that k - h2 - 2 on the next line does not wrap
        // below zero. For k = 256 and SHA-256 the message limit is 256 - 64 - 2 = 190 bytes.
        if (k < h2 + 2) return fail_bound(k, ">=", static_cast<uint32_t>(h2 + 2), __LINE__);
        if (len > k - h2 - 2) return fail_bound(len, "<=", static_cast<uint32_t>(k - h2 - 2), __LINE__);
        break;
    }
    default: return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
    key->type = VESK_RSA_KEY_PUBLIC;
    ret = km2_rsa_encrypt(key, padding, digest, alg->overflowBuf, len, output, output_len);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE_IN("rsa_finish", ret);
        *output_len = 0;
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return KM_ERROR_OK;
}

// Closes the running hash into a new buffer held by alg->hash. *data points into that buffer, so
// it belongs to the operation and the caller must not free it.
int32_t finish_digest(km_operation_t *op, const uint8_t **data, uint32_t *len) {
    km_alg_context_t *alg = &op->algCtx;
    const uint32_t bytes = km_digest_bits(alg->digest.value) / 8;
    // A digest left from before is released first; otherwise its block would be lost when the
    // pointer is overwritten.
    km_buffer_release(&alg->hash);
    alg->hash.data = static_cast<uint8_t *>(km_zalloc(bytes != 0 ? bytes : 1));
    if (alg->hash.data == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    alg->hash.data_length = bytes;
    const int32_t ret = km_alg_library_result(km_hash_finish(op, alg->hash.data, bytes));
    if (ret != KM_ERROR_OK) return ret;
    *data = alg->hash.data;
    *len = bytes;
    return KM_ERROR_OK;
}

// A SOTER key signs a statement built from the message: {u32 length,
// statement} goes to the output first and its digest is what is signed.
int32_t soter_statement(km_operation_t *op, char **text, uint8_t **output, uint32_t *output_len, uint32_t *prefix,
                        const uint8_t **data, uint32_t *len) {
    km_alg_context_t *alg = &op->algCtx;
    uint32_t text_len = 0;
    // The statement is built into a block returned through text. rsa_finish frees it after success
    // and failure alike, so no return below has to.
    int32_t ret = construct_soter_sign_data(op, alg->overflowBuf, alg->overflowBufOffset, text, &text_len);
    if (ret != KM_ERROR_OK) return ret;
    // Added in 64 bits, so a very large text_len cannot wrap and pass the room test. This covers
    // only the prefix and statement; finish_sign_verify checks the room for the signature against
    // what remains.
    const uint64_t needed = static_cast<uint64_t>(text_len) + kStatementLengthBytes;
    if (*output == nullptr || *output_len < needed) {
        vesk_log_printf(VESK_LOG_ERROR, "Len invalid: provided len: %zu req len: %zu", (size_t)*output_len,
                        (size_t)needed);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    km_put_u32le(*output, text_len);
    memcpy_bounded(*output + kStatementLengthBytes, text_len, *text, text_len);
    // The hash started in rsa_begin has received nothing so far, because rsa_update collects a
    // SOTER key's message instead of hashing it. The digest therefore covers the statement alone,
    // without its length field.
    ret = km_alg_library_result(km_hash_update(op, *text, text_len));
    if (ret != KM_ERROR_OK) return ret;
    ret = finish_digest(op, data, len);
    if (ret != KM_ERROR_OK) return ret;
    *prefix = static_cast<uint32_t>(needed);
    *output += needed;
    *output_len -= static_cast<uint32_t>(needed);
    // The caller's output now starts behind the statement. For a 300-byte statement, prefix is
    // 304, output has moved on by 304 and *output_len is 304 smaller.
    return KM_ERROR_OK;
}

// The size checks of each signature padding; *salt the PSS salt length.
int32_t check_sign_padding(km_operation_t *op, vesk_rsa_key *key, uint32_t k, uint32_t *len, uint32_t *salt) {
    const km_alg_context_t *alg = &op->algCtx;
    *salt = 0;
    switch (alg->padding.value) {
    case KM_PAD_RSA_PKCS1_1_5_SIGN: {
        const uint32_t prefix = digest_info_length(alg->digest.value);
        // Refusing a small key first keeps the subtraction on the next line from wrapping. With k
        // = 256 and SHA-256 the limit is 256 - 11 - 19 = 226 bytes; with digest NONE it is 245.
        if (k < prefix + kPkcs1Overhead) return fail_bound(k, ">=", prefix + kPkcs1Overhead, __LINE__);
        if (*len > k - kPkcs1Overhead - prefix) return fail_bound(*len, "<=", k - kPkcs1Overhead - prefix, __LINE__);
        return KM_ERROR_OK;
    }
    case KM_PAD_RSA_PSS:
        // PSS signs a digest, so a length of zero is answered as an unsuitable digest.
        if (*len == 0) return KM_ERROR_INCOMPATIBLE_DIGEST;
        *salt = is_soter_key(op) ? kSoterSaltLength : *len;
        // Digest, salt and two bytes must fit in k. SHA-512 with a salt of equal length needs 64 +
        // 64 + 2 = 130 bytes.
        if (static_cast<uint64_t>(k) < static_cast<uint64_t>(*len) + *salt + 2)
            return fail_bound(k, ">=", *len + *salt + 2, __LINE__);
        return KM_ERROR_OK;
    case KM_PAD_NONE:
        if (alg->digest.value != KM_DIGEST_NONE) return KM_ERROR_INCOMPATIBLE_PADDING_MODE;
        // This call may change both *len and overflowBuf, so the caller has to fetch its data
        // pointer again afterwards.
        return rsa_pad_none(op, len, key);
    default: return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
}

// Settles which bytes are signed, checks them against the padding, then signs or verifies. The
// private key is used only for signing; verification sets the public type.
int32_t finish_sign_verify(km_operation_t *op, vesk_rsa_key *key, uint32_t k, const uint8_t *signature,
                           uint32_t signature_len, uint8_t *output, uint32_t *output_len, char **statement) {
    km_alg_context_t *alg = &op->algCtx;
    // The data signed: the collected message with digest NONE, else the
    // finished digest (of the message, or of a SOTER key's statement).
    const bool collected = alg->digest.value == KM_DIGEST_NONE || is_soter_key(op);
    const uint8_t *data = nullptr;
    uint32_t len = 0, prefix = 0;
    // The collecting case makes sure a buffer exists even when no message came, so data is not
    // null for an empty message.
    int32_t ret = collected ? ensure_buffer(op, k) : finish_digest(op, &data, &len);
    if (ret == KM_ERROR_OK && collected) {
        data = alg->overflowBuf;
        // For digest NONE these values are final. For a SOTER key with a digest, soter_statement
        // replaces them with the digest of the statement.
        len = alg->overflowBufOffset;
        if (alg->digest.value != KM_DIGEST_NONE)
            ret = soter_statement(op, statement, &output, output_len, &prefix, &data, &len);
    }
    uint32_t salt = 0;
    if (ret == KM_ERROR_OK) ret = check_sign_padding(op, key, k, &len, &salt);
    // Raw padding may have moved the message into a new buffer.
    if (ret == KM_ERROR_OK && alg->padding.value == KM_PAD_NONE) data = alg->overflowBuf;
    if (ret != KM_ERROR_OK) return ret;

    if (alg->purpose.value == KM_PURPOSE_SIGN) {
        // For a SOTER key, output and *output_len already exclude the statement, so this asks for
        // k bytes behind it.
        if (output == nullptr || *output_len < k) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        const uint32_t capacity = *output_len;
        const uint32_t first_type = private_key_type(op);
        key->type = first_type;
        ret = km2_rsa_sign_hash(key, alg->padding.value, alg->digest.value, salt, data, len, output, output_len);
        if (ret != KM_ERROR_OK) {
            vesk_log_printf(VESK_LOG_ERROR, "km2_rsa_sign_hash failed with ret: %d", (int)ret);
            // Unlike decryption, signing is tried again after any failure, but only if the first
            // try used another key type; repeating the plain private type would change nothing.
            if (first_type != VESK_RSA_KEY_PRIVATE) {
                key->type = VESK_RSA_KEY_PRIVATE;
                *output_len = capacity;
                ret = km2_rsa_sign_hash(key, alg->padding.value, alg->digest.value, salt, data, len, output,
                                        output_len);
            }
        }
        if (ret != KM_ERROR_OK) {
            *output_len = 0;
            return KM_ERROR_INVALID_INPUT_LENGTH;
        }
        *output_len += prefix;
        // The length reported covers the statement prefix as well: 304 prefix bytes and a 256-byte
        // signature give 560.
        return KM_ERROR_OK;
    }
    // A missing or short signature counts as a failed verification, not as a bad argument.
    if (signature == nullptr || signature_len < k) return KM_ERROR_VERIFICATION_FAILED;
    // A signature representative out of range cannot verify.
    ret = km2_util_check_msg_gt_modulus(signature, signature_len, key);
    if (ret == KM_ERROR_OK) {
        key->type = VESK_RSA_KEY_PUBLIC;
        ret = km2_rsa_verify_hash(key, alg->padding.value, alg->digest.value, salt, data, len, signature,
                                  signature_len);
    }
    // Range failures and library failures both arrive here and become the one verification error;
    // the log keeps the original code.
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE_IN("rsa_finish", ret);
        return KM_ERROR_VERIFICATION_FAILED;
    }
    *output_len = 0;
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t rsa_pad_none(km_operation_t *operation, uint32_t *len, const vesk_rsa_key *key) {
    km_alg_context_t *alg = &operation->algCtx;
    // Taken from the loaded key, so load_key must have succeeded before this is called.
    const uint32_t k = key->bits / 8;
    if (*len > k) {
        vesk_log_printf(VESK_LOG_ERROR, "Msg len greater than key size for KM_PAD_NONE in %s", __func__);
        vesk_log_printf(VESK_LOG_ERROR, "key_temp->bitLength in bits: %u", (unsigned)key->bits);
        vesk_log_printf(VESK_LOG_ERROR, "*input_buf_len_temp: %u", (unsigned)*len);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    // A message of exactly k bytes in a large enough buffer is used where it lies; otherwise it
    // moves to a new one.
    if (*len < k || alg->overflowBufCapacity < k) {
        // Right-aligned in a new k-byte buffer: zeros first, the message last.
        uint8_t *aligned = static_cast<uint8_t *>(km_zalloc(k != 0 ? k : 1));
        // Returning here leaves the old buffer and its fields untouched, so the operation still
        // owns valid memory.
        if (aligned == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        // For k = 256 and a 3-byte message the copy starts at offset 253, which keeps the
        // message's value as a big-endian number.
        memcpy_bounded(aligned + (k - *len), *len, alg->overflowBuf, *len);
        // The old buffer is wiped over its whole capacity, and only after the copy, since it is
        // the source.
        vsup_wipe_free(alg->overflowBuf, alg->overflowBufCapacity, km_free);
        alg->overflowBuf = aligned;
        alg->overflowBufCapacity = k != 0 ? k : 1;
        alg->overflowBufOffset = k;
        *len = k;
    }
    // Needed on both paths: a message of the right length can still be a number not below the
    // modulus.
    const int32_t ret = km2_util_check_msg_gt_modulus(alg->overflowBuf, *len, key);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

// Frees the key numbers but keeps the record itself in algCtx, where load_key can use it again.
void rsa_release_key(km_operation_t *operation) {
    if (operation->algCtx.rsaKey != nullptr) rsa_free_key_values(reinterpret_cast<vesk_rsa_key *>(operation->algCtx.rsaKey));
}

int32_t rsa_begin(km_operation_t *operation) {
    km_alg_context_t *alg = &operation->algCtx;
    const km_tee_params_t *key = &operation->keyblob.teeParams;
    if (!alg->purpose.present) {
        KM_LOG_FAILURE(KM_ERROR_UNSUPPORTED_PURPOSE);
        return KM_ERROR_UNSUPPORTED_PURPOSE;
    }
    if (!alg->padding.present) {
        KM_LOG_FAILURE(KM_ERROR_UNSUPPORTED_PADDING_MODE);
        return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
    const uint32_t purpose = alg->purpose.value, padding = alg->padding.value, digest = alg->digest.value;
    // Encryption with raw or PKCS#1 v1.5 padding uses no digest, so only signatures and OAEP
    // insist on one.
    const bool digest_required = is_sign_or_verify(purpose) || padding == KM_PAD_RSA_OAEP;
    if (digest_required && !alg->digest.present) return KM_ERROR_UNSUPPORTED_DIGEST;
    uint8_t is_public = 0;
    int32_t ret = rsa_is_public_operation(operation, &is_public);
    // The key's lists of purposes, digests and paddings bind private operations only; a public
    // operation skips them but still goes through the consistency checks below.
    if (ret == KM_ERROR_OK && !is_public) {
        if (purpose > KM_PURPOSE_VERIFY || !km_alg_listed(key->purpose, key->purposeCount, KM_MAX_PURPOSES, purpose))
            ret = KM_ERROR_INCOMPATIBLE_PURPOSE;
        else if (digest_required && !km_alg_listed(key->digest, key->digestCount, KM_MAX_DIGESTS, digest))
            ret = KM_ERROR_INCOMPATIBLE_DIGEST;
        else if (!km_alg_listed(key->padding, key->paddingCount, KM_MAX_PADDINGS, padding))
            ret = KM_ERROR_INCOMPATIBLE_PADDING_MODE;
    }
    const bool cipher = purpose == KM_PURPOSE_ENCRYPT || purpose == KM_PURPOSE_DECRYPT;
    if (ret == KM_ERROR_OK) {
        // Ties each padding to its kind of purpose. Raw padding serves both kinds.
        switch (padding) {
        case KM_PAD_NONE: break;
        case KM_PAD_RSA_OAEP:
        case KM_PAD_RSA_PKCS1_1_5_ENCRYPT:
            if (!cipher) ret = KM_ERROR_UNSUPPORTED_PADDING_MODE;
            break;
        case KM_PAD_RSA_PSS:
        case KM_PAD_RSA_PKCS1_1_5_SIGN:
            if (!is_sign_or_verify(purpose)) ret = KM_ERROR_UNSUPPORTED_PADDING_MODE;
            break;
        default: ret = KM_ERROR_UNSUPPORTED_PADDING_MODE; break;
        }
    }
    // Relies on the digest constants running without a gap from MD5 to SHA_2_512, with NONE
    // outside that range.
    const bool real_digest = digest >= KM_DIGEST_MD5 && digest <= KM_DIGEST_SHA_2_512;
    if (ret == KM_ERROR_OK) {
        if (padding == KM_PAD_NONE && digest != KM_DIGEST_NONE) ret = KM_ERROR_INCOMPATIBLE_DIGEST;
        else if ((padding == KM_PAD_RSA_OAEP || padding == KM_PAD_RSA_PSS) && !real_digest) ret = KM_ERROR_INCOMPATIBLE_DIGEST;
        else if (padding == KM_PAD_RSA_PKCS1_1_5_SIGN && !real_digest && digest != KM_DIGEST_NONE)
            ret = KM_ERROR_INCOMPATIBLE_DIGEST;
    }
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    // Assumes a salt as long as the digest. SHA-512 needs 2 * 64 + 2 = 130 bytes, so a 1024-bit
    // key with 128 bytes is refused now and not at FINISH.
    if (padding == KM_PAD_RSA_PSS && static_cast<uint64_t>(key_bytes(operation)) < 2ull * (km_digest_bits(digest) / 8) + 2)
        return KM_ERROR_INCOMPATIBLE_DIGEST;
    // Also starts the hash for a SOTER key, whose message is collected; soter_statement feeds it
    // later.
    if (is_sign_or_verify(purpose) && digest != KM_DIGEST_NONE) {
        ret = km_alg_library_result(km_hash_init(operation));
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    }
    return ret;
}

int32_t rsa_update(km_operation_t *operation, const uint8_t *input, uint32_t input_len, uint8_t *output,
                   uint32_t *output_len, uint32_t *input_consumed) {
    (void)output;
    // Empty input succeeds at once and leaves *output_len and *input_consumed as they were.
    if (input_len == 0) return KM_ERROR_OK;
    if (input == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    km_alg_context_t *alg = &operation->algCtx;
    // This choice between hashing and collecting must match the collected flag in
    // finish_sign_verify, or FINISH would look for the message in the wrong place.
    if (is_sign_or_verify(alg->purpose.value) && alg->digest.value != KM_DIGEST_NONE && !is_soter_key(operation)) {
        const int32_t ret = km_hash_update(operation, input, input_len);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return km_alg_library_result(ret);
        }
    } else {
        const int32_t ret = ensure_buffer(operation, key_bytes(operation));
        if (ret != KM_ERROR_OK) return ret;
        // An offset beyond the capacity counts as no room instead of wrapping to a huge value.
        const uint32_t room = alg->overflowBufOffset <= alg->overflowBufCapacity
                                  ? alg->overflowBufCapacity - alg->overflowBufOffset
                                  : 0;
        // Input that does not fit is refused whole. With 200 of 256 bytes used, 60 more bytes fail
        // against a room of 56 and nothing is copied.
        if (input_len > room) {
            KM_LOG_BOUND(room, ">=", input_len);
            return KM_ERROR_INVALID_INPUT_LENGTH;
        }
        memcpy_bounded(alg->overflowBuf + alg->overflowBufOffset, room, input, input_len);
        alg->overflowBufOffset += input_len;
    }
    // The count is added, not set, so the caller must initialise it, as rsa_finish does with 0.
    if (input_consumed != nullptr) *input_consumed += input_len;
    if (output_len != nullptr) *output_len = 0;
    return KM_ERROR_OK;
}

int32_t rsa_finish(km_operation_t *operation, const uint8_t *input, uint32_t input_len, const uint8_t *signature,
                   uint32_t signature_len, uint8_t *output, uint32_t *output_len) {
    if (operation == nullptr || output_len == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    int32_t ret = KM_ERROR_OK;
    // Last input takes the same path as UPDATE, so the same limits hold. The null output is fine
    // because rsa_update writes none.
    if (input != nullptr && input_len != 0) {
        uint32_t produced = 0, consumed = 0;
        ret = rsa_update(operation, input, input_len, nullptr, &produced, &consumed);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            *output_len = 0;
            return ret;
        }
    }
    vesk_rsa_key *key = nullptr;
    ret = load_key(operation, &key);
    const uint32_t k = key != nullptr ? key->bits / 8 : 0;
    char *statement = nullptr;
    const uint32_t purpose = operation->algCtx.purpose.value;
    if (ret == KM_ERROR_OK) {
        if (purpose == KM_PURPOSE_ENCRYPT || purpose == KM_PURPOSE_DECRYPT) {
            // Room for k bytes is demanded even when the plaintext will be shorter.
            if (output == nullptr || *output_len < k) ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
            else if (purpose == KM_PURPOSE_DECRYPT) ret = finish_decrypt(operation, key, k, output, output_len);
            else ret = finish_encrypt(operation, key, k, output, output_len);
        } else if (is_sign_or_verify(purpose)) {
            // No room check here: signing makes its own, as a SOTER statement needs extra space,
            // and verification writes no output.
            ret = finish_sign_verify(operation, key, k, signature, signature_len, output, output_len, &statement);
        } else {
            ret = KM_ERROR_UNSUPPORTED_PURPOSE;
        }
    }
    // Reached after success and failure of the steps above, so the statement and the key numbers
    // do not outlive this call.
    if (statement != nullptr) km_free(statement);
    rsa_release_key(operation);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        *output_len = 0;
    }
    return ret;
}

// A null operation counts as already aborted. Otherwise the key numbers go first, then the hash
// context if one is still open.
int32_t rsa_abort(km_operation_t *operation) {
    if (operation == nullptr) return KM_ERROR_OK;
    rsa_release_key(operation);
    if (operation->algCtx.hashCtx != nullptr) km_hash_free(operation);
    return KM_ERROR_OK;
}

// The values are positional and must follow the member order of km_alg_ops_t. The extern
// declaration in km_alg_table.h gives this const object external linkage.
const km_alg_ops_t km_rsa_alg_ops = {
    KM_ALGORITHM_RSA,
    rsa_generate,
    rsa_begin,
    rsa_update,
    rsa_finish,
    rsa_abort,
    rsa_import,
    rsa_export,
    rsa_is_public_operation,
    rsa_encrypt_decrypt_secret,
    rsa_get_cert_key_info,
    rsa_get_cert_sig_alg,
    rsa_key_upgrade,
};

VESK_END_C
