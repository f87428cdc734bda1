// RSA decryption with padding under watch (slot C6): the private exponent
// is secret, so the decrypted block is too, and the PKCS#1 v1.5 and OAEP
// decodings must judge it and move the message into place without a
// branch or an address that depends on it. Well-formed and malformed
// blocks run the same code; the verdict, the length and the message are
// made public only after the call and then compared with what the block
// must give. The key (public parts), the ciphertext, the label and the
// blinding draws are public.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

#include "ct_rsa_keys.h"

#ifndef BASALT_TEST_DATA
#error "BASALT_TEST_DATA must name the test data folder"
#endif

namespace vesk::ctcheck {
namespace {

Bytes bn_param(const EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

}  // namespace

EVP_PKEY *ct_rsa_test_key(const char *file) {
    std::ifstream in(std::string(BASALT_TEST_DATA) + "/rsa/" + file, std::ios::binary);
    const Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint8_t *p = der.data();
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY *key = info != nullptr ? EVP_PKCS82PKEY(info) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

bool ct_rsa_load(BasaltHarness &h, const EVP_PKEY *key, CtRsaKey *out) {
    basalt_bigint_ops *big = h.root()->bigint_ops;
    const Bytes n = bn_param(key, OSSL_PKEY_PARAM_RSA_N), e = bn_param(key, OSSL_PKEY_PARAM_RSA_E),
                d = bn_param(key, OSSL_PKEY_PARAM_RSA_D);
    *out = CtRsaKey{};
    if (big->vesk_SW_BIGINT_read_unsigned_bin(&out->n, n.data(), static_cast<uint32_t>(n.size())) != 0 ||
        big->vesk_SW_BIGINT_read_unsigned_bin(&out->e, e.data(), static_cast<uint32_t>(e.size())) != 0 ||
        big->vesk_SW_BIGINT_read_unsigned_bin(&out->d, d.data(), static_cast<uint32_t>(d.size())) != 0) {
        return false;
    }
    out->k = static_cast<uint32_t>(n.size());
    // The exponent's words are secret; its word count is not.
    make_secret(out->d.limbs, sizeof(uint32_t) * static_cast<size_t>(out->d.used));
    out->key.n = &out->n;
    out->key.e = &out->e;
    out->key.d = &out->d;
    return true;
}

namespace {

// The block raised to e by OpenSSL: a ciphertext that decrypts to it.
Bytes raw_encrypt(EVP_PKEY *key, const Bytes &block) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(block.size());
    size_t len = out.size();
    if (EVP_PKEY_encrypt_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx, out.data(), &len, block.data(), block.size()) != 1) {
        out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes sha256(const Bytes &data) {
    Bytes out(32);
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
    return out;
}

Bytes mgf1_sha256(const Bytes &seed, size_t len) {
    Bytes out;
    for (uint32_t counter = 0; out.size() < len; ++counter) {
        Bytes in = seed;
        for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<uint8_t>(counter >> s));
        const Bytes d = sha256(in);
        out.insert(out.end(), d.begin(), d.end());
    }
    out.resize(len);
    return out;
}

// OAEP with SHA-256 over k bytes, from a DB of our choosing.
Bytes oaep_block(const Bytes &db, const Bytes &seed) {
    Bytes masked_db = db, masked_seed = seed;
    const Bytes db_mask = mgf1_sha256(seed, db.size());
    for (size_t i = 0; i < db.size(); ++i) masked_db[i] ^= db_mask[i];
    const Bytes seed_mask = mgf1_sha256(masked_db, seed.size());
    for (size_t i = 0; i < seed.size(); ++i) masked_seed[i] ^= seed_mask[i];
    Bytes out = {0x00};
    out.insert(out.end(), masked_seed.begin(), masked_seed.end());
    out.insert(out.end(), masked_db.begin(), masked_db.end());
    return out;
}

// One decryption with the answer made public afterwards: the result, and
// the message when it succeeded.
bool decrypt_matches(BasaltHarness &h, CtRsaKey &k, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                     const Bytes &ct, uint32_t want_rc, const Bytes &want_msg) {
    Bytes out(k.k, 0);
    uint32_t len = k.k;
    k.key.type = VESK_RSA_KEY_PRIVATE;
    uint32_t rc = h.root()->rsa_ops->vesk_SW_RSA_decrypt(&k.key, padding, oaep, ct.data(),
                                                         static_cast<uint32_t>(ct.size()), out.data(), &len);
    make_public(&rc, sizeof rc);
    make_public(&len, sizeof len);
    make_public(out);
    if (rc != want_rc) {
        std::fprintf(stderr, "    result %u, expected %u\n", rc, want_rc);
        return false;
    }
    if (rc != 0) return true;
    out.resize(len);
    return same("message", out, want_msg);
}

Outcome pkcs1_decode(BasaltHarness &h) {
    EVP_PKEY *key = ct_rsa_test_key("rsa1024.p8.der");
    CtRsaKey k;
    if (key == nullptr || !ct_rsa_load(h, key, &k)) return Outcome::fail;
    const Bytes msg = pattern(40, 7);
    Bytes good = {0x00, 0x02};
    const Bytes ps = pattern(k.k - 43, 8);
    for (uint8_t b : ps) good.push_back(b | 1);
    good.push_back(0x00);
    good.insert(good.end(), msg.begin(), msg.end());
    Bytes short_padding = good;
    short_padding[9] = 0x00;  // seven padding bytes
    bool ok = decrypt_matches(h, k, SW_RSA_PAD_PKCS1_ENC, nullptr, raw_encrypt(key, good), 0, msg) &&
              decrypt_matches(h, k, SW_RSA_PAD_PKCS1_ENC, nullptr, raw_encrypt(key, short_padding), 1, {});
    EVP_PKEY_free(key);
    return ok ? Outcome::pass : Outcome::fail;
}

Outcome oaep_decode(BasaltHarness &h) {
    EVP_PKEY *key = ct_rsa_test_key("rsa1024.p8.der");
    CtRsaKey k;
    if (key == nullptr || !ct_rsa_load(h, key, &k)) return Outcome::fail;
    const Bytes label = {'c', 't'}, msg = pattern(21, 9), seed = pattern(32, 10);
    Bytes db = sha256(label);
    db.resize(k.k - 32 - 1 - msg.size() - 1, 0);
    db.push_back(0x01);
    db.insert(db.end(), msg.begin(), msg.end());
    Bytes stray = db;
    stray[40] = 0x07;  // a non-zero byte in the padding
    const vesk_rsa_oaep_params params{3, label.data(), static_cast<uint32_t>(label.size())};
    bool ok = decrypt_matches(h, k, SW_RSA_PAD_OAEP, &params, raw_encrypt(key, oaep_block(db, seed)), 0, msg) &&
              decrypt_matches(h, k, SW_RSA_PAD_OAEP, &params, raw_encrypt(key, oaep_block(stray, seed)), 1, {});
    EVP_PKEY_free(key);
    return ok ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> rsa_decode_cases() {
    return {
        {"rsa/pkcs1-v15-decode-1024", pkcs1_decode},
        {"rsa/oaep-decode-1024", oaep_decode},
    };
}

}  // namespace vesk::ctcheck
