// Shared by the P-256 tests, the constant-time check and the benchmark:
// conversions between the library's nine-word records and hexadecimal or
// big-endian bytes, the random-source script for a scalar, and OpenSSL's
// P-256 as the oracle (points, ECDSA on raw digests, ECDH).
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace vesk::test::p256 {

using Bytes = std::vector<uint8_t>;

inline const char *const kP = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
inline const char *const kN = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
inline const char *const kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
inline const char *const kGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

// Up to 64 hexadecimal digits, most significant first; word 8 is 0.
inline p256_elem elem(const std::string &hex) {
    p256_elem e{};
    size_t pos = hex.size();
    for (int w = 0; w < 8 && pos > 0; ++w) {
        const size_t len = pos >= 8 ? 8 : pos;
        pos -= len;
        e.w[w] = static_cast<uint32_t>(std::stoul(hex.substr(pos, len), nullptr, 16));
    }
    return e;
}

// 64 digits; a non-zero word 8 comes first as "<word 8>:".
inline std::string hex(const p256_elem &e) {
    char buf[8 * 9 + 16];
    int at = 0;
    if (e.w[8] != 0) at = std::snprintf(buf, sizeof buf, "%08x:", e.w[8]);
    for (int w = 7; w >= 0; --w) at += std::snprintf(buf + at, sizeof buf - at, "%08x", e.w[w]);
    return buf;
}

inline Bytes be_bytes(const p256_elem &e) {
    Bytes out(32);
    for (int i = 0; i < 32; ++i) out[31 - i] = static_cast<uint8_t>(e.w[i / 4] >> (8 * (i % 4)));
    return out;
}

inline p256_elem from_be_bytes(const uint8_t *b) {
    p256_elem e{};
    for (int i = 0; i < 32; ++i) e.w[(31 - i) / 4] |= static_cast<uint32_t>(b[i]) << (8 * ((31 - i) % 4));
    return e;
}

// The 32 bytes the random source must deliver for the library to draw k:
// word i from bytes 4i..4i+3, least significant first.
inline void script_scalar(BasaltHarness &h, const p256_elem &k) {
    for (int i = 0; i < 32; ++i) h.random_script.push_back(static_cast<uint8_t>(k.w[i / 4] >> (8 * (i % 4))));
}

inline p256_affine affine(const std::string &x, const std::string &y) { return p256_affine{elem(x), elem(y), 0}; }

inline bool same_point(const p256_affine &a, const p256_affine &b) {
    return a.infinity == b.infinity && (a.infinity != 0 || (hex(a.x) == hex(b.x) && hex(a.y) == hex(b.y)));
}

// OpenSSL's prime256v1, through its EC_KEY calls (deprecated in 3.0, still
// the shortest road to raw-digest ECDSA and ECDH).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class Oracle {
public:
    Oracle() : group_(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), ctx_(BN_CTX_new()) {}
    ~Oracle() {
        EC_GROUP_free(group_);
        BN_CTX_free(ctx_);
    }
    Oracle(const Oracle &) = delete;
    Oracle &operator=(const Oracle &) = delete;

    // k G, or k P.
    p256_affine mul(const p256_elem &k, const p256_affine *p = nullptr) const {
        BIGNUM *bk = bn(k);
        EC_POINT *r = EC_POINT_new(group_);
        if (p == nullptr) {
            EC_POINT_mul(group_, r, bk, nullptr, nullptr, ctx_);
        } else {
            EC_POINT *q = point(*p);
            EC_POINT_mul(group_, r, nullptr, q, bk, ctx_);
            EC_POINT_free(q);
        }
        p256_affine out = affine_of(r);
        EC_POINT_free(r);
        BN_free(bk);
        return out;
    }

    // ECDSA on a digest of up to 32 bytes, or more (OpenSSL keeps the leftmost
    // 256 bits as the library does).
    std::pair<p256_elem, p256_elem> sign(const Bytes &digest, const p256_elem &d) const {
        EC_KEY *key = key_of(d);
        ECDSA_SIG *sig = ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), key);
        const BIGNUM *r = nullptr, *s = nullptr;
        ECDSA_SIG_get0(sig, &r, &s);
        auto out = std::make_pair(elem_of(r), elem_of(s));
        ECDSA_SIG_free(sig);
        EC_KEY_free(key);
        return out;
    }

    bool verify(const Bytes &digest, const p256_affine &pub, const p256_elem &r, const p256_elem &s) const {
        EC_KEY *key = EC_KEY_new();
        EC_KEY_set_group(key, group_);
        EC_POINT *q = point(pub);
        EC_KEY_set_public_key(key, q);
        ECDSA_SIG *sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, bn(r), bn(s));
        const int ok = ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()), sig, key);
        ECDSA_SIG_free(sig);
        EC_POINT_free(q);
        EC_KEY_free(key);
        return ok == 1;
    }

    // A fresh key pair of OpenSSL's own.
    std::pair<p256_elem, p256_affine> keypair() const {
        EC_KEY *key = EC_KEY_new();
        EC_KEY_set_group(key, group_);
        EC_KEY_generate_key(key);
        auto out = std::make_pair(elem_of(EC_KEY_get0_private_key(key)), affine_of(EC_KEY_get0_public_key(key)));
        EC_KEY_free(key);
        return out;
    }

    // The x-coordinate of d P through OpenSSL's ECDH.
    Bytes ecdh(const p256_elem &d, const p256_affine &peer) const {
        EC_KEY *key = key_of(d);
        EC_POINT *q = point(peer);
        Bytes out(32);
        const int n = ECDH_compute_key(out.data(), out.size(), q, key, nullptr);
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        EC_POINT_free(q);
        EC_KEY_free(key);
        return out;
    }

    static BIGNUM *bn(const p256_elem &e) {
        const Bytes b = be_bytes(e);
        return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
    }

    static p256_elem elem_of(const BIGNUM *v) {
        Bytes b(32);
        BN_bn2binpad(v, b.data(), 32);
        return from_be_bytes(b.data());
    }

private:
    EC_POINT *point(const p256_affine &a) const {
        EC_POINT *q = EC_POINT_new(group_);
        BIGNUM *x = bn(a.x), *y = bn(a.y);
        EC_POINT_set_affine_coordinates(group_, q, x, y, ctx_);
        BN_free(x);
        BN_free(y);
        return q;
    }

    p256_affine affine_of(const EC_POINT *p) const {
        p256_affine out{};
        if (EC_POINT_is_at_infinity(group_, p)) {
            out.infinity = 1;
            return out;
        }
        BIGNUM *x = BN_new(), *y = BN_new();
        EC_POINT_get_affine_coordinates(group_, p, x, y, ctx_);
        out.x = elem_of(x);
        out.y = elem_of(y);
        BN_free(x);
        BN_free(y);
        return out;
    }

    EC_KEY *key_of(const p256_elem &d) const {
        EC_KEY *key = EC_KEY_new();
        EC_KEY_set_group(key, group_);
        BIGNUM *bd = bn(d);
        EC_KEY_set_private_key(key, bd);
        EC_POINT *q = EC_POINT_new(group_);
        EC_POINT_mul(group_, q, bd, nullptr, nullptr, ctx_);
        EC_KEY_set_public_key(key, q);
        EC_POINT_free(q);
        BN_free(bd);
        return key;
    }

    EC_GROUP *group_;
    BN_CTX *ctx_;
};
#pragma GCC diagnostic pop

}  // namespace vesk::test::p256
