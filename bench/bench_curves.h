// The domain parameters of an OpenSSL curve as the hexadecimal texts that
// basalt's generic curve code loads (p, a, b, Gx, Gy, n), for the benches
// that bind a curve.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <array>
#include <string>

namespace vesk::bench {

inline std::string hex_of(const BIGNUM *bn) {
    char *s = BN_bn2hex(bn);
    std::string out(s);
    OPENSSL_free(s);
    return out;
}

inline std::array<std::string, 6> curve_texts(int nid) {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(nid);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    EC_GROUP_get_curve(g, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), x, y, nullptr);
    std::array<std::string, 6> t = {hex_of(p), hex_of(a), hex_of(b), hex_of(x), hex_of(y), hex_of(EC_GROUP_get0_order(g))};
    BN_free(p), BN_free(a), BN_free(b), BN_free(x), BN_free(y);
    EC_GROUP_free(g);
    return t;
}

}  // namespace vesk::bench
