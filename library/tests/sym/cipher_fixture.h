// Shared by the AES, GCM, CCM and cipher-interface tests: a bound library
// in one of two forms, a small wrapper over a cipher context driven through
// basalt_cipher_ops, and OpenSSL as the oracle.
//
// Every test runs three times: "Native" binds the real libbasalt.so as it
// comes (AES-NI and PCLMULQDQ where the processor has them), "Vector" binds
// the trampoline twin and keeps each new context off those instructions (the
// vector-permute AES where the processor has a byte shuffle), "Portable"
// pins each new context to the bitsliced AES, so every implementation
// passes the same vectors in both builds.
#pragma once

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "harness.h"
#include "trampolines/trampolines.h"

namespace vesk::test::aes_tests {

using vesk::test::BasaltHarness;
using vesk::test::Bytes;
using vesk::test::TrampolineHarness;

enum class AesCode { Native, Vector, Portable };

inline const char *aes_code_word(AesCode code) {
    return code == AesCode::Native ? "Native" : code == AesCode::Vector ? "Vector" : "Portable";
}

// Supplies the suffix of each instance's name, so a test reads as, for instance,
// "Code/CipherIfaceTest.ParameterRules/Vector". GoogleTest requires these words to be unique and
// alphanumeric.
inline std::string aes_code_name(const ::testing::TestParamInfo<AesCode> &info) { return aes_code_word(info.param); }

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, which is why it
// has to sit in the same namespace as AesCode.
inline void PrintTo(AesCode code, std::ostream *os) { *os << aes_code_word(code); }

// Expands to two macro arguments, the value generator and the naming function, so it fits only as
// the tail of INSTANTIATE_TEST_SUITE_P and must not be put in parentheses.
#define AES_CODE_PARAMS ::testing::Values(AesCode::Native, AesCode::Vector, AesCode::Portable), aes_code_name

// The first operand is taken by value: the caller's vector stays as it was, and nested calls such
// as cat(cat(x, y), z) move the temporary along.
inline Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// There is no bounds check, so off + len must not exceed b.size().
inline Bytes slice(const Bytes &b, size_t off, size_t len) {
    return Bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
}

// Draws one generator value per byte and keeps its low eight bits. The bytes therefore depend on
// the seed and on the order of earlier draws; inserting a call changes everything drawn after it.
inline Bytes random_bytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (auto &v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// A length other than 32 or 24 falls through to AES-128, so a wrong key size is not noticed here.
inline uint32_t alg_for_key(size_t key_len) {
    return key_len == 32 ? SW_CIPHER_ALG_AES256 : key_len == 24 ? SW_CIPHER_ALG_AES192 : SW_CIPHER_ALG_AES128;
}

// The trampolines these tests use.
struct AesTrampolines {
    void (*pin_portable)(vesk_SW_cipher_ctx *ctx) = nullptr;
    void (*pin_vector)(vesk_SW_cipher_ctx *ctx) = nullptr;
    uint32_t (*impl)(const vesk_SW_cipher_ctx *ctx, uint32_t ccm) = nullptr;
    uint32_t (*reset)(vesk_SW_cipher_ctx *ctx) = nullptr;
    uint32_t (*ccm_state_size)() = nullptr;
    int (*ccm_setkey)(const uint8_t *key, uint32_t key_len, void *st) = nullptr;
    int (*ccm_start)(const uint8_t *nonce, uint32_t nonce_len, uint64_t aad_len, uint64_t payload_len,
                     uint32_t tag_len, void *st) = nullptr;
    int (*ccm_update_aad)(const uint8_t *data, uint32_t len, void *st) = nullptr;
    int (*ccm_encrypt_update)(uint8_t *data, uint32_t len, void *st) = nullptr;
    int (*ccm_finish)(uint8_t *tag, uint32_t tag_len, void *st) = nullptr;
};

inline AesTrampolines resolve_aes_trampolines() {
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so a trampoline
    // harness has to be bound first. It also means the pointers come from the loaded copy and not
    // from a second one.
    void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) throw std::runtime_error("basalt_trampolines is not loaded");
    AesTrampolines p;
    // The target's own type drives the cast: decltype(fn) is a reference to a function pointer,
    // and stripping the reference gives the type dlsym's result is converted to. A missing symbol
    // throws, so the struct is returned with no null entry.
    auto get = [&](const char *name, auto &fn) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        if (fn == nullptr) throw std::runtime_error(std::string("trampoline missing: ") + name);
    };
    get("trampoline_cipher_pin_portable", p.pin_portable);
    get("trampoline_cipher_pin_vector", p.pin_vector);
    get("trampoline_cipher_impl", p.impl);
    get("trampoline_cipher_reset", p.reset);
    get("trampoline_ccm_state_size", p.ccm_state_size);
    get("trampoline_ccm_setkey", p.ccm_setkey);
    get("trampoline_ccm_start", p.ccm_start);
    get("trampoline_ccm_update_aad", p.ccm_update_aad);
    get("trampoline_ccm_encrypt_update", p.ccm_encrypt_update);
    get("trampoline_ccm_finish", p.ccm_finish);
    // Gives back the reference that dlopen took. The resolved pointers stay usable only while
    // something else, here the bound harness, keeps the library loaded.
    dlclose(handle);
    return p;
}

using DataFn = basalt_slot_vesk_SW_CipherData;  // also the AE update and final slots

// The buffer is returned whatever rc says, so a test can also check what a refused call left in
// it.
struct DataResult {
    uint32_t rc;
    Bytes out;
};

// One context, released by DeInit when the wrapper goes.
class Cipher {
public:
    // The result of Init is kept in init_rc instead of being checked here. The pin runs straight
    // after Init, before any parameter is set, so the first key already meets the chosen
    // implementation; a null pin leaves the context as Init made it.
    Cipher(basalt_cipher_ops *ops, uint32_t alg, void (*pin)(vesk_SW_cipher_ctx *)) : ops_(ops), alg_(alg) {
        init_rc = ops_->vesk_SW_Cipher_Init(&ctx_, alg);
        if (ctx_ != nullptr && pin != nullptr) pin(ctx_);
    }
    ~Cipher() {
        // DeInit wants the algorithm again and refuses an unknown one without freeing, so the
        // value given to the constructor is kept for this call.
        if (ctx_ != nullptr) ops_->vesk_SW_Cipher_DeInit(&ctx_, alg_);
    }
    // A copy would hold the same context and release it a second time.
    Cipher(const Cipher &) = delete;
    Cipher &operator=(const Cipher &) = delete;

    vesk_SW_cipher_ctx *ctx() const { return ctx_; }
    basalt_cipher_ops *ops() const { return ops_; }

    uint32_t set(uint32_t id, const void *value, size_t len) {
        return ops_->vesk_SW_Cipher_SetParam(ctx_, id, value, static_cast<uint32_t>(len));
    }
    uint32_t set(uint32_t id, const Bytes &value) { return set(id, value.data(), value.size()); }
    uint32_t set_u32(uint32_t id, uint32_t value) { return set(id, &value, sizeof value); }

    // The key-management application's order: direction, mode, key, IV.
    void setup(uint32_t mode, const Bytes &key, uint32_t dir, const Bytes &iv = {}) {
        // Failures here are recorded but do not stop the caller. The mode goes before the IV
        // because the accepted IV lengths depend on it: 12 bytes pass in GCM and are refused in
        // CBC. An empty IV skips the call altogether.
        EXPECT_EQ(set_u32(SW_CIPHER_PARAM_DIRECTION, dir), 0u);
        EXPECT_EQ(set_u32(SW_CIPHER_PARAM_MODE, mode), 0u);
        EXPECT_EQ(set(SW_CIPHER_PARAM_KEY, key), 0u);
        if (!iv.empty()) {
            EXPECT_EQ(set(SW_CIPHER_PARAM_IV, iv), 0u);
        }
    }

    // Output capacity is separate from the input length so that a caller can offer less room than
    // the data needs. The const_cast is there because the same descriptor type serves input and
    // output.
    uint32_t call(DataFn fn, const void *in, uint32_t len, void *out, uint32_t cap) {
        vesk_iovec src{const_cast<void *>(in), len};
        vesk_iovec dst{out, cap};
        vesk_SW_iovec_list list{&dst, 1};
        return fn(ctx_, &src, 1, &list);
    }
    DataResult run(DataFn fn, const Bytes &in) {
        // The output is as long as the input and filled with 0xA5, so bytes the library did not
        // write can be recognised afterwards.
        DataResult r{0, Bytes(in.size(), 0xA5)};
        r.rc = call(fn, in.data(), static_cast<uint32_t>(in.size()), r.out.data(), static_cast<uint32_t>(r.out.size()));
        return r;
    }
    DataResult data(const Bytes &in) { return run(ops_->vesk_SW_CipherData, in); }
    DataResult update(const Bytes &in) { return run(ops_->vesk_SW_AE_UpdateData, in); }
    DataResult final_data(const Bytes &in) { return run(ops_->vesk_SW_AE_FinalData, in); }
    uint32_t aad(const Bytes &a) {
        return ops_->vesk_SW_AE_UpdateAAD(ctx_, a.data(), static_cast<uint32_t>(a.size()));
    }

    Bytes tag(size_t n) {
        // Reads the tag held in the context, so it has to follow the call that produced or set it.
        // A failed read is recorded and still returns n zero bytes.
        Bytes t(n);
        EXPECT_EQ(ops_->vesk_SW_Cipher_GetParam(ctx_, SW_CIPHER_PARAM_TAG, t.data(), static_cast<uint32_t>(n)), 0u);
        return t;
    }
    Bytes iv() {
        // Asks for a full 16 bytes. The interface refuses this read in ECB, GCM, CCM and CBC-CTS,
        // so use it in a mode that exposes its chaining value, such as CTR.
        Bytes v(16);
        EXPECT_EQ(ops_->vesk_SW_Cipher_GetParam(ctx_, SW_CIPHER_PARAM_IV, v.data(), 16), 0u);
        return v;
    }

    uint32_t init_rc = 0;

private:
    basalt_cipher_ops *ops_;
    uint32_t alg_;
    // Starts null so that the destructor has nothing to release when Init refuses before storing a
    // context.
    vesk_SW_cipher_ctx *ctx_ = nullptr;
};

class CipherTest : public ::testing::TestWithParam<AesCode> {
protected:
    void SetUp() override {
        if (GetParam() != AesCode::Native) {
            auto p = std::make_unique<TrampolineHarness>();
            // Binding loads the twin library, and resolving the trampolines depends on that, so
            // these two steps cannot be swapped.
            p->bind();
            trampolines = resolve_aes_trampolines();
            pin = GetParam() == AesCode::Vector ? trampolines.pin_vector : trampolines.pin_portable;
            harness = std::move(p);
        } else {
            harness = std::make_unique<BasaltHarness>();
            harness->bind();
        }
        // The table belongs to the bound library, so it is fetched last and is valid as long as
        // harness lives.
        ops = harness->root()->cipher_ops;
    }

    // The returned wrapper must go before the harness does, since its destructor calls through
    // ops. A local variable in a test body meets this, as the fixture outlives it.
    std::unique_ptr<Cipher> cipher(size_t key_len = 16) {
        auto c = std::make_unique<Cipher>(ops, alg_for_key(key_len), pin);
        EXPECT_EQ(c->init_rc, 0u);
        return c;
    }

    std::unique_ptr<BasaltHarness> harness;
    basalt_cipher_ops *ops = nullptr;
    AesTrampolines trampolines;  // resolved for the trampoline twin only
    // Null in the Native form, which makes Cipher skip pinning.
    void (*pin)(vesk_SW_cipher_ctx *) = nullptr;
};

// ---- OpenSSL

inline const EVP_CIPHER *evp_aes(size_t key_len, const char *mode) {
    const std::string m(mode);
    // A 16-byte key gives 128 and a 24-byte key 192; other lengths select the 256-bit cipher.
    const int bits = static_cast<int>(key_len * 8);
    if (m == "ECB") return bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    if (m == "CBC") return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    if (m == "CTR") return bits == 128 ? EVP_aes_128_ctr() : bits == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    if (m == "GCM") return bits == 128 ? EVP_aes_128_gcm() : bits == 192 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
    if (m == "CCM") return bits == 128 ? EVP_aes_128_ccm() : bits == 192 ? EVP_aes_192_ccm() : EVP_aes_256_ccm();
    throw std::invalid_argument("mode");
}

// ECB, CBC, CTR without padding.
inline Bytes evp_crypt(const char *mode, bool enc, const Bytes &key, const Bytes &iv, const Bytes &in) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    // One spare block beyond the input covers the most that OpenSSL may write; the final resize
    // cuts it to the bytes produced.
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherInit_ex(c, evp_aes(key.size(), mode), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc);
    // With padding off, ECB and CBC input has to be a multiple of 16 bytes, and the output is
    // exactly as long as the input.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

struct Sealed {
    Bytes ct, tag;
};

// GCM or CCM encryption; the IV (nonce) length is the vector's.
inline Sealed evp_seal(const char *mode, const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &pt,
                       size_t tag_len) {
    const bool ccm = std::strcmp(mode, "CCM") == 0;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    Sealed s{Bytes(pt.size()), Bytes(tag_len)};
    int n = 0;
    // Chooses the cipher alone. The key and IV wait for the second init because the IV length, and
    // for CCM the tag length, must be known before OpenSSL takes them.
    EVP_EncryptInit_ex(c, evp_aes(key.size(), mode), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    if (ccm) EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_len), nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), iv.data());
    // CCM encodes the message length in its first authenticated block, so the total is announced,
    // with null buffers, before any additional data. GCM has no such step.
    if (ccm) EVP_EncryptUpdate(c, nullptr, &n, nullptr, static_cast<int>(pt.size()));
    if (!aad.empty()) EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(c, s.ct.data(), &n, pt.data(), static_cast<int>(pt.size()));
    int tail = 0;
    // Both modes produce ciphertext as long as the plaintext, so the final step has nothing to add
    // to s.ct; it still gets a real buffer to point at.
    Bytes spare(16);
    EVP_EncryptFinal_ex(c, spare.data(), &tail);
    // The tag exists only once the final step has run.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_len), s.tag.data());
    EVP_CIPHER_CTX_free(c);
    return s;
}

}  // namespace vesk::test::aes_tests
