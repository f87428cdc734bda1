// The generic curve library under watch (slots E12, E14 to E16): key
// generation, public keys, ECDH and ECDSA signing on a loaded context. The
// private key and the scalar a key pair or a signature draws are secret;
// the curve, the peer's point, the digest, the outputs and the library's
// other random draws (its blinding values) are public. The library's
// declassification point (vsup_ct_declassify, see declassify.supp) is where
// a candidate rejection, a zero r or s, or the validity of a key or of a
// product becomes a public truth value.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/ecdsa.h>

#include "ctcheck.h"
#include "ec/ecc_fixture.h"

namespace vesk::ctcheck {
namespace {

namespace ecc = test::ecc;

struct Loaded {
    const ecc::Curve &curve;
    ecc::Oracle oracle;
    vesk_ecc_ctx ctx{};
    basalt_ecc_ops *ops;
    bool ok;
    Loaded(BasaltHarness &h, const char *name)
        : curve(ecc::curve_named(name)), oracle(curve), ops(h.root()->ecc_ops), ok(false) {
        const ecc::Params p = ecc::params_of(curve);
        ok = ops->vesk_SW_GENERIC_ECC_init(&ctx, p.p.c_str(), p.a.c_str(), p.b.c_str(), p.gx.c_str(), p.gy.c_str(),
                                           p.n.c_str(), 1) == 0;
    }
};

// A key below n from the pattern generator (its top limb kept small).
vesk_ecc_bigval key(const Loaded &l, uint32_t seed) {
    Bytes b = pattern(l.curve.bytes, seed);
    b[0] &= 0x7f;
    if (l.curve.bits == 521) b[0] &= 0x01;
    return ecc::bigval(b);
}

// The next scalar the library draws, as secret bytes.
void script_secret(BasaltHarness &h, const vesk_ecc_bigval &k, uint32_t bits) {
    const size_t before = h.random_script.size();
    ecc::script_value(h, k, bits);
    for (size_t i = before; i < h.random_script.size(); ++i) make_secret(&h.random_script[i], 1);
}

vesk_ecc_point expected(const Loaded &l, const vesk_ecc_bigval &k, const vesk_ecc_point *p = nullptr) {
    BIGNUM *kb = ecc::bn_of(k);
    const vesk_ecc_point out = l.oracle.mul(kb, p);
    BN_free(kb);
    return out;
}

Outcome keypair(BasaltHarness &h, const char *curve) {
    Loaded l(h, curve);
    if (!l.ok) return Outcome::fail;
    const vesk_ecc_bigval d = key(l, 31);
    script_secret(h, d, l.curve.bits);
    vesk_ecc_bigval priv{};
    vesk_ecc_point pub{};
    const uint32_t rc = l.ops->vesk_SW_GENERIC_ECC_keypair_generate(&priv, &pub, &l.ctx);
    make_public(&priv, sizeof priv);
    make_public(&pub, sizeof pub);
    return rc == 0 && ecc::same_value(priv, d) && ecc::same_point(pub, expected(l, d)) ? Outcome::pass
                                                                                        : Outcome::fail;
}

Outcome pubkey(BasaltHarness &h, const char *curve) {
    Loaded l(h, curve);
    if (!l.ok) return Outcome::fail;
    const vesk_ecc_bigval d = key(l, 32);
    vesk_ecc_bigval secret_d = d;
    make_secret(&secret_d, sizeof secret_d);
    vesk_ecc_point pub{};
    const uint32_t rc = l.ops->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&secret_d, &pub, &l.ctx);
    make_public(&pub, sizeof pub);
    return rc == 0 && ecc::same_point(pub, expected(l, d)) ? Outcome::pass : Outcome::fail;
}

Outcome ecdh(BasaltHarness &h, const char *curve) {
    Loaded l(h, curve);
    if (!l.ok) return Outcome::fail;
    const vesk_ecc_bigval d = key(l, 33);
    const vesk_ecc_point peer = expected(l, key(l, 34));
    vesk_ecc_bigval secret_d = d, z{};
    make_secret(&secret_d, sizeof secret_d);
    const uint32_t rc = l.ops->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &secret_d, &peer, &l.ctx);
    make_public(&z, sizeof z);
    return rc == 0 && ecc::same_value(z, expected(l, d, &peer).x) ? Outcome::pass : Outcome::fail;
}

Outcome ecdsa_sign(BasaltHarness &h, const char *curve) {
    Loaded l(h, curve);
    if (!l.ok) return Outcome::fail;
    const vesk_ecc_bigval d = key(l, 35), k = key(l, 36);
    const Bytes digest = pattern(32, 37);
    vesk_ecc_bigval secret_d = d;
    make_secret(&secret_d, sizeof secret_d);
    script_secret(h, k, l.curve.bits);
    vesk_ecc_signature sig{};
    const uint32_t rc = l.ops->vesk_SW_GENERIC_ECC_ECDSA_sign(digest.data(), 32, &secret_d, &sig, &l.ctx);
    make_public(&sig, sizeof sig);
    // r is x(kG) mod n for the scripted nonce, and OpenSSL accepts (r, s).
    BIGNUM *r = ecc::bn_of(expected(l, k).x);
    BN_nnmod(r, r, l.oracle.n, l.oracle.bn);
    const bool r_right = ecc::same_value(sig.r, ecc::bigval_bn(r));
    BN_free(r);
    EC_KEY *ek = EC_KEY_new();
    EC_KEY_set_group(ek, l.oracle.group);
    EC_POINT *q = l.oracle.to_point(expected(l, d));
    EC_KEY_set_public_key(ek, q);
    ECDSA_SIG *os = ECDSA_SIG_new();
    ECDSA_SIG_set0(os, ecc::bn_of(sig.r), ecc::bn_of(sig.s));
    const bool valid = ECDSA_do_verify(digest.data(), 32, os, ek) == 1;
    ECDSA_SIG_free(os);
    EC_POINT_free(q);
    EC_KEY_free(ek);
    if (!r_right) std::fprintf(stderr, "    r is not x(kG) mod n\n");
    return rc == 0 && r_right && valid ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> ecc_cases() {
    return {
        {"ecc/keypair-p256", [](BasaltHarness &h) { return keypair(h, "P-256"); }},
        {"ecc/pubkey-p384", [](BasaltHarness &h) { return pubkey(h, "P-384"); }},
        {"ecc/ecdh-p224", [](BasaltHarness &h) { return ecdh(h, "P-224"); }},
        {"ecc/ecdh-p521", [](BasaltHarness &h) { return ecdh(h, "P-521"); }},
        {"ecc/ecdsa-sign-p256", [](BasaltHarness &h) { return ecdsa_sign(h, "P-256"); }},
        // The other fixed-base tables under the same products by G.
        {"ecc/keypair-p224", [](BasaltHarness &h) { return keypair(h, "P-224"); }},
        {"ecc/ecdsa-sign-p521", [](BasaltHarness &h) { return ecdsa_sign(h, "P-521"); }},
    };
}

}  // namespace vesk::ctcheck
