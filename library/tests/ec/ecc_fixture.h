// Shared ground for the generic curve tests (ecc_test.cpp, ecdsa_test.cpp,
// ecies_test.cpp): the four NIST curves as OpenSSL knows them, a fixture
// that loads one into a context through slot E11, conversions between
// OpenSSL's numbers and points and the library's records, the NIST vector
// files, and the byte layout of the library's random draws (so a test can
// script a nonce).
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test::ecc {

struct Curve {
    const char *name;  // as the NIST files write it
    int nid;
    uint32_t bits;
    uint32_t p_limbs, n_limbs;  // L = (bits + 55) / 32
    uint32_t bytes;             // coordinate size, (bits + 7) / 8
};

// Test names show the curve, not the record's bytes.
inline void PrintTo(const Curve &c, std::ostream *os) { *os << c.name; }

inline const std::vector<Curve> &curves() {
    static const std::vector<Curve> all = {
        {"P-224", NID_secp224r1, 224, 8, 8, 28},
        {"P-256", NID_X9_62_prime256v1, 256, 9, 9, 32},
        {"P-384", NID_secp384r1, 384, 13, 13, 48},
        {"P-521", NID_secp521r1, 521, 18, 18, 66},
    };
    return all;
}

inline const Curve &curve_named(const std::string &name) {
    for (const Curve &c : curves())
        if (name == c.name) return c;
    throw std::runtime_error("no curve " + name);
}

inline std::string bn_hex(const BIGNUM *bn) {
    char *s = BN_bn2hex(bn);
    std::string out(s);
    OPENSSL_free(s);
    return out;
}

// The domain parameters as hexadecimal texts, from OpenSSL.
struct Params {
    std::string p, a, b, gx, gy, n;
};

inline Params params_of(const Curve &c) {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(c.nid);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    EC_GROUP_get_curve(g, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), x, y, nullptr);
    Params out{bn_hex(p), bn_hex(a), bn_hex(b), bn_hex(x), bn_hex(y), bn_hex(EC_GROUP_get0_order(g))};
    BN_free(p), BN_free(a), BN_free(b), BN_free(x), BN_free(y);
    EC_GROUP_free(g);
    return out;
}

inline Bytes from_hex(const std::string &hex) {
    Bytes out;
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    for (size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Big-endian bytes into 18 limbs (test side, independent of the library).
inline vesk_ecc_bigval bigval(const Bytes &be) {
    vesk_ecc_bigval v{};
    for (size_t j = 0; j < be.size() && j < 72; ++j) v.limbs[j / 4] |= static_cast<uint32_t>(be[be.size() - 1 - j]) << (8 * (j % 4));
    return v;
}
inline vesk_ecc_bigval bigval_hex(const std::string &hex) { return bigval(from_hex(hex)); }

// The value as `len` big-endian bytes (the limbs above must be zero).
inline Bytes bytes_of(const vesk_ecc_bigval &v, size_t len) {
    Bytes out(len);
    for (size_t j = 0; j < len && j < 72; ++j) out[len - 1 - j] = static_cast<uint8_t>(v.limbs[j / 4] >> (8 * (j % 4)));
    return out;
}

inline vesk_ecc_bigval bigval_bn(const BIGNUM *bn) {
    Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    return bigval(b);
}

inline BIGNUM *bn_of(const vesk_ecc_bigval &v) {
    Bytes b = bytes_of(v, 72);
    return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
}

inline bool same_value(const vesk_ecc_bigval &a, const vesk_ecc_bigval &b) {
    return std::memcmp(a.limbs, b.limbs, sizeof a.limbs) == 0;
}

// OpenSSL's view of a curve and its key operations.
struct Oracle {
    EC_GROUP *group;
    BIGNUM *n;
    BN_CTX *bn;
    explicit Oracle(const Curve &c) : group(EC_GROUP_new_by_curve_name(c.nid)), n(BN_new()), bn(BN_CTX_new()) {
        BN_copy(n, EC_GROUP_get0_order(group));
    }
    ~Oracle() {
        EC_GROUP_free(group);
        BN_free(n);
        BN_CTX_free(bn);
    }
    Oracle(const Oracle &) = delete;
    Oracle &operator=(const Oracle &) = delete;

    // k P (P = G when null) as the library's affine record.
    vesk_ecc_point mul(const BIGNUM *k, const vesk_ecc_point *P = nullptr) const {
        EC_POINT *r = EC_POINT_new(group);
        if (P == nullptr) {
            EC_POINT_mul(group, r, k, nullptr, nullptr, bn);
        } else {
            EC_POINT *q = to_point(*P);
            EC_POINT_mul(group, r, nullptr, q, k, bn);
            EC_POINT_free(q);
        }
        vesk_ecc_point out = from_point(r);
        EC_POINT_free(r);
        return out;
    }
    EC_POINT *to_point(const vesk_ecc_point &q) const {
        EC_POINT *pt = EC_POINT_new(group);
        BIGNUM *x = bn_of(q.x), *y = bn_of(q.y);
        EC_POINT_set_affine_coordinates(group, pt, x, y, bn);
        BN_free(x), BN_free(y);
        return pt;
    }
    vesk_ecc_point from_point(const EC_POINT *pt) const {
        vesk_ecc_point out{};
        if (EC_POINT_is_at_infinity(group, pt)) {
            out.flags = VESK_ECC_POINT_INFINITY;
            return out;
        }
        BIGNUM *x = BN_new(), *y = BN_new();
        EC_POINT_get_affine_coordinates(group, pt, x, y, bn);
        out.x = bigval_bn(x);
        out.y = bigval_bn(y);
        BN_free(x), BN_free(y);
        return out;
    }
    // A random private key in [1, n - 1].
    vesk_ecc_bigval random_key() const {
        BIGNUM *k = BN_new();
        do BN_rand_range(k, n);
        while (BN_is_zero(k));
        vesk_ecc_bigval out = bigval_bn(k);
        BN_free(k);
        return out;
    }
};

inline bool same_point(const vesk_ecc_point &a, const vesk_ecc_point &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The bytes of a random draw of a value below a modulus of `bits` bits:
// 4 (T + 1) bytes, T the limb of the top bit, the limbs in memory order.
inline void script_value(BasaltHarness &h, const vesk_ecc_bigval &v, uint32_t bits) {
    const uint32_t count = 4 * ((bits - 1) / 32 + 1);
    for (uint32_t j = 0; j < count; ++j) h.random_script.push_back(static_cast<uint8_t>(v.limbs[j / 4] >> (8 * (j % 4))));
}

// One record of a NIST response file: field name -> value, plus the
// section header it sits under.
struct Record {
    std::string section;
    std::map<std::string, std::string> f;
    const std::string &operator[](const std::string &k) const { return f.at(k); }
};

#ifdef BASALT_TEST_DATA
inline std::vector<Record> read_records(const std::string &file) {
    std::ifstream in(std::string(BASALT_TEST_DATA) + "/nist/" + file);
    if (!in) throw std::runtime_error("missing test data " + file);
    std::vector<Record> out;
    std::string line, section;
    bool open = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            open = false;
            continue;
        }
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.size() - 2);
            open = false;
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        if (!open) {
            out.push_back(Record{section, {}});
            open = true;
        }
        out.back().f[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}
#endif

// A bound library with a context; load() puts a curve into it.
class EccTest : public BoundBasalt {
protected:
    basalt_ecc_ops *ops() const { return h.root()->ecc_ops; }
    uint32_t load(const Curve &c) {
        const Params prm = params_of(c);
        return ops()->vesk_SW_GENERIC_ECC_init(&ctx, prm.p.c_str(), prm.a.c_str(), prm.b.c_str(), prm.gx.c_str(),
                                                prm.gy.c_str(), prm.n.c_str(), 1);
    }
    vesk_ecc_ctx ctx{};
};

}  // namespace vesk::test::ecc
