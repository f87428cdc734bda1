// The EC entry's operations (km_alg_ec.h): ECDSA signing and verification
// with the digests NONE to SHA-2-512. With digest NONE the message is
// collected up to the curve's byte length (what ECDSA reads of it) and the
// rest is dropped; with a digest it streams into the running digest.
//
// SIGN answers r || s, D bytes each. VERIFY takes a 16-byte header {u32 r
// offset, u32 r length, u32 s offset, u32 s length} (offsets from the
// signature's start) followed by the values.
#include "km_alg_ec.h"
#include "km_alg_table.h"
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_crypto_pk.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_params.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// Two {offset, length} pairs of four-byte fields: 2 * 8 = 16.
constexpr uint32_t kSignatureHeader = 16;

bool is_sign_or_verify(uint32_t purpose) { return purpose == KM_PURPOSE_SIGN || purpose == KM_PURPOSE_VERIFY; }

// The data ECDSA signs: the collected message (D zero bytes when nothing
// came), or the finished digest; either stays in the operation.
int32_t signed_data(km_operation_t *op, uint32_t length, const uint8_t **data, uint32_t *len) {
    km_alg_context_t *alg = &op->algCtx;
    // With NONE there is no running digest to finish, and the collected bytes are signed as they
    // are.
    if (alg->digest.value == KM_DIGEST_NONE) {
        // Both tests are needed: without an update the buffer does not exist, and an update with
        // no input creates it but leaves the offset at 0.
        if (alg->overflowBuf == nullptr || alg->overflowBufOffset == 0) {
            // An earlier buffer in this field is released before its pointer is overwritten. The
            // zero bytes are then kept in the same field a finished digest would use, so the
            // caller gets a borrowed pointer in both cases and frees nothing.
            km_buffer_release(&alg->hash);
            alg->hash.data = static_cast<uint8_t *>(km_zalloc(length));
            if (alg->hash.data == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
            alg->hash.data_length = length;
            *data = alg->hash.data;
            *len = length;
        } else {
            *data = alg->overflowBuf;
            *len = alg->overflowBufOffset;
        }
        return KM_ERROR_OK;
    }
    // The digest size is given in bits; SHA-2-256 gives 256 / 8 = 32 bytes.
    const uint32_t bytes = km_digest_bits(alg->digest.value) / 8;
    vesk_log_printf(VESK_LOG_ERROR, "operation->algCtx.digest: %u", (unsigned)alg->digest.value);
    vesk_log_printf(VESK_LOG_ERROR, "operation->algCtx.hash.data_length: %u", (unsigned)bytes);
    km_buffer_release(&alg->hash);
    // At least one byte is requested, so that a null result can only mean lack of memory.
    alg->hash.data = static_cast<uint8_t *>(km_zalloc(bytes != 0 ? bytes : 1));
    if (alg->hash.data == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    alg->hash.data_length = bytes;
    if (km_hash_finish(op, alg->hash.data, bytes) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "km_hash_finish failed in %s", "ecc_finish");
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    *data = alg->hash.data;
    *len = bytes;
    return KM_ERROR_OK;
}

// On entry *output_len is the room in output, and on success it becomes the signature's length. It
// is not changed on failure here; ecc_finish sets it to 0 then.
int32_t sign(const km_ec_material_t *key, vesk_ecc_ctx *ctx, const uint8_t *data, uint32_t len, uint8_t *output,
             uint32_t *output_len) {
    // r and s each take the full curve width, so 32-byte values need 64 bytes of output whatever
    // their leading zeros.
    const uint64_t needed = 2ull * key->length;
    if (output == nullptr || *output_len < needed) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid output length for RSA sign in %s", "ecc_finish");
        vesk_log_printf(VESK_LOG_ERROR, "output_length: %d", (int)*output_len);
        vesk_log_printf(VESK_LOG_ERROR, "Required out length: %d", (int)needed);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    vesk_ecc_bigval d;
    vesk_ecc_signature sig;
    mem_fill(&d, 0, sizeof d);
    mem_fill(&sig, 0, sizeof sig);
    // Each step of this chain runs only if the one before returned 0, and ret keeps the first
    // failing code for the log. Whichever step fails, control comes to the wiping of d and sig
    // below.
    int32_t ret = km_ecc_binary_to_bigval(&d, key->d, key->length, ctx, KM_EC_VALUE_PRIVATE);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_GENERIC_ECC_binary_to_bigval failed in %s with ret: %d", "ecc_finish",
                        (int)ret);
    } else if ((ret = km_ecdsa_sign(data, len, &d, &sig, ctx)) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "km_ecdsa_sign failed in %s with ret: %d", "ecc_finish", (int)ret);
    } else if ((ret = km_ecc_bigval_to_binary(output, key->length, &sig.r, ctx, KM_EC_VALUE_R)) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_GENERIC_ECC_bigval_to_binary failed in %s with ret: %d for signature r",
                        "ecc_finish", (int)ret);
    } else if ((ret = km_ecc_bigval_to_binary(output + key->length, key->length, &sig.s, ctx, KM_EC_VALUE_S)) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_GENERIC_ECC_bigval_to_binary failed in %s with ret: %d for signature s",
                        "ecc_finish", (int)ret);
    }
    mem_fill(&d, 0, sizeof d);
    mem_fill(&sig, 0, sizeof sig);
    if (ret != 0) {
        // r may already be written when the conversion of s fails, so the whole signature area is
        // cleared and no half signature is left. The library's code goes only to the log; the
        // caller gets one fixed error.
        mem_fill(output, 0, static_cast<size_t>(needed));
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    *output_len = static_cast<uint32_t>(needed);
    return KM_ERROR_OK;
}

// One of r and s: {offset, length} at `at` of the header, inside the
// signature.
int32_t signature_field(const uint8_t *signature, uint32_t signature_len, uint32_t at, km_slice_t *out) {
    // The eight bytes read here lie inside the 16-byte header for both values of `at`, 0 and 8,
    // because verify checks the length first.
    const uint32_t offset = km_get_u32le(signature + at), length = km_get_u32le(signature + at + 4);
    // This has to come before the addition below. Offset 0xFFFFFFF0 with length 0x20 would wrap to
    // 0x10 and pass the range check.
    if (offset > UINT32_MAX - length) {
        vesk_log_printf(VESK_LOG_ERROR, "Integer Overflow: a=%u, b=%u", (unsigned)offset, (unsigned)length);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    // The end may coincide with the signature's end. In an 80-byte signature with s at {48, 32},
    // 48 + 32 = 80 is accepted, while a length of 33 is refused.
    if (offset + length > signature_len) return KM_ERROR_VERIFICATION_FAILED;
    *out = km_slice_t{signature + offset, length};
    return KM_ERROR_OK;
}

int32_t verify(const km_ec_material_t *key, vesk_ecc_ctx *ctx, const uint8_t *data, uint32_t len,
               const uint8_t *signature, uint32_t signature_len) {
    if (signature == nullptr || signature_len < kSignatureHeader) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid signature length for ECDSA verify in %s", "ecc_finish");
        vesk_log_printf(VESK_LOG_ERROR, "signature_length: %d", (int)signature_len);
        vesk_log_printf(VESK_LOG_ERROR, "signature len for keysize: %d", (int)(2 * key->length));
        return KM_ERROR_VERIFICATION_FAILED;
    }
    km_slice_t r = {nullptr, 0}, s = {nullptr, 0};
    // r has its header entry at byte 0 and s at byte 8. The slices point into the caller's
    // signature, so nothing has to be freed on the way out.
    int32_t ret = signature_field(signature, signature_len, 0, &r);
    if (ret == KM_ERROR_OK) ret = signature_field(signature, signature_len, 8, &s);
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "sig_verify_format->sig_r_offset: %u", (unsigned)km_get_u32le(signature));
        vesk_log_printf(VESK_LOG_ERROR, "sig_verify_format->sig_r_len: %u", (unsigned)km_get_u32le(signature + 4));
        vesk_log_printf(VESK_LOG_ERROR, "sig_verify_format->sig_s_offset: %u", (unsigned)km_get_u32le(signature + 8));
        vesk_log_printf(VESK_LOG_ERROR, "sig_verify_format->sig_s_len: %u", (unsigned)km_get_u32le(signature + 12));
        return ret;
    }
    vesk_ecc_point pub;
    vesk_ecc_signature sig;
    mem_fill(&pub, 0, sizeof pub);
    mem_fill(&sig, 0, sizeof sig);
    // The public point comes from the key material, while r and s are loaded with the lengths the
    // header states. A conversion that fails gives the same answer as a signature that does not
    // match, so the caller cannot tell the two apart by the code.
    if (km_ecc_binary_to_bigval(&pub.x, key->x, key->length, ctx, KM_EC_VALUE_X) != 0 ||
        km_ecc_binary_to_bigval(&pub.y, key->y, key->length, ctx, KM_EC_VALUE_Y) != 0 ||
        km_ecc_binary_to_bigval(&sig.r, r.data, r.data_length, ctx, KM_EC_VALUE_R) != 0 ||
        km_ecc_binary_to_bigval(&sig.s, s.data, s.data_length, ctx, KM_EC_VALUE_S) != 0 ||
        km_ecdsa_verify(data, len, &pub, &sig, ctx) != 0) {
        KM_LOG_FAILURE_IN("ecc_finish", KM_ERROR_VERIFICATION_FAILED);
        return KM_ERROR_VERIFICATION_FAILED;
    }
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t ecc_is_public_operation(km_operation_t *operation, uint8_t *is_public) {
    // An operation without a purpose is refused, and *is_public is then left unwritten.
    if (!operation->algCtx.purpose.present) return KM_ERROR_INCOMPATIBLE_PURPOSE;
    *is_public = operation->algCtx.purpose.value == KM_PURPOSE_VERIFY ? 1 : 0;
    return KM_ERROR_OK;
}

// Begin settles purpose and digest for the whole operation: update and finish read the same two
// fields again to choose their path, so the fields must not change in between.
int32_t ecc_begin(km_operation_t *operation) {
    km_alg_context_t *alg = &operation->algCtx;
    const km_tee_params_t *key = &operation->keyblob.teeParams;
    if (!alg->purpose.present || !is_sign_or_verify(alg->purpose.value)) return KM_ERROR_UNSUPPORTED_PURPOSE;
    // The comparison relies on the numeric order of the digest constants and refuses all values
    // above SHA-2-512.
    if (!alg->digest.present || alg->digest.value > KM_DIGEST_SHA_2_512) return KM_ERROR_UNSUPPORTED_DIGEST;
    uint8_t is_public = 0;
    const int32_t ret = ecc_is_public_operation(operation, &is_public);
    if (ret != KM_ERROR_OK) return ret;
    // Only SIGN is held to the purposes and digests listed in the key's parameters. VERIFY uses
    // just the public point and goes on without these two checks.
    if (alg->purpose.value == KM_PURPOSE_SIGN) {
        if (!km_alg_listed(key->purpose, key->purposeCount, KM_MAX_PURPOSES, alg->purpose.value))
            return KM_ERROR_INCOMPATIBLE_PURPOSE;
        if (!km_alg_listed(key->digest, key->digestCount, KM_MAX_DIGESTS, alg->digest.value)) {
            vesk_log_printf(VESK_LOG_ERROR, "operation->algCtx.digest: %u", (unsigned)alg->digest.value);
            return KM_ERROR_INCOMPATIBLE_DIGEST;
        }
    }
    // NONE gets no running digest; for it, update collects the message in a buffer instead.
    if (alg->digest.value != KM_DIGEST_NONE && km_hash_init(operation) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "km_hash_init failed in %s for digest:%u", __func__, (unsigned)alg->digest.value);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    return KM_ERROR_OK;
}

int32_t ecc_update(km_operation_t *operation, const uint8_t *input, uint32_t input_len, uint8_t *output,
                   uint32_t *output_len, uint32_t *input_consumed) {
    (void)output;
    km_alg_context_t *alg = &operation->algCtx;
    // Another purpose is answered with OK before anything is touched, so *output_len and
    // *input_consumed keep the caller's values.
    if (!is_sign_or_verify(alg->purpose.value)) return KM_ERROR_OK;
    if (input == nullptr && input_len != 0) return KM_ERROR_INVALID_ARGUMENT;
    if (alg->digest.value == KM_DIGEST_NONE) {
        // What ECDSA reads of the message: the curve's byte length.
        const uint32_t capacity = (operation->keyblob.teeParams.keySize.value + 7) / 8;
        // The buffer is created by the first update and kept in the operation for the later ones.
        // A 521-bit key gives (521 + 7) / 8 = 66 bytes, and a size of 0 still allocates one byte.
        if (alg->overflowBuf == nullptr) {
            alg->overflowBuf = static_cast<uint8_t *>(km_zalloc(capacity != 0 ? capacity : 1));
            if (alg->overflowBuf == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
            alg->overflowBufCapacity = capacity != 0 ? capacity : 1;
            alg->overflowBufOffset = 0;
        }
        // A full buffer gives 0 instead of letting the unsigned subtraction wrap.
        const uint32_t room = alg->overflowBufOffset < alg->overflowBufCapacity
                                  ? alg->overflowBufCapacity - alg->overflowBufOffset
                                  : 0;
        // With a 32-byte buffer, two updates of 20 bytes store 20 and then 12; the last 8 bytes
        // are dropped.
        const uint32_t taken = input_len < room ? input_len : room;
        vesk_log_printf(VESK_LOG_ERROR, "input_length_temp: %u", (unsigned)taken);
        vesk_log_printf(VESK_LOG_ERROR, "input_length: %u", (unsigned)input_len);
        memcpy_bounded(alg->overflowBuf + alg->overflowBufOffset, room, input, taken);
        alg->overflowBufOffset += taken;
        vesk_log_printf(VESK_LOG_ERROR, "operation->algCtx.overflowBufOffset: %u", (unsigned)alg->overflowBufOffset);
    } else if (input_len != 0) {
        const int32_t ret = km_hash_update(operation, input, input_len);
        if (ret != 0) {
            vesk_log_printf(VESK_LOG_ERROR, "km_hash_update failed in %s for len:%u ret:%d", __func__,
                            (unsigned)input_len, (int)ret);
            return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
        }
    }
    if (output_len != nullptr) *output_len = 0;
    // The whole input is reported as consumed even when part of it was dropped, so a caller that
    // loops until its data is used up comes to an end. Update itself produces no output.
    if (input_consumed != nullptr) *input_consumed = input_len;
    return KM_ERROR_OK;
}

// Finish feeds the last input through ecc_update, views the key, settles the data to be signed,
// loads the curve and then signs or verifies. From the key checks on, each step is guarded by ret,
// so a failure falls through to the common exit.
int32_t ecc_finish(km_operation_t *operation, const uint8_t *input, uint32_t input_len, const uint8_t *signature,
                   uint32_t signature_len, uint8_t *output, uint32_t *output_len) {
    if (operation == nullptr || output_len == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    int32_t ret = KM_ERROR_OK;
    // An empty last part is skipped, so an operation that never got data reaches signed_data
    // without a message buffer.
    if (input != nullptr && input_len != 0) {
        uint32_t produced = 0, consumed = 0;
        ret = ecc_update(operation, input, input_len, nullptr, &produced, &consumed);
        if (ret != KM_ERROR_OK) {
            vesk_log_printf(VESK_LOG_ERROR, "ecc_update failed during rsa_finish with ret: %d", (int)ret);
            *output_len = 0;
            return ret;
        }
    }
    km_ec_material_t key;
    // The order matters: the material is parsed only if it exists and the purpose is one of the
    // two handled. key is filled only when ret stays OK, and the steps below read it only then.
    if (operation->keyblob.keyMaterial == nullptr) ret = KM_ERROR_INVALID_ARGUMENT;
    else if (!is_sign_or_verify(operation->algCtx.purpose.value)) ret = KM_ERROR_UNSUPPORTED_PURPOSE;
    else if (km_ec_material_view(operation->keyblob.keyMaterial, operation->keyblob.key_material_size, &key) != 0)
        ret = KM_ERROR_UNSUPPORTED_KEY_SIZE;
    const uint8_t *data = nullptr;
    uint32_t len = 0;
    // data points into the operation or is null after a failure, so it is not freed here. The
    // key's byte length sets the size of the zero block used for an empty message.
    if (ret == KM_ERROR_OK) ret = signed_data(operation, key.length, &data, &len);
    vesk_ecc_ctx *ctx = nullptr;
    if (ret == KM_ERROR_OK) {
        const int32_t loaded = km_ecc_context_load(key.curve, &ctx);
        if (loaded != 0) {
            vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_GENERIC_ECC_init failed in %s with ret: %d", __func__, (int)loaded);
            // Lack of memory is passed on as such and every other load failure becomes a hardware
            // error.
            ret = loaded == KM_ERROR_MEMORY_ALLOCATION_FAILED ? loaded : KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
        }
    }
    if (ret == KM_ERROR_OK) {
        if (operation->algCtx.purpose.value == KM_PURPOSE_SIGN) {
            ret = sign(&key, ctx, data, len, output, output_len);
        } else {
            ret = verify(&key, ctx, data, len, signature, signature_len);
            // VERIFY writes nothing to output; its answer is the return code alone.
            if (ret == KM_ERROR_OK) *output_len = 0;
        }
    }
    km_ecc_context_release(ctx);
    // Every failure from the key checks on leaves with *output_len at 0, so a caller that looks
    // only at the length finds no signature.
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        *output_len = 0;
    }
    return ret;
}

// Abort accepts a null operation and one without a running digest, as with NONE, and answers OK in
// each case. It frees the hash context and nothing else.
int32_t ecc_abort(km_operation_t *operation) {
    if (operation != nullptr && operation->algCtx.hashCtx != nullptr) km_hash_free(operation);
    return KM_ERROR_OK;
}

// The entries are matched to the table's fields by position. ecc_generate, ecc_begin and ecc_abort
// have the same signature, so swapping two of them would still compile and call the wrong handler.
const km_alg_ops_t km_ec_alg_ops = {
    KM_ALGORITHM_EC,
    ecc_generate,
    ecc_begin,
    ecc_update,
    ecc_finish,
    ecc_abort,
    ecc_import,
    ecc_export,
    ecc_is_public_operation,
    ecc_encrypt_decrypt_secret,
    ecc_get_cert_key_info,
    ecc_get_cert_sig_alg,
    nullptr,  // upgrade: EC material has no older form
};

VESK_END_C
