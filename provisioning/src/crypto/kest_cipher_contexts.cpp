/*
 * Cipher contexts: ten handle slots (0 = free), each with its open crypto
 * engine object. Handles are the client's non-zero values; a slot is taken
 * by the first free position and found by the first slot in use whose
 * handle matches. A failure after the handle was found ends the context.
 */
#include "kest.h"
#include "kest_keys.h"
#include "kest_slots.h"
#include "vesk/crypto_engine.h"

namespace {

constexpr uint32_t kSlots = KEST_SLOTS;
constexpr uint32_t kIvMax = 64;
constexpr uint32_t kDataMax = KEST_DATA_MAX;
enum { kEncrypt = 0, kDecrypt = 1 };

uint32_t g_handles[kSlots];
vesk_crypto_holder *g_ciphers[kSlots];


// The engine object of a slot is released; the result is the engine's.
int end_slot(int slot) {
    const int r = g_ciphers[slot] != nullptr ? vesk_cipher_free_ctx(g_ciphers[slot]) : 0;
    g_ciphers[slot] = nullptr;
    g_handles[slot] = 0;
    return r;
}

// Key, IV, mode and padding into a freshly opened engine object.
uint32_t set_params(const char *name, vesk_crypto_holder *cipher, const uint8_t *key, uint32_t key_len,
                    const uint8_t *iv, uint32_t iv_len, uint32_t mode, uint32_t padding) {
    int r;
    if ((r = vesk_cipher_set_param(cipher, VESK_CIPHER_PARAM_KEY, key, key_len)) != 0)
        KEST_LOG("%s: kvos_cipher_set_param KVOS_CIPHER_PARAM_KEY failed    ret %d", name, r);
    else if ((r = vesk_cipher_set_param(cipher, VESK_CIPHER_PARAM_IV, iv, iv_len)) != 0)
        KEST_LOG("%s: kvos_cipher_set_param KVOS_CIPHER_PARAM_IV failed    ret %d", name, r);
    else if ((r = vesk_cipher_set_param(cipher, VESK_CIPHER_PARAM_MODE, &mode, sizeof mode)) != 0)
        KEST_LOG("%s: kvos_cipher_set_param KVOS_CIPHER_PARAM_MODE failed    ret %d", name, r);
    else if ((r = vesk_cipher_set_param(cipher, VESK_CIPHER_PARAM_PAD, &padding, sizeof padding)) != 0)
        KEST_LOG("%s: kvos_cipher_set_param KVOS_CIPHER_PARAM_PAD failed    ret %d", name, r);
    return r == 0 ? KEST_OK : KEST_ERR_CRYPTO;
}

}  // namespace

VESK_BEGIN_C

uint32_t kest_cipher_slots_full(void) { return kest_slot_free(g_handles) < 0 ? 1u : 0u; }

uint32_t Kest_Sym_Init(uint32_t key_id, uint32_t handle, uint32_t algorithm, const uint8_t *iv, uint32_t iv_len,
                       uint32_t mode, uint32_t padding) {
    const char *name = "Kest_Sym_Init";
    if (handle == 0) {
        KEST_LOG("%s: invalid input data", name);
        return KEST_ERR_INPUT;
    }
    if (iv_len > kIvMax) {
        KEST_LOG("%s: iv_len %d greater then max allowed (%d)", name, static_cast<int>(iv_len),
                 static_cast<int>(kIvMax));
        return KEST_ERR_LENGTH;
    }
    const int slot = kest_slot_free(g_handles);
    if (slot < 0) {
        KEST_LOG("%s: could not obtain a context", name);
        return KEST_ERR_CONTEXT;
    }
    if (iv == nullptr) {
        KEST_LOG("%s: iv NULL pointer", name);
        return KEST_ERR_NULL;
    }
    uint8_t *key = nullptr;
    uint32_t key_len = 0;
    uint32_t st = kest_key_read_copy(name, key_id, &key, &key_len);
    if (st != KEST_OK) return st;
    vesk_crypto_holder *cipher = nullptr;
    const int r = vesk_cipher_init(algorithm, &cipher);
    if (r != 0) {
        KEST_LOG("%s: kvos_cipher_init failed    ret %d", name, r);
        st = KEST_ERR_CRYPTO;
    } else {
        st = set_params(name, cipher, key, key_len, iv, iv_len, mode, padding);
        if (st != KEST_OK) {
            vesk_cipher_free_ctx(cipher);
        } else {
            g_handles[slot] = handle;
            g_ciphers[slot] = cipher;
        }
    }
    kest_wipe_free(key, key_len);
    return st;
}

uint32_t Kest_Sym_Update(uint32_t handle, const uint8_t *in, uint8_t *out, uint32_t length, uint32_t *out_len,
                         uint32_t enc_or_dec) {
    const char *name = "Kest_Sym_Update";
    uint32_t st = kest_data_fits(name, length);
    if (st != KEST_OK) return st;
    int slot;
    st = kest_slot_lookup(name, g_handles, handle, &slot);
    if (st != KEST_OK) return st;
    // The whole data field is the room: a padded encryption is longer than its input.
    *out_len = kDataMax;
    if (in == nullptr || out == nullptr) {
        KEST_LOG("%s: in/out NULL pointer", name);
        st = KEST_ERR_NULL;
    } else if (enc_or_dec != kEncrypt && enc_or_dec != kDecrypt) {
        KEST_LOG("%s: enc_or_dec (%d) invalid", name, static_cast<int>(enc_or_dec));
        st = KEST_ERR_INPUT;
    } else {
        const int r = enc_or_dec == kDecrypt ? vesk_cipher_dec(g_ciphers[slot], in, length, out, out_len)
                                             : vesk_cipher_enc(g_ciphers[slot], in, length, out, out_len);
        if (r != 0) {
            KEST_LOG("%s: kvos_cipher_enc_dec failed    ret %d", name, r);
            st = KEST_ERR_CRYPTO;
        }
    }
    if (st != KEST_OK) {
        *out_len = 0;
        end_slot(slot);
    }
    return st;
}

uint32_t Kest_Sym_End(uint32_t handle) {
    const char *name = "Kest_Sym_End";
    int slot;
    const uint32_t st = kest_slot_lookup(name, g_handles, handle, &slot);
    if (st != KEST_OK) return st;
    const int r = end_slot(slot);
    if (r != 0) {
        KEST_LOG("%s: kvos_cipher_free_ctx    ret %d", name, r);
        return KEST_ERR_CRYPTO;
    }
    return KEST_OK;
}

VESK_END_C
