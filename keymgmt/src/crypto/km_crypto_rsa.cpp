// RSA with the Keymaster paddings and digests (km_crypto_pk.h): each call
// translates the digest and padding into the library's numbers and goes
// through its negating adapter.
#include "km_crypto_pk.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"

namespace {

// Doubles as the table length and the upper bound each entry point tests before indexing, so both
// tables must grow together with it.
constexpr uint32_t kDigests = 7;  // NONE .. SHA-2-512

// Indexed by the Keymaster digest.
constexpr uint32_t kSignHash[kDigests] = {SW_HASH_ALG_NONE,   SW_HASH_ALG_MD5,    SW_HASH_ALG_SHA1,  SW_HASH_ALG_SHA224,
                                          SW_HASH_ALG_SHA256, SW_HASH_ALG_SHA384, SW_HASH_ALG_SHA512};
// Label hash with MGF1 over SHA-1, except SHA1 itself (2: SHA-1 for both);
// NONE maps to 1, which is no OAEP identifier.
constexpr uint32_t kOaepId[kDigests] = {1, 7, 2, 9, 8, 10, 11};

// Ties the bound to the last digest of the enumeration (6 + 1 = 7). It guards the count only; the
// order of the table entries has to be kept by hand.
static_assert(KM_DIGEST_SHA_2_512 + 1 == kDigests, "one entry per digest");

// What sign and verify hand the library for a padding.
struct SignChoice {
    // The library's number, not the Keymaster one the caller passed in.
    uint32_t padding;
    // True when the adapter must also be given the PSS parameters; for the other paddings it gets
    // a null pointer.
    bool pss;
};

// Writes *out only when it returns KM_ERROR_OK, so callers must test the result before they read
// the choice. The encryption paddings end in the default case.
int32_t sign_padding(uint32_t padding, bool verify, SignChoice *out) {
    switch (padding) {
    case KM_PAD_NONE: *out = {SW_RSA_PAD_NONE, false}; return KM_ERROR_OK;
    case KM_PAD_RSA_PKCS1_1_5_SIGN: *out = {SW_RSA_PAD_PKCS1_SIGN, false}; return KM_ERROR_OK;
    // The only padding where signing and verifying differ: signing fixes the salt length,
    // verifying selects the auto-salt number.
    case KM_PAD_RSA_PSS: *out = {verify ? SW_RSA_PAD_PSS_AUTO_SALT : SW_RSA_PAD_PSS, true}; return KM_ERROR_OK;
    default: return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
}

// The library padding and OAEP parameters of an encryption or decryption.
int32_t cipher_padding(uint32_t padding, uint32_t digest, uint32_t *sw_padding, vesk_rsa_oaep_params *oaep) {
    *oaep = {kOaepId[digest], nullptr, 0};
    switch (padding) {
    case KM_PAD_NONE: *sw_padding = SW_RSA_PAD_NONE; return KM_ERROR_OK;
    case KM_PAD_RSA_PKCS1_1_5_ENCRYPT: *sw_padding = SW_RSA_PAD_PKCS1_ENC; return KM_ERROR_OK;
    case KM_PAD_RSA_OAEP: *sw_padding = SW_RSA_PAD_OAEP; return KM_ERROR_OK;
    default: return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
}

// Both cipher adapters have this signature, which lets run_cipher serve either direction.
typedef int32_t (*cipher_fn)(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                            const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);

// Encryption and decryption: the same translation before either adapter.
int32_t run_cipher(cipher_fn fn, vesk_rsa_key *key, uint32_t padding, uint32_t digest, const uint8_t *input,
                   uint32_t input_len, uint8_t *output, uint32_t *output_len) {
    // Has to come before cipher_padding, which indexes kOaepId with the digest before it looks at
    // the padding.
    if (digest >= kDigests) return KM_ERROR_UNSUPPORTED_DIGEST;
    uint32_t sw_padding = 0;
    vesk_rsa_oaep_params oaep;
    const int32_t ret = cipher_padding(padding, digest, &sw_padding, &oaep);
    if (ret != KM_ERROR_OK) return ret;
    // The OAEP record is filled for every padding but handed over for OAEP alone. It lives on this
    // stack frame, so the pointer is good only during the call.
    return fn(key, sw_padding, sw_padding == SW_RSA_PAD_OAEP ? &oaep : nullptr, input, input_len, output, output_len);
}

}  // namespace

VESK_BEGIN_C

int32_t km2_rsa_sign_hash(vesk_rsa_key *key, uint32_t padding, uint32_t digest, uint32_t salt_len,
                          const uint8_t *data, uint32_t data_len, uint8_t *signature, uint32_t *signature_len) {
    if (digest >= kDigests) return KM_ERROR_UNSUPPORTED_DIGEST;
    SignChoice choice;
    const int32_t ret = sign_padding(padding, false, &choice);
    if (ret != KM_ERROR_OK) return ret;
    // For SHA-2-256 (4) and a salt length of 32 this holds {SW_HASH_ALG_SHA256, 32}. It is built
    // for every padding, and salt_len has no effect unless the padding is PSS.
    const vesk_rsa_pss_params pss = {kSignHash[digest], salt_len};
    return km2_util_rsa_sign(key, choice.padding, choice.pss ? &pss : nullptr, kSignHash[digest], data, data_len,
                             signature, signature_len);
}

int32_t km2_rsa_verify_hash(vesk_rsa_key *key, uint32_t padding, uint32_t digest, uint32_t salt_len,
                            const uint8_t *data, uint32_t data_len, const uint8_t *signature,
                            uint32_t signature_len) {
    if (digest >= kDigests) return KM_ERROR_UNSUPPORTED_DIGEST;
    SignChoice choice;
    const int32_t ret = sign_padding(padding, true, &choice);
    if (ret != KM_ERROR_OK) return ret;
    const vesk_rsa_pss_params pss = {kSignHash[digest], salt_len};
    return km2_util_rsa_verify(key, choice.padding, choice.pss ? &pss : nullptr, kSignHash[digest], data, data_len,
                               signature, signature_len);
}

// The digest selects something only under OAEP, yet a value of 7 or more is refused with any
// padding.
int32_t km2_rsa_encrypt(vesk_rsa_key *key, uint32_t padding, uint32_t digest, const uint8_t *input,
                        uint32_t input_len, uint8_t *output, uint32_t *output_len) {
    return run_cipher(km2_util_rsa_encrypt, key, padding, digest, input, input_len, output, output_len);
}

int32_t km2_rsa_decrypt(vesk_rsa_key *key, uint32_t padding, uint32_t digest, const uint8_t *input,
                        uint32_t input_len, uint8_t *output, uint32_t *output_len) {
    return run_cipher(km2_util_rsa_decrypt, key, padding, digest, input, input_len, output, output_len);
}

VESK_END_C
