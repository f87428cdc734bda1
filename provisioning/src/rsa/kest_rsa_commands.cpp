/*
 * The RSA commands: a key object's material into a key record, then one
 * block encrypted (113, 115) or decrypted (114). The output capacity is
 * held to the response's field (256 bytes of ciphertext, 245 of
 * plaintext), so a bigger key is refused instead of written past it. The
 * numbers and the file buffer are zeroed before they are freed.
 */
#include "kest.h"
#include "kest_keys.h"
#include "kest_rsa.h"
#include "vesk/mem.h"

namespace {

constexpr uint32_t kPlainMax = 245;
constexpr uint32_t kCipherMax = 256;

uint32_t at_most(uint32_t v, uint32_t limit) { return v < limit ? v : limit; }

// Reads the key and builds its record; on success the caller frees both.
uint32_t load_key(const char *name, uint32_t key_id, uint32_t key_type, uint32_t alloc_status, kest_key_file *file,
                  vesk_rsa_key *key) {
    mem_fill(key, 0, sizeof *key);
    uint32_t st = kest_key_read(name, key_id, alloc_status, KEST_ERR_INPUT, file);
    if (st != KEST_OK) return st;
    const uint32_t r = buff2rsakey(kest_key_bytes(file), kest_key_length(file), key, key_type);
    if (r != 0) {
        KEST_LOG("buff2rsakey: ret %d", static_cast<int>(r));
        kest_rsa_key_free(key);
        kest_key_release(file);
        return KEST_ERR_INPUT;
    }
    return KEST_OK;
}

// The key, one block through the RSA layer, and every number and buffer
// zeroed and freed.
uint32_t run_block(const char *name, bool encrypt, uint32_t key_id, const uint8_t *in, uint32_t in_len,
                   uint32_t capacity, uint32_t *out_len, uint8_t *out, uint32_t padding, uint32_t key_type) {
    kest_key_file file;
    vesk_rsa_key key;
    uint32_t st = load_key(name, key_id, key_type, encrypt ? KEST_ERR_ALLOC : KEST_ERR_INPUT, &file, &key);
    if (st != KEST_OK) return st;
    *out_len = at_most(capacity, encrypt ? kCipherMax : kPlainMax);
    const uint32_t r = encrypt ? ce_rsa_encrypt(&key, padding, nullptr, in, in_len, out, out_len)
                               : ce_rsa_decrypt(&key, padding, nullptr, in, in_len, out, out_len);
    if (r != 0) {
        if (encrypt)
            KEST_LOG("ce_rsa_encrypt: ret %d", static_cast<int>(r));
        else
            KEST_LOG("ce_rsa_decrypt: ret %d", static_cast<int>(r));
        *out_len = 0;
        st = KEST_ERR_CRYPTO;
    }
    kest_rsa_key_free(&key);
    kest_key_release(&file);
    return st;
}

}  // namespace

VESK_BEGIN_C

uint32_t Kest_RSA_Encrypt(uint32_t key_id, uint32_t plain_len, const uint8_t *plain, uint32_t capacity,
                          uint32_t *out_len, uint8_t *out, uint32_t padding, uint32_t key_type, uint32_t max_plain) {
    const char *name = "Kest_RSA_Encrypt";
    *out_len = 0;
    if (plain == nullptr || out == nullptr) {
        KEST_LOG("%s: plain/cipher NULL pointer", name);
        return KEST_ERR_NULL;
    }
    const uint32_t limit = at_most(max_plain, kPlainMax);
    if (plain_len > limit) {
        KEST_LOG("%s: plain_len %d greater then max allowed (%d)", name, static_cast<int>(plain_len),
                 static_cast<int>(limit));
        return KEST_ERR_LENGTH;
    }
    return run_block(name, true, key_id, plain, plain_len, capacity, out_len, out, padding, key_type);
}

uint32_t Kest_RSA_Decrypt(uint32_t key_id, uint32_t cipher_len, const uint8_t *cipher, uint32_t capacity,
                          uint32_t *out_len, uint8_t *out, uint32_t padding, uint32_t key_type) {
    const char *name = "Kest_RSA_Decrypt";
    *out_len = 0;
    if (cipher == nullptr || out == nullptr) {
        KEST_LOG("%s: cipher/plain NULL pointer", name);
        return KEST_ERR_NULL;
    }
    if (cipher_len > kCipherMax) {
        KEST_LOG("%s: cipher_len %d greater then max allowed (%d)", name, static_cast<int>(cipher_len),
                 static_cast<int>(kCipherMax));
        return KEST_ERR_LENGTH;
    }
    return run_block(name, false, key_id, cipher, cipher_len, capacity, out_len, out, padding, key_type);
}

VESK_END_C
