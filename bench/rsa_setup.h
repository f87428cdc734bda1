// The RSA benchmarks' common set-up: one key per size, made once by OpenSSL
// and shared by every RSA case, and that key loaded into basalt (bound for
// one of its paths, holding n, e and d) and into mbedTLS (the whole key,
// completed).
#pragma once

#include <mbedtls/rsa.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <map>
#include <vector>

#include "basalt_binding.h"

namespace vesk::bench {

using Bytes = std::vector<uint8_t>;

// The modulus sizes every RSA family runs at.
inline const std::vector<int64_t> kRsaSizes = {1024, 2048, 3072, 4096};

// Big-endian numbers: n and d as long as the modulus, p and q half as long,
// e in four bytes.
struct RsaKey {
    EVP_PKEY *pkey = nullptr;
    Bytes n, e, d, p, q;
};

inline Bytes rsa_param(const EVP_PKEY *pkey, const char *name, size_t len) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &bn);
    Bytes out(len);
    BN_bn2binpad(bn, out.data(), static_cast<int>(len));
    BN_free(bn);
    return out;
}

// The key of `bits` bits, generated on first use.
inline const RsaKey &rsa_key(int bits) {
    static std::map<int, RsaKey> keys;
    auto it = keys.find(bits);
    if (it != keys.end()) return it->second;
    RsaKey k;
    k.pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    const size_t len = static_cast<size_t>(bits) / 8;
    k.n = rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_N, len);
    k.e = rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_E, 4);
    k.d = rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_D, len);
    k.p = rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, len / 2);
    k.q = rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, len / 2);
    return keys.emplace(bits, std::move(k)).first->second;
}

// basalt bound for `path` with the key's numbers; the caller sets key.type
// for the operation it runs.
struct BasaltRsaKey {
    BasaltBinding h;
    basalt_rsa_ops *rsa = nullptr;
    vesk_bigint n{}, e{}, d{};
    vesk_rsa_key key{};

    explicit BasaltRsaKey(const RsaKey &k, Path path = Path::Native) : h(path) {
        rsa = h.root()->rsa_ops;
        basalt_bigint_ops *big = h.root()->bigint_ops;
        big->vesk_SW_BIGINT_read_unsigned_bin(&n, k.n.data(), static_cast<uint32_t>(k.n.size()));
        big->vesk_SW_BIGINT_read_unsigned_bin(&e, k.e.data(), static_cast<uint32_t>(k.e.size()));
        big->vesk_SW_BIGINT_read_unsigned_bin(&d, k.d.data(), static_cast<uint32_t>(k.d.size()));
        key.n = &n;
        key.e = &e;
        key.d = &d;
    }
};

// An mbedTLS context holding the whole key (CRT included).
struct MbedRsaKey {
    mbedtls_rsa_context rsa;

    MbedRsaKey(const RsaKey &k, int padding, int hash) {
        mbedtls_rsa_init(&rsa, padding, hash);
        mbedtls_rsa_import_raw(&rsa, k.n.data(), k.n.size(), k.p.data(), k.p.size(), k.q.data(), k.q.size(), k.d.data(),
                               k.d.size(), k.e.data(), k.e.size());
        mbedtls_rsa_complete(&rsa);
    }
    ~MbedRsaKey() { mbedtls_rsa_free(&rsa); }
    MbedRsaKey(const MbedRsaKey &) = delete;
    MbedRsaKey &operator=(const MbedRsaKey &) = delete;
};

}  // namespace vesk::bench
