// DES and triple DES under watch: key schedule, block core, ECB and CBC in
// both directions, with key and data secret (the IV is public).
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>

#include "ctcheck.h"

namespace vesk::ctcheck {
namespace {

// Gives the reference answer des_case compares against. With padding off the result is as long as
// the input, so the input must be a whole number of 8-byte blocks.
Bytes openssl_des(uint32_t alg, uint32_t mode, uint32_t dir, const Bytes &key, const Bytes &iv, const Bytes &in) {
    // OpenSSL 3 keeps single DES in the legacy provider and triple DES in the default one. Loading
    // a provider explicitly stops the default from being loaded by itself, so both are named; the
    // statics make this happen once per process.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *fallback = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)fallback;
    const char *name = alg == SW_DES_ALG_3DES ? (mode == SW_CIPHER_MODE_CBC ? "DES-EDE3-CBC" : "DES-EDE3-ECB")
                                              : (mode == SW_CIPHER_MODE_CBC ? "DES-CBC" : "DES-ECB");
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 8);
    int n = 0, tail = 0;
    EVP_CipherInit_ex(c, cipher, nullptr, key.data(), iv.data(), dir == SW_CIPHER_DIR_ENCRYPT ? 1 : 0);
    // With padding left on, encrypting 40 bytes would give 48, and decrypting the pattern would
    // fail in the final call for want of valid padding.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// A decrypt case feeds the pattern in as ciphertext: without padding, any whole blocks decrypt to
// something, and OpenSSL must give the same bytes.
template <uint32_t Alg, uint32_t Mode, uint32_t Dir>
Outcome des_case(BasaltHarness &h) {
    basalt_des_ops *des = h.root()->des_ops;
    vesk_SW_des_ctx *ctx = nullptr;
    const uint32_t opened = des->vesk_SW_DES_Init(&ctx, Alg);
    if (opened == SW_CRYPTO_FAILURE) return Outcome::not_built;  // the placeholder's answer
    if (opened != SW_CRYPTO_SUCCESS) return Outcome::fail;

    const Bytes key = pattern(Alg == SW_DES_ALG_3DES ? 24 : 8, 1 + Alg), iv = pattern(8, 7);
    const Bytes in = pattern(40, 11 + Mode + Dir);
    const Bytes want = openssl_des(Alg, Mode, Dir, key, iv, in);

    // Only these copies are marked secret. The originals stay public, and the reference was
    // computed from them beforehand, so OpenSSL's own branches are not reported.
    Bytes secret_key = key, secret_in = in, out(in.size());
    make_secret(secret_key);
    make_secret(secret_in);
    uint32_t mode = Mode, dir = Dir;
    bool ok = des->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_MODE, &mode, 4) == 0 &&
              des->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_DIRECTION, &dir, 4) == 0 &&
              des->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_KEY, secret_key.data(),
                                        static_cast<uint32_t>(key.size())) == 0 &&
              des->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_IV, iv.data(), 8) == 0;
    // Two calls, so the chain carried in the context is watched too.
    for (uint32_t off = 0; ok && off < in.size(); off += 24) {
        // The 40 bytes go in as 24 and then 16, both whole blocks. In CBC the second call must
        // chain from the third ciphertext block, not from the IV.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(24, in.size() - off));
        vesk_iovec src{secret_in.data() + off, n};
        vesk_iovec dst{out.data() + off, n};
        vesk_SW_iovec_list list{&dst, 1};
        ok = des->vesk_SW_DES_CipherData(ctx, &src, 1, &list) == 0;
    }
    des->vesk_SW_DES_DeInit(&ctx);
    // The output derives from secret bytes, so it has to be made public before the comparison
    // branches on it.
    make_public(out);
    return ok && same("output", out, want) ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> des_cases() {
    return {
        {"des/ecb-encrypt", des_case<SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, SW_CIPHER_DIR_ENCRYPT>},
        {"des/cbc-encrypt", des_case<SW_DES_ALG_DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_ENCRYPT>},
        {"des/cbc-decrypt", des_case<SW_DES_ALG_DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_DECRYPT>},
        {"des/3des-ecb-decrypt", des_case<SW_DES_ALG_3DES, SW_CIPHER_MODE_ECB, SW_CIPHER_DIR_DECRYPT>},
        {"des/3des-cbc-encrypt", des_case<SW_DES_ALG_3DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_ENCRYPT>},
        {"des/3des-cbc-decrypt", des_case<SW_DES_ALG_3DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_DECRYPT>},
    };
}

}  // namespace vesk::ctcheck
