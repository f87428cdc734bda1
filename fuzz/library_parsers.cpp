// library_parsers: basalt's readers of outside bytes, called through its
// tables on a freshly bound library (the library tests' harness):
//
//   input := choice:u8 bytes
//
//   (choice & 7) % 5
//               0  PKCS#8 (slot C1)
//               1  RSA decryption paddings (PKCS#1 v1.5, OAEP) over a key
//                  with e = d = 1, so the block the decoder reads is the
//                  input itself; choice bit 6 asks for PKCS#1 v1.5,
//                  bits 3-5 pick the OAEP hash
//               2  RSA signature paddings (PKCS#1 v1.5, PSS with a given
//                  and an automatic salt: choice bits 3-4), the same key,
//                  SHA-256
//               3  ECIES decryption frames (slot E23); the next byte picks
//                  the curve, KDF, MAC and AES of the frame
//               4  P-256 point import (slots E5 and E7)
//
// Every input sits in a buffer of exactly its size, so a read past its end
// is a sanitizer report. Findings: a crash or a sanitizer report.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "library_binding.h"

namespace vesk::fuzz {
namespace {

// The input in a heap buffer of exactly its size (empty: no buffer).
std::unique_ptr<uint8_t[]> exact(const uint8_t *p, size_t n) {
    std::unique_ptr<uint8_t[]> b(n ? new uint8_t[n] : nullptr);
    if (n) std::memcpy(b.get(), p, n);
    return b;
}

void pkcs8(Library &l, const uint8_t *p, size_t n) {
    if (n > 0xFFFF) n = 0xFFFF;
    auto b = exact(p, n);
    vesk_pkcs8_key out{};
    l.rsa()->vesk_SW_RSA_pkcs8_parse(b.get(), static_cast<uint16_t>(n), &out);
}

// The block as a number below n: a leading 00 keeps it there.
std::unique_ptr<uint8_t[]> rsa_block(const uint8_t *p, size_t n, uint32_t *len) {
    *len = static_cast<uint32_t>(n < kModulusBytes ? n : kModulusBytes);
    auto b = exact(p, *len);
    if (*len == kModulusBytes && b[0] == 0xFF) b[0] = 0xFE;
    return b;
}

void rsa_decrypt(Library &l, uint8_t choice, const uint8_t *p, size_t n) {
    uint32_t len = 0;
    auto block = rsa_block(p, n, &len);
    std::vector<uint8_t> out(kModulusBytes);
    uint32_t out_len = kModulusBytes;
    if (choice & 0x40) {
        l.rsa()->vesk_SW_RSA_decrypt(&l.priv, SW_RSA_PAD_PKCS1_ENC, nullptr, block.get(), len, out.data(), &out_len);
    } else {
        const vesk_rsa_oaep_params oaep{2u + ((choice >> 3) & 7u), nullptr, 0};
        l.rsa()->vesk_SW_RSA_decrypt(&l.priv, SW_RSA_PAD_OAEP, &oaep, block.get(), len, out.data(), &out_len);
    }
}

void rsa_verify(Library &l, uint8_t choice, const uint8_t *p, size_t n) {
    uint32_t len = 0;
    auto sig = rsa_block(p, n, &len);
    const uint8_t digest[32] = {0x5A};
    const uint32_t paddings[] = {SW_RSA_PAD_PKCS1_SIGN, SW_RSA_PAD_PSS, SW_RSA_PAD_PSS_AUTO_SALT};
    const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, 32};
    l.rsa()->vesk_SW_RSA_verify(&l.pub, paddings[(choice >> 3) % 3], &pss, SW_HASH_ALG_SHA256, digest,
                                sizeof digest, sig.get(), len);
}

void ecies(Library &l, const uint8_t *p, size_t n) {
    if (n == 0) return;
    const uint8_t d = p[0];
    vesk_ecies_desc desc{d & 3u, 1u + ((d >> 2) & 3u), 1u + (d >> 4) % 6u, (d >> 6) % 3u};
    vesk_ecc_ctx &ctx = l.curves[desc.curve];
    if (l.ecc()->vesk_SW_ECIES_init(&ctx, &desc) != 0) return;
    auto frame = exact(p + 1, n - 1);
    void *key = &l.ecies_key;
    const uint8_t *label = nullptr;
    uint32_t label_len = 0, out_len = kMaxOut;
    std::vector<uint8_t> out(kMaxOut);
    l.ecc()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &key, VESK_ECIES_OP_DECRYPT, frame.get(),
                                           static_cast<uint32_t>(n - 1), &label, &label_len, out.data(), &out_len);
}

void p256_point(Library &l, const uint8_t *p, size_t n) {
    const size_t half = n / 2;
    auto x = exact(p, half), y = exact(p + half, n - half);
    p256_affine pt{};
    l.ecc()->vesk_SW_ECC_binary_to_bigval(&pt.x, x.get(), static_cast<uint32_t>(half));
    l.ecc()->vesk_SW_ECC_binary_to_bigval(&pt.y, y.get(), static_cast<uint32_t>(n - half));
    l.ecc()->vesk_SW_ECC_point_on_curve(&pt);
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    if (size == 0) return 0;
    Library &l = library();
    const uint8_t choice = data[0];
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    switch ((choice & 7) % 5) {
        case 0: pkcs8(l, p, n); break;
        case 1: rsa_decrypt(l, choice, p, n); break;
        case 2: rsa_verify(l, choice, p, n); break;
        case 3: ecies(l, p, n); break;
        default: p256_point(l, p, n); break;
    }
    return 0;
}
