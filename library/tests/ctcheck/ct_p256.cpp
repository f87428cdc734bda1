// P-256 under watch (slots E1..E3): key generation, ECDSA signing and
// ECDH. The private key and every byte the random source delivers (the
// scalar of a key pair, the signing nonce) are secret; the digest, the
// peer's point and the outputs are public. The library's declassification
// point (vsup_ct_declassify, see declassify.supp) is where a candidate
// rejection, a zero r or s, or the validity of a key or product becomes a
// public truth value, and is the only place allowed to branch on them.
#include "ctcheck.h"
#include "ec/p256_fixture.h"

namespace vesk::ctcheck {
namespace {

namespace p256 = test::p256;

// The next scalar the library draws, as secret bytes.
void script_secret_scalar(BasaltHarness &h, const p256_elem &k) {
    const size_t before = h.random_script.size();
    p256::script_scalar(h, k);
    for (size_t i = before; i < h.random_script.size(); ++i) make_secret(&h.random_script[i], 1);
}

p256_elem scalar(uint32_t seed) {
    // Below n: the top word of n is 0xffffffff, so a top word below it will do.
    Bytes b = pattern(32, seed);
    b[0] &= 0x7f;
    return p256::from_be_bytes(b.data());
}

Outcome keypair(BasaltHarness &h) {
    const p256::Oracle oracle;
    const p256_elem d = scalar(21);
    script_secret_scalar(h, d);
    p256_affine pub{};
    p256_elem priv{};
    const uint32_t rc = h.root()->ecc_ops->vesk_SW_ECC_keypair_generate(&pub, &priv);
    make_public(&pub, sizeof pub);
    make_public(&priv, sizeof priv);
    return rc == 0 && p256::same_point(pub, oracle.mul(d)) ? Outcome::pass : Outcome::fail;
}

Outcome ecdsa_sign(BasaltHarness &h) {
    const p256::Oracle oracle;
    const p256_elem d = scalar(22), k = scalar(23);
    const p256_affine q = oracle.mul(d);
    const Bytes digest = pattern(32, 24);
    basalt_ecc_ops *ecc = h.root()->ecc_ops;
    p256_elem e;
    ecc->vesk_SW_ECC_binary_to_bigval(&e, digest.data(), 32);

    p256_elem secret_d = d;
    make_secret(&secret_d, sizeof secret_d);
    script_secret_scalar(h, k);
    p256_signature sig{};
    const uint32_t rc = ecc->vesk_SW_ECC_ECDSA_sign(&e, &secret_d, &sig);
    make_public(&sig, sizeof sig);
    // r is x(kG) mod n for the scripted nonce; the signature checks out with
    // OpenSSL.
    BIGNUM *x = p256::Oracle::bn(oracle.mul(k).x), *n = p256::Oracle::bn(p256::elem(p256::kN));
    BN_CTX *ctx = BN_CTX_new();
    BN_nnmod(x, x, n, ctx);
    const p256_elem r = p256::Oracle::elem_of(x);
    BN_CTX_free(ctx);
    BN_free(x);
    BN_free(n);
    if (p256::hex(sig.r) != p256::hex(r)) std::fprintf(stderr, "    r is not x(kG) mod n\n");
    const bool right = rc == 0 && p256::hex(sig.r) == p256::hex(r) && oracle.verify(digest, q, sig.r, sig.s);
    return right ? Outcome::pass : Outcome::fail;
}

Outcome ecdh(BasaltHarness &h) {
    const p256::Oracle oracle;
    const p256_elem d = scalar(25);
    const p256_affine peer = oracle.mul(scalar(26));
    p256_elem secret_d = d;
    make_secret(&secret_d, sizeof secret_d);
    p256_affine shared{};
    const uint32_t rc = h.root()->ecc_ops->vesk_SW_ECC_ECDH_shared_key_derive(&shared, &secret_d, &peer);
    make_public(&shared, sizeof shared);
    return rc == 0 && p256::same_point(shared, oracle.mul(d, &peer)) ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> p256_cases() {
    return {
        {"p256/keypair", keypair},
        {"p256/ecdsa-sign", ecdsa_sign},
        {"p256/ecdh", ecdh},
    };
}

}  // namespace vesk::ctcheck
