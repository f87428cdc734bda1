/*
 * File crypto of the store: the two file keys, derived once per process
 * from the platform's key derivation and copied into each record on first
 * use; AES-256 in the engine's length-preserving mode under a fresh random
 * IV for every encryption; SHA-256 digests and HMAC-SHA256 tags through the
 * crypto engine, checked in constant time. Any engine failure is GENERIC.
 */
#include "gp_internal.h"
#include "gp_key_labels.h"
#include "vesk/basalt_stubs.h"
#include "vesk/crypto_engine.h"

namespace {

// Set only once both keys are derived, so a half-finished derivation is never taken for a complete
// one.
uint8_t g_keys_ready;
uint8_t g_cipher_key[GP_KEY_SIZE];
uint8_t g_hmac_key[GP_KEY_SIZE];

// Without a record the process-wide key is used. Either way crypto_Generate_Keys must have
// succeeded first, which is why each public function of this file calls it before any cipher or
// tag work.
const uint8_t *cipher_key_of(const gp_object_record *rec) { return rec != nullptr ? rec->cipher_key : g_cipher_key; }
const uint8_t *hmac_key_of(const gp_object_record *rec) { return rec != nullptr ? rec->hmac_key : g_hmac_key; }

// vesk_random_bytes reports how many bytes it produced. A short count is a failure, since the rest
// of the IV would not be random.
TEE_Result crypto_Generate_IV(uint8_t *iv) {
    if (vesk_random_bytes(iv, GP_IV_SIZE) < GP_IV_SIZE) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    return TEE_SUCCESS;
}

// One pass of the engine's cipher over data in place.
TEE_Result crypto_Cipher(const gp_object_record *rec, void *data, uint32_t len, const uint8_t *iv, bool encrypt) {
    // The context belongs to this call. Once vesk_cipher_init has succeeded, each path runs
    // through vesk_cipher_free_ctx, because a failing step only skips the later ones.
    vesk_crypto_holder *holder = nullptr;
    if (vesk_cipher_init(GP_CIPHER_INDEX_AES256, &holder) != 0) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    const uint32_t mode = GP_CIPHER_MODE_STREAM;
    uint32_t out_len = len;
    int r = vesk_cipher_set_param(holder, VESK_CIPHER_PARAM_IV, iv, GP_IV_SIZE);
    if (r == 0) r = vesk_cipher_set_param(holder, VESK_CIPHER_PARAM_KEY, cipher_key_of(rec), GP_KEY_SIZE);
    if (r == 0) r = vesk_cipher_set_param(holder, VESK_CIPHER_PARAM_MODE, &mode, sizeof mode);
    if (r == 0)
        r = encrypt ? vesk_cipher_enc(holder, data, len, data, &out_len) : vesk_cipher_dec(holder, data, len, data, &out_len);
    vesk_cipher_free_ctx(holder);
    // The mode keeps the length, so for 100 bytes in, out_len must come back as 100. Any other
    // value is an error even if the engine reported success. The data was processed in place, so
    // after a failure its content must not be used.
    if (r != 0 || out_len != len) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    return TEE_SUCCESS;
}

// Shared by computing and checking: crypto_Check passes the expected value as out. Empty data is
// refused, and the output length must be exactly GP_DIGEST_SIZE, so neither a truncated digest nor
// a truncated tag is accepted.
bool digest_args_ok(const void *data, uint32_t len, const uint8_t *out, uint32_t out_len) {
    return data != nullptr && len != 0 && out != nullptr && out_len == GP_DIGEST_SIZE;
}

TEE_Result crypto_Hash(const void *data, uint32_t len, uint8_t *out, uint32_t out_len) {
    if (!digest_args_ok(data, len, out, out_len)) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    if (vesk_hash(VESK_HASH_SHA256, data, len, out, GP_DIGEST_SIZE) != 0) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    return TEE_SUCCESS;
}

TEE_Result crypto_Hmac(const gp_object_record *rec, const void *data, uint32_t len, uint8_t *out, uint32_t out_len) {
    if (!digest_args_ok(data, len, out, out_len)) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    if (vesk_hmac(VESK_HMAC_SHA256, data, len, hmac_key_of(rec), GP_KEY_SIZE, out) != 0) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    return TEE_SUCCESS;
}

// Computes a digest or tag into a fresh buffer and compares it in constant
// time with the expected one.
TEE_Result crypto_Check(const gp_object_record *rec, const void *data, uint32_t len, const uint8_t *expected,
                        uint32_t expected_len, bool tag) {
    if (!digest_args_ok(data, len, expected, expected_len)) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    uint8_t *computed = static_cast<uint8_t *>(malloc(GP_DIGEST_SIZE));
    if (computed == nullptr) {
        GP_LOG_RC(TEE_ERROR_OUT_OF_MEMORY);
        return TEE_ERROR_OUT_OF_MEMORY;
    }
    TEE_Result rc = tag ? crypto_Hmac(rec, data, len, computed, GP_DIGEST_SIZE)
                        : crypto_Hash(data, len, computed, GP_DIGEST_SIZE);
    // A mismatch gives TEE_ERROR_MAC_INVALID for plain digests as well as for tags. The reader of
    // the meta block relies on this code to tell a damaged file from an engine failure, which it
    // passes on without removing the file.
    if (rc == TEE_SUCCESS && ct_memcmp(computed, expected, GP_DIGEST_SIZE) != 0) rc = TEE_ERROR_MAC_INVALID;
    // The buffer is wiped because, after a mismatch, it holds the correct tag for data the caller
    // supplied.
    gp_wipe_free(computed, GP_DIGEST_SIZE);
    return rc;
}

TEE_Result crypto_Hash_Verify(const void *data, uint32_t len, const uint8_t *digest, uint32_t digest_len) {
    // No record is needed, since a plain digest uses no key.
    const TEE_Result rc = crypto_Check(nullptr, data, len, digest, digest_len, false);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result crypto_Hmac_Verify(const gp_object_record *rec, const void *data, uint32_t len, const uint8_t *tag,
                              uint32_t tag_len) {
    const TEE_Result rc = crypto_Check(rec, data, len, tag, tag_len, true);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

}  // namespace

// Derives both keys on the first successful call and afterwards only copies them. A null rec is
// allowed and just makes the process-wide keys ready. The copy is made once per record, guarded by
// keys_loaded.
TEE_Result crypto_Generate_Keys(gp_object_record *rec) {
    if (!g_keys_ready) {
        // The minus one leaves the terminating zero out of the label and the context. Both are
        // inputs of the derivation: changing either one yields a different key, and files already
        // stored would no longer verify or decrypt.
        int r = vesk_kdf(nullptr, GP_KEY_SIZE, GP_CIPHER_KEY_LABEL, sizeof GP_CIPHER_KEY_LABEL - 1,
                         GP_CIPHER_KEY_CONTEXT, sizeof GP_CIPHER_KEY_CONTEXT - 1, g_cipher_key, GP_KEY_SIZE);
        if (r == 0)
            r = vesk_kdf(nullptr, GP_KEY_SIZE, GP_HMAC_KEY_LABEL, sizeof GP_HMAC_KEY_LABEL - 1, GP_HMAC_KEY_CONTEXT,
                         sizeof GP_HMAC_KEY_CONTEXT - 1, g_hmac_key, GP_KEY_SIZE);
        if (r != 0) {
            // The first key may already be in place when the second derivation fails. Both are
            // cleared and g_keys_ready stays 0, so the next call starts over.
            mem_fill(g_cipher_key, 0, sizeof g_cipher_key);
            mem_fill(g_hmac_key, 0, sizeof g_hmac_key);
            GP_LOG_RC(TEE_ERROR_GENERIC);
            return TEE_ERROR_GENERIC;
        }
        g_keys_ready = 1;
    }
    if (rec != nullptr && !rec->keys_loaded) {
        memcpy_bounded(rec->cipher_key, sizeof rec->cipher_key, g_cipher_key, sizeof g_cipher_key);
        memcpy_bounded(rec->hmac_key, sizeof rec->hmac_key, g_hmac_key, sizeof g_hmac_key);
        rec->keys_loaded = 1;
    }
    return TEE_SUCCESS;
}

// Works in place and writes the fresh IV into iv. The caller must store that IV with the data,
// since gpCrypto_Decrypt needs the same one. On failure neither data nor iv is to be kept.
TEE_Result gpCrypto_Encrypt(gp_object_record *rec, void *data, uint32_t len, uint8_t *iv, uint32_t iv_len) {
    TEE_Result rc = crypto_Generate_Keys(rec);
    if (rc == TEE_SUCCESS && (iv == nullptr || iv_len != GP_IV_SIZE)) rc = TEE_ERROR_BAD_PARAMETERS;
    if (rc == TEE_SUCCESS) rc = crypto_Generate_IV(iv);
    if (rc == TEE_SUCCESS && (data == nullptr || len == 0)) rc = TEE_ERROR_BAD_PARAMETERS;
    if (rc == TEE_SUCCESS) rc = crypto_Cipher(rec, data, len, iv, true);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

// Checks no integrity: a wrong IV or altered bytes still give TEE_SUCCESS with wrong plain text.
// Detecting that is the work of gpCrypto_Integrity_Verify.
TEE_Result gpCrypto_Decrypt(gp_object_record *rec, void *data, uint32_t len, const uint8_t *iv, uint32_t iv_len) {
    TEE_Result rc = crypto_Generate_Keys(rec);
    if (rc == TEE_SUCCESS && (data == nullptr || len == 0 || iv == nullptr || iv_len != GP_IV_SIZE))
        rc = TEE_ERROR_BAD_PARAMETERS;
    if (rc == TEE_SUCCESS) rc = crypto_Cipher(rec, data, len, iv, false);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

// Either output may be null, but not both. The meta block, for example, passes no digest and has
// its tag written to the first bytes of g_meta, computed over the block from byte 32 on, so the
// tag does not cover itself.
TEE_Result gpCrypto_Integrity_Protect(gp_object_record *rec, const void *data, uint32_t len, uint8_t *digest,
                                      uint32_t digest_len, uint8_t *tag, uint32_t tag_len) {
    TEE_Result rc = digest == nullptr && tag == nullptr ? TEE_ERROR_BAD_PARAMETERS : crypto_Generate_Keys(rec);
    if (rc == TEE_SUCCESS && digest != nullptr) rc = crypto_Hash(data, len, digest, digest_len);
    if (rc == TEE_SUCCESS && tag != nullptr) rc = crypto_Hmac(rec, data, len, tag, tag_len);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

// Takes the same choice of digest, tag or both. With both given, the digest is checked first and
// the tag only if the digest matched, so success means that each value passed in was correct.
TEE_Result gpCrypto_Integrity_Verify(gp_object_record *rec, const void *data, uint32_t len, const uint8_t *digest,
                                     uint32_t digest_len, const uint8_t *tag, uint32_t tag_len) {
    TEE_Result rc = digest == nullptr && tag == nullptr ? TEE_ERROR_BAD_PARAMETERS : crypto_Generate_Keys(rec);
    if (rc == TEE_SUCCESS && digest != nullptr) rc = crypto_Hash_Verify(data, len, digest, digest_len);
    if (rc == TEE_SUCCESS && tag != nullptr) rc = crypto_Hmac_Verify(rec, data, len, tag, tag_len);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}
