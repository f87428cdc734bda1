// The AES entry of the algorithm table: ENCRYPT and DECRYPT in ECB, CBC,
// CTR and GCM with the paddings NONE and PKCS7, streamed over any number
// of UPDATEs of any length.
//
// The library only ever sees whole blocks in ECB and CBC: the overflow
// buffer (algCtx.overflowBuf) keeps the partial block between calls, and a
// PKCS7 decryption always keeps its last block back for the unpadding at
// FINISH. CTR hands every byte out at once; the keystream of a partial
// block is recomputed from the unchanged counter when the block grows. A
// GCM decryption never hands out the last tag-length bytes it received:
// they may be the tag.
//
// For CBC and CTR the operation's nonce is also the running chaining value
// or counter: it is set before every library call and read back after
// every whole-block call, so that a partial CTR block leaves it unchanged.
//
// Output room: every library call that writes into the caller's output is
// preceded by a check of the room left (KM_ERROR_INSUFFICIENT_BUFFER_SPACE);
// the library itself does not check it in the plain modes.
#include "km_alg_table.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_params.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kBlock = 16;
constexpr uint32_t kGcmNonceSize = 12;
constexpr uint32_t kNonceSize = 16;
constexpr uint32_t kMaxGcmTagBits = 128;
constexpr uint32_t kMinGcmMinMacBits = 64;
constexpr uint32_t kCacheCapacity = 32;

// The caller's output area: capacity bytes from base, length written so far
// (never above capacity).
struct Output {
    uint8_t *base;
    uint32_t capacity;
    uint32_t length;
};

uint32_t room(const Output *out) { return out->capacity - out->length; }

uint8_t *cursor(Output *out) { return out->base != nullptr ? out->base + out->length : nullptr; }

// input + offset without forming an offset from a null pointer.
const uint8_t *at(const uint8_t *input, uint32_t offset) { return input != nullptr ? input + offset : nullptr; }

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

bool key_has_mode(const km_tee_params_t *p, uint32_t mode) {
    return km_alg_listed(p->blockMode, p->blockModeCount, KM_MAX_BLOCK_MODES, mode) != 0;
}

bool valid_aes_size(uint32_t bits) { return bits == 128 || bits == 192 || bits == 256; }

uint32_t tag_bytes(const km_operation_t *operation) { return operation->algCtx.tag.data_length / 8; }

// A GCM key fixes the shortest tag it accepts: present, a multiple of 8 in
// 64..128 bits. Shared by generation and import.
int32_t check_gcm_min_mac_length(const km_tee_params_t *p) {
    if (!key_has_mode(p, KM_MODE_GCM)) return KM_ERROR_OK;
    if (!p->minMacLength.present) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: km_is_min_mac_length_valid failed", __func__);
        return KM_ERROR_MISSING_MIN_MAC_LENGTH;
    }
    const uint32_t bits = p->minMacLength.value;
    if (bits % 8 != 0 || bits < kMinGcmMinMacBits || bits > kMaxGcmTagBits) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: km_is_min_mac_length_valid failed", __func__);
        return KM_ERROR_UNSUPPORTED_MIN_MAC_LENGTH;
    }
    return KM_ERROR_OK;
}

void release_cipher(km_operation_t *operation) {
    if (operation->algCtx.cipherCtx != nullptr) KM2_SW_CipherDeInit(operation);
    operation->algCtx.cipherCtx = nullptr;
}

// --- begin -----------------------------------------------------------------

bool aes_check_nonce_length(const km_operation_t *operation) {
    const km_buffer_t *nonce = &operation->algCtx.nonce;
    if (nonce->data == nullptr) return false;
    const uint32_t want = operation->algCtx.mode.value == KM_MODE_GCM ? kGcmNonceSize : kNonceSize;
    return nonce->data_length == want;
}

int32_t generateRandomNonce(km_operation_t *operation) {
    const uint32_t len = operation->algCtx.mode.value == KM_MODE_GCM ? kGcmNonceSize : kNonceSize;
    uint8_t *nonce = static_cast<uint8_t *>(km_zalloc(len));
    if (nonce == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    const uint32_t got = km_platform_prng_getdata(nonce, len);
    if (got != len) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: km_platform_prng_getdata failed:%u while getting IV", __func__,
                        (unsigned)got);
        mem_fill(nonce, 0, len);
        km_free(nonce);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    operation->algCtx.nonce.data = nonce;
    operation->algCtx.nonce.data_length = len;
    return KM_ERROR_OK;
}

// The IV or GCM nonce: the caller's where the key and the purpose allow
// one, else a fresh random one that BEGIN hands back.
int32_t nonceValidations(km_operation_t *operation) {
    const bool given = operation->algCtx.nonce.data != nullptr;
    int32_t ret = KM_ERROR_OK;
    if (operation->algCtx.purpose.value == KM_PURPOSE_DECRYPT) {
        if (!aes_check_nonce_length(operation)) ret = KM_ERROR_INVALID_NONCE;
    } else if (given) {
        if (!operation->keyblob.teeParams.callerNonce)
            ret = KM_ERROR_CALLER_NONCE_PROHIBITED;
        else if (!aes_check_nonce_length(operation))
            ret = KM_ERROR_INVALID_NONCE;
    } else {
        ret = generateRandomNonce(operation);
    }
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t check_mode(km_operation_t *operation) {
    const km_alg_context_t *alg = &operation->algCtx;
    const km_tee_params_t *key = &operation->keyblob.teeParams;
    int32_t ret = KM_ERROR_OK;
    switch (alg->mode.value) {
    case KM_MODE_ECB: return KM_ERROR_OK;
    case KM_MODE_CBC: break;
    case KM_MODE_CTR:
        if (alg->padding.present && alg->padding.value != KM_PAD_NONE) return KM_ERROR_INCOMPATIBLE_PADDING_MODE;
        break;
    case KM_MODE_GCM: {
        const uint32_t bits = alg->tag.data_length;
        if (bits == 0 || bits % 8 != 0 || bits > kMaxGcmTagBits)
            ret = KM_ERROR_UNSUPPORTED_MAC_LENGTH;
        else if (key->minMacLength.present && bits < key->minMacLength.value)
            ret = KM_ERROR_INVALID_MAC_LENGTH;
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE_IN("blockModeValid", ret);
            return ret;
        }
        if (alg->padding.present && alg->padding.value != KM_PAD_NONE) return KM_ERROR_INCOMPATIBLE_PADDING_MODE;
        break;
    }
    default: return KM_ERROR_UNSUPPORTED_BLOCK_MODE;
    }
    ret = nonceValidations(operation);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t setup_cipher(km_operation_t *operation) {
    const km_key_context_t *key = &operation->keyblob;
    if (key->keyMaterial == nullptr || key->key_material_size != key->teeParams.keySize.value / 8)
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    int32_t ret = KM2_SW_CipherInit(operation);
    const uint32_t direction = operation->algCtx.purpose.value;
    if (ret == KM_ERROR_OK) ret = KM2_SW_SetParam(operation, SW_CIPHER_PARAM_DIRECTION, &direction, sizeof direction);
    if (ret == KM_ERROR_OK) ret = KM2_SW_SetParam(operation, SW_CIPHER_PARAM_MODE, nullptr, 0);
    if (ret == KM_ERROR_OK)
        ret = KM2_SW_SetParam(operation, SW_CIPHER_PARAM_KEY, key->keyMaterial, key->key_material_size);
    if (ret == KM_ERROR_OK && operation->algCtx.mode.value != KM_MODE_ECB)
        ret = KM2_SW_SetParam(operation, SW_CIPHER_PARAM_IV, operation->algCtx.nonce.data,
                              operation->algCtx.nonce.data_length);
    if (ret == KM_ERROR_OK) return KM_ERROR_OK;
    KM_LOG_FAILURE_IN("aes_begin", ret);
    release_cipher(operation);
    return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
}

// --- data ------------------------------------------------------------------

// One library call over whole blocks (or the last partial CTR block) into
// the output, keeping the chaining value or counter in the nonce.
int32_t processAesData(km_operation_t *operation, const uint8_t *data, uint32_t len, Output *out) {
    if (len == 0) return KM_ERROR_OK;
    if (len > room(out)) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    const bool chained = operation->algCtx.mode.value != KM_MODE_ECB;
    km_buffer_t *nonce = &operation->algCtx.nonce;
    int32_t ret = KM_ERROR_OK;
    if (chained) ret = KM2_SW_SetParam(operation, SW_CIPHER_PARAM_IV, nonce->data, nonce->data_length);
    if (ret == KM_ERROR_OK) ret = KM2_SW_CipherData(operation, data, len, cursor(out), room(out));
    if (ret == KM_ERROR_OK && chained && len % kBlock == 0)
        ret = KM2_SW_GetParam(operation, SW_CIPHER_PARAM_IV, nonce->data, nonce->data_length);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    out->length += len;
    return KM_ERROR_OK;
}

// GCM data to the library; sets the AE-data flag.
int32_t processAesAeadData(km_operation_t *operation, const uint8_t *data, uint32_t len, Output *out) {
    if (len == 0) return KM_ERROR_OK;
    if (len > room(out)) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    const int32_t ret = KM2_SW_UpdateData(operation, data, len, cursor(out), room(out));
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    out->length += len;
    return KM_ERROR_OK;
}

// Moves input into the overflow buffer (made with `capacity` bytes when
// there is none) while it has room; *taken is the count moved.
int32_t prefillOverFlowBuf(km_operation_t *operation, const uint8_t *input, uint32_t len, uint32_t *taken,
                           uint32_t capacity) {
    km_alg_context_t *alg = &operation->algCtx;
    *taken = 0;
    if (alg->overflowBuf == nullptr) {
        alg->overflowBuf = static_cast<uint8_t *>(km_zalloc(capacity));
        if (alg->overflowBuf == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        alg->overflowBufCapacity = capacity;
        alg->overflowBufOffset = 0;
    }
    if (alg->overflowBufOffset >= alg->overflowBufCapacity) return KM_ERROR_OK;
    const uint32_t free_room = alg->overflowBufCapacity - alg->overflowBufOffset;
    const uint32_t n = min_u32(free_room, len);
    memcpy_bounded(alg->overflowBuf + alg->overflowBufOffset, free_room, input, n);
    alg->overflowBufOffset += n;
    *taken = n;
    return KM_ERROR_OK;
}

// Keeps the input after *taken in the overflow buffer; then all of it
// counts as taken. Input is never dropped: more than the buffer holds is a
// failure.
int32_t cacheOverflowData(km_operation_t *operation, const uint8_t *input, uint32_t len, uint32_t *taken) {
    km_alg_context_t *alg = &operation->algCtx;
    if (len > *taken) {
        const uint32_t rest = len - *taken;
        if (alg->overflowBuf == nullptr) {
            alg->overflowBuf = static_cast<uint8_t *>(km_zalloc(kCacheCapacity));
            if (alg->overflowBuf == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
            alg->overflowBufCapacity = kCacheCapacity;
            alg->overflowBufOffset = 0;
        }
        if (alg->overflowBufOffset > alg->overflowBufCapacity ||
            rest > alg->overflowBufCapacity - alg->overflowBufOffset)
            return KM_ERROR_INVALID_INPUT_LENGTH;
        memcpy_bounded(alg->overflowBuf + alg->overflowBufOffset, rest, at(input, *taken), rest);
        alg->overflowBufOffset += rest;
    }
    *taken = len;
    return KM_ERROR_OK;
}

// direct bytes of input from *taken on straight through the library.
int32_t processDirect(km_operation_t *operation, const uint8_t *input, uint32_t *taken, uint32_t direct, Output *out) {
    const int32_t ret = processAesData(operation, at(input, *taken), direct, out);
    if (ret == KM_ERROR_OK) *taken += direct;
    return ret;
}

// A full overflow block goes out and the buffer starts again.
int32_t flushOverflowBlock(km_operation_t *operation, Output *out) {
    km_alg_context_t *alg = &operation->algCtx;
    if (alg->overflowBufOffset != kBlock) return KM_ERROR_OK;
    const int32_t ret = processAesData(operation, alg->overflowBuf, kBlock, out);
    alg->overflowBufOffset = 0;
    return ret;
}

int32_t encryptBlockCiphers(km_operation_t *operation, const uint8_t *input, uint32_t len, Output *out) {
    uint32_t taken = 0;
    int32_t ret = prefillOverFlowBuf(operation, input, len, &taken, kBlock);
    if (ret == KM_ERROR_OK) ret = flushOverflowBlock(operation, out);
    if (ret != KM_ERROR_OK) return ret;
    ret = processDirect(operation, input, &taken, (len - taken) & ~(kBlock - 1), out);
    if (ret != KM_ERROR_OK) return ret;
    return cacheOverflowData(operation, input, len, &taken);
}

int32_t decryptBlockCiphers(km_operation_t *operation, const uint8_t *input, uint32_t len, Output *out) {
    km_alg_context_t *alg = &operation->algCtx;
    const bool pkcs7 = alg->padding.value == KM_PAD_PKCS7;
    uint32_t taken = 0;
    int32_t ret = prefillOverFlowBuf(operation, input, len, &taken, kBlock);
    if (ret != KM_ERROR_OK) return ret;
    // With PKCS7 the last block, full or not, stays back for the unpadding:
    // a full buffer is only decrypted once more input follows it.
    if (!(taken == len && pkcs7)) {
        ret = flushOverflowBlock(operation, out);
        if (ret != KM_ERROR_OK) return ret;
        const uint32_t rest = len - taken;
        if (rest >= kBlock) {
            uint32_t direct = rest & ~(kBlock - 1);
            if (pkcs7 && rest % kBlock == 0) direct -= kBlock;
            ret = processDirect(operation, input, &taken, direct, out);
            if (ret != KM_ERROR_OK) return ret;
        }
    }
    return cacheOverflowData(operation, input, len, &taken);
}

int32_t processStreamCiphers(km_operation_t *operation, const uint8_t *input, uint32_t len, Output *out) {
    km_alg_context_t *alg = &operation->algCtx;
    uint32_t taken = 0;
    int32_t ret = prefillOverFlowBuf(operation, input, len, &taken, kBlock);
    if (ret != KM_ERROR_OK) return ret;
    if (taken != 0) {
        // The held block again under the same counter; only the bytes just
        // added are new output. A full block advances the counter.
        const uint32_t held = alg->overflowBufOffset;
        if (taken > room(out)) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        uint8_t scratch[kBlock];
        Output block = {scratch, sizeof scratch, 0};
        ret = processAesData(operation, alg->overflowBuf, held, &block);
        if (ret == KM_ERROR_OK) {
            memcpy_bounded(cursor(out), room(out), scratch + (held - taken), taken);
            out->length += taken;
        }
        mem_fill(scratch, 0, sizeof scratch);
        if (ret != KM_ERROR_OK) return ret;
        if (held == kBlock) alg->overflowBufOffset = 0;
    }
    ret = processDirect(operation, input, &taken, (len - taken) & ~(kBlock - 1), out);
    if (ret != KM_ERROR_OK) return ret;
    // A partial block is output now and kept, without advancing the counter.
    ret = processAesData(operation, at(input, taken), len - taken, out);
    if (ret != KM_ERROR_OK) return ret;
    return cacheOverflowData(operation, input, len, &taken);
}

int32_t processAeadCiphers(km_operation_t *operation, const uint8_t *input, uint32_t len, Output *out) {
    km_alg_context_t *alg = &operation->algCtx;
    // Message data closes the associated data, also while a decryption
    // still holds every byte back.
    if (len != 0) alg->aadClosed = 1;
    if (alg->purpose.value == KM_PURPOSE_ENCRYPT) return processAesAeadData(operation, input, len, out);

    const uint32_t tag_len = tag_bytes(operation);
    if (tag_len == 0) return KM_ERROR_UNSUPPORTED_MAC_LENGTH;
    uint32_t taken = 0;
    int32_t ret = prefillOverFlowBuf(operation, input, len, &taken, tag_len);
    if (ret != KM_ERROR_OK) return ret;
    if (len > taken) {
        // The buffer is full: as many held bytes as new ones arrive can no
        // longer be the tag.
        const uint32_t rest = len - taken;
        const uint32_t from_buffer = min_u32(rest, alg->overflowBufOffset);
        ret = processAesAeadData(operation, alg->overflowBuf, from_buffer, out);
        if (ret != KM_ERROR_OK) return ret;
        memmove_bounded(alg->overflowBuf, alg->overflowBufCapacity, alg->overflowBuf + from_buffer,
                        alg->overflowBufOffset - from_buffer);
        alg->overflowBufOffset -= from_buffer;
        const uint32_t direct = rest > tag_len ? rest - tag_len : 0;
        ret = processAesAeadData(operation, at(input, taken), direct, out);
        if (ret != KM_ERROR_OK) return ret;
        taken += direct;
    }
    return cacheOverflowData(operation, input, len, &taken);
}

// Associated data handed in so far goes to GCM before any message data.
int32_t feed_pending_aad(km_operation_t *operation) {
    km_alg_context_t *alg = &operation->algCtx;
    if (alg->mode.value != KM_MODE_GCM || alg->aadClosed || alg->aad.data == nullptr) return KM_ERROR_OK;
    const int32_t ret = KM2_SW_UpdateAAD(operation, alg->aad.data, alg->aad.data_length);
    km_buffer_release(&alg->aad);
    if (ret == 0) return KM_ERROR_OK;
    KM_LOG_FAILURE(ret);
    return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
}

bool gcm_aad_pending(const km_operation_t *operation) {
    const km_alg_context_t *alg = &operation->algCtx;
    return alg->mode.value == KM_MODE_GCM && !alg->aadClosed && alg->aad.data != nullptr;
}

// --- finish ----------------------------------------------------------------

// FINISH of the modes other than GCM: CTR has nothing left, and without
// padding ECB and CBC end on a whole block. *pkcs7: the padding is left.
int32_t finish_plain_modes(const km_alg_context_t *alg, bool *pkcs7) {
    *pkcs7 = false;
    switch (alg->mode.value) {
    case KM_MODE_CTR: return KM_ERROR_OK;
    case KM_MODE_ECB:
    case KM_MODE_CBC: break;
    default:
        vesk_log_printf(VESK_LOG_ERROR, "Invalid Mode: %u for purpose:%u", (unsigned)alg->mode.value,
                        (unsigned)alg->purpose.value);
        return KM_ERROR_INCOMPATIBLE_BLOCK_MODE;
    }
    if (alg->padding.value != KM_PAD_PKCS7) return alg->overflowBufOffset == 0 ? KM_ERROR_OK : KM_ERROR_INVALID_INPUT_LENGTH;
    *pkcs7 = true;
    return KM_ERROR_OK;
}

int32_t finish_decrypt(km_operation_t *operation, Output *out) {
    km_alg_context_t *alg = &operation->algCtx;
    if (alg->mode.value == KM_MODE_GCM) {
        const uint32_t tag_len = tag_bytes(operation);
        if (alg->overflowBuf == nullptr || tag_len == 0 || alg->overflowBufOffset != tag_len) {
            vesk_log_printf(VESK_LOG_ERROR, "Aead tag not set %s", __func__);
            return KM_ERROR_UNSUPPORTED_MAC_LENGTH;
        }
        uint8_t none = 0;
        int32_t ret = KM2_SW_SetParam(operation, SW_CIPHER_PARAM_TAG, alg->overflowBuf, tag_len);
        if (ret == KM_ERROR_OK) ret = KM2_SW_FinalData(operation, &none, 0, &none, 0);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return KM_ERROR_VERIFICATION_FAILED;
        }
        return KM_ERROR_OK;
    }
    bool pkcs7 = false;
    const int32_t plain = finish_plain_modes(alg, &pkcs7);
    if (!pkcs7) return plain;
    if (alg->overflowBuf == nullptr || alg->overflowBufOffset != kBlock) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid last blk size in %s", __func__);
        vesk_log_printf(VESK_LOG_ERROR, "operation->algCtx.purpose:%u", (unsigned)alg->purpose.value);
        vesk_log_printf(VESK_LOG_ERROR, "operation->algCtx.mode:%u", (unsigned)alg->mode.value);
        vesk_log_printf(VESK_LOG_ERROR, "operation->algCtx.overflowBufOffset:%u", (unsigned)alg->overflowBufOffset);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    // The last block is unpadded in a private block: neither its padding
    // nor a block that fails the unpadding reaches the caller's output.
    uint8_t last[kBlock];
    Output block = {last, sizeof last, 0};
    int32_t ret = processAesData(operation, alg->overflowBuf, kBlock, &block);
    alg->overflowBufOffset = 0;
    uint32_t plain_len = kBlock;
    if (ret == KM_ERROR_OK && km_pkcs7_unpad(last, &plain_len) != 0) ret = KM_ERROR_INVALID_ARGUMENT;
    if (ret == KM_ERROR_OK && plain_len > room(out)) ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    if (ret == KM_ERROR_OK) {
        memcpy_bounded(cursor(out), room(out), last, plain_len);
        out->length += plain_len;
    }
    mem_fill(last, 0, sizeof last);
    return ret;
}

int32_t finish_encrypt(km_operation_t *operation, Output *out) {
    km_alg_context_t *alg = &operation->algCtx;
    if (alg->mode.value == KM_MODE_GCM) {
        const uint32_t tag_len = tag_bytes(operation);
        if (tag_len > room(out)) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        uint8_t none = 0;
        int32_t ret = KM2_SW_FinalData(operation, &none, 0, &none, 0);
        if (ret == KM_ERROR_OK) ret = KM2_SW_GetParam(operation, SW_CIPHER_PARAM_TAG, cursor(out), tag_len);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
        out->length += tag_len;
        return KM_ERROR_OK;
    }
    bool pkcs7 = false;
    const int32_t plain = finish_plain_modes(alg, &pkcs7);
    if (!pkcs7) return plain;
    if (alg->overflowBuf == nullptr) {
        alg->overflowBuf = static_cast<uint8_t *>(km_zalloc(kBlock));
        if (alg->overflowBuf == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        alg->overflowBufCapacity = kBlock;
        alg->overflowBufOffset = 0;
    }
    // km_pkcs7_pad writes up to the end of the block the bytes started.
    if (alg->overflowBufCapacity < kBlock || alg->overflowBufOffset >= kBlock) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid padding in: %s", __func__);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    uint32_t padded = alg->overflowBufOffset;
    km_pkcs7_pad(alg->overflowBuf, &padded);
    if (padded != kBlock) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid padding in: %s", __func__);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    alg->overflowBufOffset = 0;
    return processAesData(operation, alg->overflowBuf, kBlock, out);
}

// --- slots -----------------------------------------------------------------

int32_t aes_generate(km_operation_t *operation) {
    km_key_context_t *key = &operation->keyblob;
    const uint32_t bits = key->teeParams.keySize.value;
    if (!key->teeParams.keySize.present || !valid_aes_size(bits)) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: km_is_key_size_valid failed: %u", __func__, (unsigned)bits);
        return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    const int32_t ret = check_gcm_min_mac_length(&key->teeParams);
    if (ret != KM_ERROR_OK) return ret;
    return km_key_material_random(key, bits / 8, __func__);
}

int32_t aes_import(uint32_t key_format, km_operation_t *operation, const uint8_t *key_data, uint32_t key_len) {
    km_key_context_t *key = &operation->keyblob;
    const int32_t format = km_key_format_only(KM_KEY_FORMAT_RAW, key_format, __func__);
    if (format != KM_ERROR_OK) return format;
    if (!key->teeParams.keySize.present) {
        // 8 x length cannot wrap for any size the check below accepts.
        key->teeParams.keySize.present = 1;
        key->teeParams.keySize.value = key_len <= 0x1FFFFFFFu ? key_len * 8 : 0;
    } else if (key_len != key->teeParams.keySize.value / 8) {
        KM_LOG_BOUND(key_len, "==", key->teeParams.keySize.value / 8);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    if (!valid_aes_size(key->teeParams.keySize.value)) {
        KM_LOG_FAILURE(KM_ERROR_UNSUPPORTED_KEY_SIZE);
        return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    const int32_t ret = check_gcm_min_mac_length(&key->teeParams);
    if (ret != KM_ERROR_OK) return ret;
    if (key_data == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    return km_key_material_copy(key, key_data, key_len);
}

int32_t aes_begin(km_operation_t *operation) {
    km_alg_context_t *alg = &operation->algCtx;
    const km_tee_params_t *key = &operation->keyblob.teeParams;
    int32_t ret = KM_ERROR_OK;
    if (!alg->purpose.present ||
        (alg->purpose.value != KM_PURPOSE_ENCRYPT && alg->purpose.value != KM_PURPOSE_DECRYPT))
        ret = KM_ERROR_UNSUPPORTED_PURPOSE;
    else if (!km_alg_listed(key->purpose, key->purposeCount, KM_MAX_PURPOSES, alg->purpose.value))
        ret = KM_ERROR_INCOMPATIBLE_PURPOSE;
    else if (!alg->mode.present)
        ret = KM_ERROR_UNSUPPORTED_BLOCK_MODE;
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    if (!key_has_mode(key, alg->mode.value)) {
        KM_LOG_FAILURE_IN("blockModeValid", KM_ERROR_INCOMPATIBLE_BLOCK_MODE);
        return KM_ERROR_INCOMPATIBLE_BLOCK_MODE;
    }
    ret = check_mode(operation);
    if (ret == KM_ERROR_OK) {
        if (!alg->padding.present || (alg->padding.value != KM_PAD_NONE && alg->padding.value != KM_PAD_PKCS7))
            ret = KM_ERROR_UNSUPPORTED_PADDING_MODE;
        else if (!km_alg_listed(key->padding, key->paddingCount, KM_MAX_PADDINGS, alg->padding.value))
            ret = KM_ERROR_INCOMPATIBLE_PADDING_MODE;
    }
    if (ret == KM_ERROR_OK) ret = setup_cipher(operation);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t aes_update(km_operation_t *operation, const uint8_t *input, uint32_t input_len, uint8_t *output,
                   uint32_t *output_len, uint32_t *input_consumed) {
    if (operation == nullptr || output == nullptr || output_len == nullptr || input_consumed == nullptr ||
        (input == nullptr && input_len != 0)) {
        if (output_len != nullptr) *output_len = 0;
        if (input_consumed != nullptr) *input_consumed = 0;
        return KM_ERROR_INVALID_ARGUMENT;
    }
    Output out = {output, *output_len, 0};
    *output_len = 0;
    *input_consumed = 0;
    km_alg_context_t *alg = &operation->algCtx;
    int32_t ret = feed_pending_aad(operation);
    if (ret != KM_ERROR_OK) return ret;

    const uint32_t purpose = alg->purpose.value;
    if (purpose != KM_PURPOSE_ENCRYPT && purpose != KM_PURPOSE_DECRYPT) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid Purpose:%u", (unsigned)purpose);
        return KM_ERROR_INCOMPATIBLE_PURPOSE;
    }
    const char *step = nullptr;
    switch (alg->mode.value) {
    case KM_MODE_ECB:
    case KM_MODE_CBC:
        if (purpose == KM_PURPOSE_ENCRYPT) {
            step = "encryptBlockCiphers";
            ret = encryptBlockCiphers(operation, input, input_len, &out);
        } else {
            step = "decryptBlockCiphers";
            ret = decryptBlockCiphers(operation, input, input_len, &out);
        }
        break;
    case KM_MODE_CTR:
        step = "processStreamCiphers";
        ret = processStreamCiphers(operation, input, input_len, &out);
        break;
    case KM_MODE_GCM:
        step = "processAeadCiphers";
        ret = processAeadCiphers(operation, input, input_len, &out);
        break;
    default:
        vesk_log_printf(VESK_LOG_ERROR, "Invalid Mode: %u for purpose:%u", (unsigned)alg->mode.value,
                        (unsigned)purpose);
        return KM_ERROR_INCOMPATIBLE_BLOCK_MODE;
    }
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE_IN(step, ret);
        return ret;
    }
    *output_len = out.length;
    *input_consumed = input_len;
    return KM_ERROR_OK;
}

int32_t aes_finish(km_operation_t *operation, const uint8_t *input, uint32_t input_len, const uint8_t *signature,
                   uint32_t signature_len, uint8_t *output, uint32_t *output_len) {
    (void)signature;
    (void)signature_len;
    if (operation == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    if (output_len == nullptr) {
        release_cipher(operation);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    Output out = {output, output != nullptr ? *output_len : 0, 0};
    *output_len = 0;
    int32_t ret = KM_ERROR_OK;
    if (input_len != 0 || gcm_aad_pending(operation)) {
        uint32_t produced = out.capacity;
        uint32_t consumed = 0;
        ret = aes_update(operation, input, input_len, output, &produced, &consumed);
        if (ret == KM_ERROR_OK && consumed != input_len) {
            KM_LOG_BOUND(consumed, "==", input_len);
            ret = KM_ERROR_INVALID_INPUT_LENGTH;
        }
        if (ret == KM_ERROR_OK) out.length = produced;
    }
    if (ret == KM_ERROR_OK) {
        const uint32_t purpose = operation->algCtx.purpose.value;
        if (purpose == KM_PURPOSE_DECRYPT) {
            ret = finish_decrypt(operation, &out);
        } else if (purpose == KM_PURPOSE_ENCRYPT) {
            ret = finish_encrypt(operation, &out);
        } else {
            vesk_log_printf(VESK_LOG_ERROR, "Invalid Purpose:%u", (unsigned)purpose);
            ret = KM_ERROR_INCOMPATIBLE_PURPOSE;
        }
    }
    release_cipher(operation);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    *output_len = out.length;
    return KM_ERROR_OK;
}

int32_t aes_abort(km_operation_t *operation) {
    if (operation != nullptr) release_cipher(operation);
    return KM_ERROR_OK;
}

int32_t aes_export(uint32_t key_format, km_operation_t *operation, uint8_t *output, uint32_t capacity,
                   uint32_t *output_len) {
    (void)key_format;
    (void)operation;
    (void)output;
    (void)capacity;
    if (output_len != nullptr) *output_len = 0;
    vesk_log_printf(VESK_LOG_ERROR, "Key export not supported for AES in %s", __func__);
    return KM_ERROR_UNSUPPORTED_KEY_FORMAT;
}

int32_t aes_is_public_operation(km_operation_t *operation, uint8_t *is_public) {
    (void)operation;
    return km_alg_no_public_operation(is_public);
}

int32_t aes_encrypt_decrypt_secret(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                   uint8_t *tag, uint32_t tag_len) {
    return km_alg_encrypt_decrypt_material(operation, direction, iv, iv_len, tag, tag_len);
}

}  // namespace

VESK_BEGIN_C

const km_alg_ops_t km_aes_alg_ops = {
    KM_ALGORITHM_AES,
    aes_generate,
    aes_begin,
    aes_update,
    aes_finish,
    aes_abort,
    aes_import,
    aes_export,
    aes_is_public_operation,
    aes_encrypt_decrypt_secret,
    nullptr,  // get_cert_key_info: no certificates for symmetric keys
    nullptr,  // get_cert_sig_alg
    nullptr,  // upgrade: the material has no older form
};

VESK_END_C
