// AES under watch, every mode of the cipher interface: ECB and CBC in both
// directions for each key size, CTR, CBC with ciphertext stealing, GCM
// (GHASH included: 12-byte and 60-byte IVs, and a one-block message) and
// CCM, one call and the three-step road; each on every path: the library
// as it comes (AES-NI where the processor has it) and, on the trampoline
// twin through the tests' pins, the vector-permute AES and the bitsliced
// AES. Keys, payloads and additional data are secret; IVs, nonces and
// lengths are public, as they are on the wire.
//
// A tag check is a decision the caller is told, so it may branch; the
// decrypting roads therefore run their data steps with key and data secret,
// then make the context public before the final call that compares the
// tag. The one-call decryptions of GCM and CCM compare inside the same call
// as they decrypt and are left out; their steps are the ones the three-step
// decryptions and the one-call encryptions watch.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>

#include "ctcheck.h"

#ifndef BASALT_TRAMPOLINES_PATH
#error "BASALT_TRAMPOLINES_PATH must name the built trampoline twin"
#endif

namespace vesk::ctcheck {
namespace {

// The library's cipher context, as its interface fixes it.
constexpr size_t kCipherContextBytes = sizeof(void *) == 8 ? 1240 : 1232;

uint32_t alg_for(size_t key_len) {
    return key_len == 32 ? SW_CIPHER_ALG_AES256 : key_len == 24 ? SW_CIPHER_ALG_AES192 : SW_CIPHER_ALG_AES128;
}

// ---- OpenSSL side

std::string evp_name(size_t key_len, const char *mode) { return "AES-" + std::to_string(key_len * 8) + "-" + mode; }

Bytes openssl_plain(const std::string &name, bool enc, const Bytes &key, const Bytes &iv, const Bytes &in,
                    const char *cts_mode = nullptr) {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    OSSL_PARAM params[2] = {OSSL_PARAM_END, OSSL_PARAM_END};
    if (cts_mode != nullptr)
        params[0] = OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, const_cast<char *>(cts_mode), 0);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherInit_ex2(c, cipher, key.data(), iv.empty() ? nullptr : iv.data(), enc ? 1 : 0, params);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Ciphertext followed by the tag.
Bytes openssl_aead(const char *mode, const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &in,
                   size_t tag_len) {
    const bool ccm = std::strcmp(mode, "CCM") == 0;
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, evp_name(key.size(), mode).c_str(), nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + tag_len);
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    if (ccm) EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_len), nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), iv.data());
    if (ccm) EVP_EncryptUpdate(c, nullptr, &n, nullptr, static_cast<int>(in.size()));
    if (!aad.empty()) EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(c, out.data() + n, &tail);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_len), out.data() + in.size());
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
    return out;
}

// ---- basalt side

enum class AesPath { Native, Vector, Portable };

// The library a case runs on: the one bound for it, or the trampoline twin with
// each new context pinned to the path.
struct Bound {
    std::unique_ptr<BasaltHarness> twin;
    BasaltHarness *h = nullptr;
    void (*pin)(vesk_SW_cipher_ctx *) = nullptr;
};

Bound bind_path(BasaltHarness &h, AesPath path) {
    Bound b;
    b.h = &h;
    if (path == AesPath::Native) return b;
    b.twin = std::make_unique<BasaltHarness>(BASALT_TRAMPOLINES_PATH);
    b.twin->bind();
    b.h = b.twin.get();
    void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        b.pin = reinterpret_cast<void (*)(vesk_SW_cipher_ctx *)>(
            dlsym(handle, path == AesPath::Vector ? "trampoline_cipher_pin_vector" : "trampoline_cipher_pin_portable"));
        dlclose(handle);
    }
    return b;
}

struct Aes {
    Bound bound;
    basalt_cipher_ops *ops;
    vesk_SW_cipher_ctx *ctx = nullptr;
    uint32_t alg = 0;
    bool ok = true;

    Aes(BasaltHarness &h, AesPath path) : bound(bind_path(h, path)), ops(bound.h->root()->cipher_ops) {
        ok = path == AesPath::Native || bound.pin != nullptr;
    }
    ~Aes() { ops->vesk_SW_Cipher_DeInit(&ctx, alg); }

    // False when the family is not built yet (its placeholder answers 1,
    // which a real Init never does).
    bool open(size_t key_len) {
        alg = alg_for(key_len);
        const uint32_t r = ops->vesk_SW_Cipher_Init(&ctx, alg);
        if (r == SW_CRYPTO_FAILURE) return false;
        ok = ok && r == SW_CRYPTO_SUCCESS && ctx != nullptr;
        if (ok && bound.pin != nullptr) bound.pin(ctx);
        return true;
    }
    void set(uint32_t id, const void *value, size_t len) {
        ok = ok && ops->vesk_SW_Cipher_SetParam(ctx, id, value, static_cast<uint32_t>(len)) == 0;
    }
    void set(uint32_t id, const Bytes &value) { set(id, value.data(), value.size()); }
    void set_u32(uint32_t id, uint32_t value) { set(id, &value, sizeof value); }
    // Mode, key, direction: the order the key-management application uses.
    void configure(uint32_t mode, const Bytes &key, uint32_t dir) {
        set_u32(SW_CIPHER_PARAM_MODE, mode);
        set(SW_CIPHER_PARAM_KEY, key);
        set_u32(SW_CIPHER_PARAM_DIRECTION, dir);
    }
    using DataFn = basalt_slot_vesk_SW_CipherData;
    void data(DataFn fn, Bytes &in, size_t off, size_t len, Bytes &out) {
        vesk_iovec src{in.data() + off, static_cast<uint32_t>(len)};
        vesk_iovec dst{out.data() + off, static_cast<uint32_t>(len)};
        vesk_SW_iovec_list list{&dst, 1};
        ok = ok && fn(ctx, &src, 1, &list) == 0;
    }
    void cipher_data(Bytes &in, size_t off, size_t len, Bytes &out) {
        data(ops->vesk_SW_CipherData, in, off, len, out);
    }
    Bytes tag(size_t len) {
        Bytes t(len);
        ok = ok && ops->vesk_SW_Cipher_GetParam(ctx, SW_CIPHER_PARAM_TAG, t.data(), static_cast<uint32_t>(len)) == 0;
        make_public(t);
        return t;
    }
};

Outcome verdict(const Aes &a, const Bytes &got, const Bytes &want) {
    if (!a.ok) std::fprintf(stderr, "    a call was refused\n");
    return a.ok && same("output", got, want) ? Outcome::pass : Outcome::fail;
}

Bytes joined(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// ECB, CBC, CTR, CBC-CTS: one or two data calls over secret key, IV and data.
template <AesPath P, uint32_t Mode, uint32_t Dir, size_t KeyLen, size_t Len>
Outcome plain_mode(BasaltHarness &h) {
    Aes a(h, P);
    if (!a.open(KeyLen)) return Outcome::not_built;
    const bool enc = Dir == SW_CIPHER_DIR_ENCRYPT;
    const Bytes key = pattern(KeyLen, 20 + KeyLen), iv = pattern(16, 21), in = pattern(Len, 22 + Mode);
    const char *name = Mode == SW_CIPHER_MODE_ECB   ? "ECB"
                       : Mode == SW_CIPHER_MODE_CBC ? "CBC"
                       : Mode == SW_CIPHER_MODE_CTR ? "CTR"
                                                    : "CBC-CTS";
    const Bytes want = openssl_plain(evp_name(KeyLen, name), enc, key, Mode == SW_CIPHER_MODE_ECB ? Bytes{} : iv, in,
                                     Mode == SW_CIPHER_MODE_CBC_CTS ? "CS3" : nullptr);

    Bytes secret_key = key, secret_in = in, out(Len);
    make_secret(secret_key);
    make_secret(secret_in);
    a.configure(Mode, secret_key, Dir);
    if (Mode != SW_CIPHER_MODE_ECB) a.set(SW_CIPHER_PARAM_IV, iv);
    if (Mode == SW_CIPHER_MODE_ECB || Mode == SW_CIPHER_MODE_CBC) {
        // Two calls: the chaining value carried in the context is watched.
        a.cipher_data(secret_in, 0, Len / 2, out);
        a.cipher_data(secret_in, Len / 2, Len - Len / 2, out);
    } else {
        a.cipher_data(secret_in, 0, Len, out);
    }
    make_public(out);
    return verdict(a, out, want);
}

// GCM in one call: additional data by parameter, tag read back.
template <AesPath P, size_t KeyLen, size_t IvLen, size_t Len>
Outcome gcm_one_call(BasaltHarness &h) {
    Aes a(h, P);
    if (!a.open(KeyLen)) return Outcome::not_built;
    const Bytes key = pattern(KeyLen, 30), iv = pattern(IvLen, 31), aad = pattern(27, 32), in = pattern(Len, 33);
    const Bytes want = openssl_aead("GCM", key, iv, aad, in, 16);

    Bytes secret_key = key, secret_aad = aad, secret_in = in, out(in.size());
    make_secret(secret_key);
    make_secret(secret_aad);
    make_secret(secret_in);
    a.configure(SW_CIPHER_MODE_GCM, secret_key, SW_CIPHER_DIR_ENCRYPT);
    a.set(SW_CIPHER_PARAM_IV, iv);
    a.set(SW_CIPHER_PARAM_AAD, secret_aad);
    a.cipher_data(secret_in, 0, in.size(), out);
    make_public(out);
    return verdict(a, joined(out, a.tag(16)), want);
}

// The three-step road in GCM or CCM. Encryption ends with the tag read
// back; decryption makes the context public before the final call, which
// compares the tag.
template <AesPath P, uint32_t Mode, uint32_t Dir>
Outcome aead_three_steps(BasaltHarness &h) {
    Aes a(h, P);
    if (!a.open(16)) return Outcome::not_built;
    const bool ccm = Mode == SW_CIPHER_MODE_CCM;
    const size_t tag_len = ccm ? 8 : 16;
    const Bytes key = pattern(16, 40 + Mode), iv = pattern(ccm ? 13 : 12, 41), aad = pattern(33, 42);
    const Bytes plain = pattern(70, 43);
    const Bytes sealed = openssl_aead(ccm ? "CCM" : "GCM", key, iv, aad, plain, tag_len);
    const Bytes cipher(sealed.begin(), sealed.end() - static_cast<long>(tag_len));
    const Bytes tag(sealed.end() - static_cast<long>(tag_len), sealed.end());
    const bool enc = Dir == SW_CIPHER_DIR_ENCRYPT;

    Bytes secret_key = key, secret_aad = aad, secret_in = enc ? plain : cipher, out(plain.size());
    make_secret(secret_key);
    make_secret(secret_aad);
    make_secret(secret_in);
    a.configure(Mode, secret_key, Dir);
    if (ccm) {
        // The nonce's length comes from the IV parameter, its bytes from the
        // nonce parameter; the announced lengths from AAD, tag and payload.
        a.set(SW_CIPHER_PARAM_IV, iv);
        a.set(SW_CIPHER_PARAM_NONCE, iv);
        a.set(SW_CIPHER_PARAM_AAD, secret_aad);
        a.set_u32(SW_CIPHER_PARAM_PAYLOAD_LEN, static_cast<uint32_t>(plain.size()));
    } else {
        a.set(SW_CIPHER_PARAM_IV, iv);
    }
    a.set(SW_CIPHER_PARAM_TAG, enc ? Bytes(tag_len, 0) : tag);
    a.ok = a.ok && a.ops->vesk_SW_AE_UpdateAAD(a.ctx, secret_aad.data(), 20) == 0 &&
           a.ops->vesk_SW_AE_UpdateAAD(a.ctx, secret_aad.data() + 20, static_cast<uint32_t>(aad.size() - 20)) == 0;
    a.data(a.ops->vesk_SW_AE_UpdateData, secret_in, 0, 48, out);
    if (!enc && a.ok) {
        make_public(a.ctx, kCipherContextBytes);
        make_public(secret_aad);
        make_public(secret_in);
        make_public(out);
    }
    a.data(a.ops->vesk_SW_AE_FinalData, secret_in, 48, plain.size() - 48, out);
    make_public(out);
    if (!enc) return verdict(a, out, plain);
    return verdict(a, joined(out, a.tag(tag_len)), sealed);
}

// CCM in one call: nonce by the IV parameter, tag length by the tag.
template <AesPath P>
Outcome ccm_one_call(BasaltHarness &h) {
    Aes a(h, P);
    if (!a.open(24)) return Outcome::not_built;
    const Bytes key = pattern(24, 50), nonce = pattern(13, 51), aad = pattern(19, 52), in = pattern(45, 53);
    const Bytes want = openssl_aead("CCM", key, nonce, aad, in, 12);

    Bytes secret_key = key, secret_aad = aad, secret_in = in, out(in.size());
    make_secret(secret_key);
    make_secret(secret_aad);
    make_secret(secret_in);
    a.configure(SW_CIPHER_MODE_CCM, secret_key, SW_CIPHER_DIR_ENCRYPT);
    a.set(SW_CIPHER_PARAM_IV, nonce);
    a.set(SW_CIPHER_PARAM_AAD, secret_aad);
    a.set(SW_CIPHER_PARAM_TAG, Bytes(12, 0));
    a.cipher_data(secret_in, 0, in.size(), out);
    make_public(out);
    return verdict(a, joined(out, a.tag(12)), want);
}

template <AesPath P>
void add_path(std::vector<Case> &cases, const char *suffix) {
    constexpr uint32_t ECB = SW_CIPHER_MODE_ECB, CBC = SW_CIPHER_MODE_CBC, CTR = SW_CIPHER_MODE_CTR,
                       CTS = SW_CIPHER_MODE_CBC_CTS, GCM = SW_CIPHER_MODE_GCM, CCM = SW_CIPHER_MODE_CCM;
    constexpr uint32_t E = SW_CIPHER_DIR_ENCRYPT, D = SW_CIPHER_DIR_DECRYPT;
    const Case path_cases[] = {
        {"aes/ecb-128-encrypt", plain_mode<P, ECB, E, 16, 64>},
        {"aes/ecb-192-decrypt", plain_mode<P, ECB, D, 24, 64>},
        {"aes/ecb-256-encrypt", plain_mode<P, ECB, E, 32, 64>},
        {"aes/ecb-256-decrypt", plain_mode<P, ECB, D, 32, 64>},
        {"aes/cbc-128-encrypt", plain_mode<P, CBC, E, 16, 64>},
        {"aes/cbc-128-decrypt", plain_mode<P, CBC, D, 16, 64>},
        {"aes/cbc-256-decrypt-odd", plain_mode<P, CBC, D, 32, 96>},
        // Eight blocks per call and more: the interleaved batches.
        {"aes/ecb-128-encrypt-batches", plain_mode<P, ECB, E, 16, 320>},
        {"aes/cbc-192-decrypt-batches", plain_mode<P, CBC, D, 24, 256>},
        {"aes/ctr-256-batches", plain_mode<P, CTR, E, 32, 181>},
        {"aes/ctr-192", plain_mode<P, CTR, E, 24, 75>},
        {"aes/cbc-cts-128-encrypt-partial", plain_mode<P, CTS, E, 16, 41>},
        {"aes/cbc-cts-128-decrypt-partial", plain_mode<P, CTS, D, 16, 41>},
        {"aes/cbc-cts-256-decrypt-whole", plain_mode<P, CTS, D, 32, 48>},
        {"aes/gcm-128-one-call-iv-12", gcm_one_call<P, 16, 12, 75>},
        {"aes/gcm-128-one-call-one-block", gcm_one_call<P, 16, 12, 16>},
        {"aes/gcm-128-one-call-batches", gcm_one_call<P, 16, 12, 200>},
        {"aes/gcm-256-one-call-iv-60", gcm_one_call<P, 32, 60, 75>},
        {"aes/gcm-three-steps-encrypt", aead_three_steps<P, GCM, E>},
        {"aes/gcm-three-steps-decrypt", aead_three_steps<P, GCM, D>},
        {"aes/ccm-192-one-call", ccm_one_call<P>},
        {"aes/ccm-three-steps-encrypt", aead_three_steps<P, CCM, E>},
        {"aes/ccm-three-steps-decrypt", aead_three_steps<P, CCM, D>},
    };
    for (const Case &c : path_cases) cases.push_back({c.name + suffix, c.run});
}

}  // namespace

std::vector<Case> aes_cases() {
    std::vector<Case> cases;
    add_path<AesPath::Native>(cases, "");
    add_path<AesPath::Vector>(cases, "/vector");
    add_path<AesPath::Portable>(cases, "/portable");
    return cases;
}

}  // namespace vesk::ctcheck
