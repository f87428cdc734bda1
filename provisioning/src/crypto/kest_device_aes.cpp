/*
 * AES under a key derived from the device key, and random bytes.
 *
 * The AES key is vesk_kdf over the device maker's fixed label and context
 * (device_data.h), 16 bytes; the crypto engine's cipher 0 runs it in mode 1
 * with the fixed IV, so encryption and decryption meet. The derived key is
 * wiped on every path.
 */
#include "device_data.h"
#include "kest.h"
#include "vesk/basalt_stubs.h"
#include "vesk/crypto_engine.h"
#include "vesk/mem.h"

namespace {

constexpr uint32_t kKeyLength = 16;
constexpr uint32_t kCipherAes = 0;
constexpr uint32_t kModeForAes = 1;
enum { kEncrypt = 0, kDecrypt = 1 };

// Steps 3 to 5 with the derived key: the cipher object is released on
// every path once opened.
uint32_t run_cipher(const char *name, const uint8_t *key, const uint8_t *in, uint8_t *out, uint32_t length,
                    uint32_t enc_or_dec) {
    vesk_crypto_holder *cipher = nullptr;
    int r = vesk_cipher_init(kCipherAes, &cipher);
    if (r != 0) {
        KEST_LOG("%s: kvos_cipher_init failed    ret %d", name, r);
        return KEST_ERR_CRYPTO;
    }
    uint32_t st = KEST_OK;
    const uint32_t mode = kModeForAes;
    if ((r = vesk_cipher_set_param(cipher, VESK_CIPHER_PARAM_KEY, key, kKeyLength)) != 0) {
        KEST_LOG("%s: vesk_cipher_set_param VESK_CIPHER_PARAM_KEY failed    ret %d", name, r);
        st = KEST_ERR_CRYPTO;
    } else if ((r = vesk_cipher_set_param(cipher, VESK_CIPHER_PARAM_MODE, &mode, sizeof mode)) != 0) {
        KEST_LOG("%s: vesk_cipher_set_param VESK_CIPHER_PARAM_MODE failed    ret %d", name, r);
        st = KEST_ERR_CRYPTO;
    } else if ((r = vesk_cipher_set_param(cipher, VESK_CIPHER_PARAM_IV, kest_aes_iv, KEST_AES_IV_LEN)) != 0) {
        KEST_LOG("%s: vesk_cipher_set_param VESK_CIPHER_PARAM_IV failed    ret %d", name, r);
        st = KEST_ERR_CRYPTO;
    } else if (enc_or_dec != kEncrypt && enc_or_dec != kDecrypt) {
        KEST_LOG("%s: enc_or_dec (%d) invalid", name, static_cast<int>(enc_or_dec));
        st = KEST_ERR_INPUT;
    } else {
        uint32_t out_len = length;
        r = enc_or_dec == kEncrypt ? vesk_cipher_enc(cipher, in, length, out, &out_len)
                                   : vesk_cipher_dec(cipher, in, length, out, &out_len);
        if (r != 0 || out_len != length) {
            KEST_LOG("%s: vesk_cipher_enc_dec failed    ret %d", name, r);
            st = KEST_ERR_CRYPTO;
        }
    }
    vesk_cipher_free_ctx(cipher);
    return st;
}

}  // namespace

VESK_BEGIN_C

uint32_t Kest_AES(const uint8_t *in, uint8_t *out, uint32_t length, uint32_t enc_or_dec) {
    const char *name = "Kest_AES";
    if (in == nullptr || out == nullptr) {
        KEST_LOG("%s: in/out NULL pointer", name);
        return KEST_ERR_NULL;
    }
    uint32_t st = kest_data_fits(name, length);
    if (st != KEST_OK) return st;
    uint8_t key[kKeyLength];
    const int32_t r = vesk_kdf(nullptr, kKeyLength, kest_aes_label, KEST_AES_LABEL_LEN, kest_aes_context,
                               KEST_AES_CONTEXT_LEN, key, kKeyLength);
    if (r != 0) {
        KEST_LOG("%s: vesk_kdf failed    ret %d", name, static_cast<int>(r));
        st = KEST_ERR_CRYPTO;
    } else {
        st = run_cipher(name, key, in, out, length, enc_or_dec);
    }
    mem_fill(key, 0, sizeof key);
    return st;
}

uint32_t Kest_GetRandom(uint8_t *random_data, uint32_t length) {
    const char *name = "Kest_GetRandom";
    if (random_data == nullptr) {
        KEST_LOG("%s: random_data NULL pointer", name);
        return KEST_ERR_NULL;
    }
    const uint32_t st = kest_data_fits(name, length);
    if (st != KEST_OK) return st;
    const uint32_t got = length != 0 ? vesk_random_bytes(random_data, length) : 0;
    if (got != length) {
        KEST_LOG("%s: requested %d bytes, got %d bytes", name, static_cast<int>(length), static_cast<int>(got));
        return KEST_ERR_LENGTH;
    }
    return KEST_OK;
}

VESK_END_C
