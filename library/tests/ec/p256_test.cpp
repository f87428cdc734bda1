// P-256 through the curve table (slots E1..E8): RFC 6979 and CAVP signature
// vectors with the nonce fed through the scripted random source, CAVP KAS
// ECC CDH vectors, OpenSSL as the oracle in both directions, the refused
// keys, points and signatures, and the helpers' edge cases.
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "ec/p256_fixture.h"

namespace vesk::test::p256 {
namespace {

// The buffer starts at the largest digest size and is cut to the n bytes written: 20 for SHA1, 64
// for SHA512. digest_elem then deals with lengths other than 32.
Bytes digest_of(const char *alg, const Bytes &msg) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, EVP_get_digestbyname(alg), nullptr);
    out.resize(n);
    return out;
}

// Nine-word two's-complement arithmetic, to build records outside [0, 2^256).
p256_elem add(const p256_elem &a, const p256_elem &b) {
    p256_elem r{};
    uint64_t c = 0;
    for (int i = 0; i < 9; ++i) {
        // Two words and a carry of at most 1 stay below 2^33, so c cannot overflow. The carry out
        // of word 8 is dropped, which makes the sum wrap modulo 2^288 as two's complement needs.
        c += static_cast<uint64_t>(a.w[i]) + b.w[i];
        r.w[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    return r;
}

p256_elem sub(const p256_elem &a, const p256_elem &b) {
    p256_elem r{};
    uint64_t borrow = 0;
    for (int i = 0; i < 9; ++i) {
        // A negative difference wraps in 64 bits and sets bit 63, which becomes the next borrow: 0
        // - 1 gives the word 0xffffffff and borrow 1. If a < b for two records with word 8 zero,
        // the borrow runs to the top and word 8 ends as 0xffffffff.
        const uint64_t t = static_cast<uint64_t>(a.w[i]) - b.w[i] - borrow;
        r.w[i] = static_cast<uint32_t>(t);
        borrow = t >> 63;
    }
    return r;
}

p256_elem small(uint32_t v) {
    p256_elem e{};
    e.w[0] = v;
    return e;
}

// Computes (x, p - y). It expects a finite point with 0 < y < p: y = 0 would give the
// non-canonical value p, and the infinity flag of the input is not carried over.
p256_affine negate(const p256_affine &a) { return p256_affine{a.x, sub(elem(kP), a.y), 0}; }

const p256_affine kG = {elem(kGx), elem(kGy), 0};

class P256 : public BoundBasalt {
protected:
    basalt_ecc_ops *ecc() { return h.root()->ecc_ops; }

    // Goes through the library's own conversion, so a 48-byte digest keeps its first 32 bytes and
    // a 20-byte one becomes a number with leading zeros, just as a caller of the slots would see
    // it.
    p256_elem digest_elem(const Bytes &d) {
        p256_elem e;
        ecc()->vesk_SW_ECC_binary_to_bigval(&e, d.data(), static_cast<uint32_t>(d.size()));
        return e;
    }

    // Gets d G by scripting d as the next random draw of key generation. The script must be empty
    // on entry, since leftover bytes would be drawn first, and d must lie in 1..n-1, since other
    // values are refused and drawn again. The check on priv catches both mistakes.
    p256_affine public_key(const p256_elem &d) {
        script_scalar(h, d);
        p256_affine pub{};
        p256_elem priv{};
        EXPECT_EQ(ecc()->vesk_SW_ECC_keypair_generate(&pub, &priv), 0u);
        EXPECT_EQ(hex(priv), hex(d));
        return pub;
    }

    uint32_t sign(const p256_elem &e, const p256_elem &d, p256_signature *sig) {
        return ecc()->vesk_SW_ECC_ECDSA_sign(&e, &d, sig);
    }

    // Returns the slot's status: 0 for a good signature and 1 for a refused one. That is the
    // reverse of Oracle::verify, which returns true for a good one.
    uint32_t verify(const p256_elem &e, const p256_affine &q, const p256_elem &r, const p256_elem &s) {
        const p256_signature sig{r, s};
        return ecc()->vesk_SW_ECC_ECDSA_verify(&e, &q, &sig);
    }

    Oracle oracle;
};

// ---- ECDSA known answers ---------------------------------------------------

struct SignVector {
    // The fields are filled by position. hash is a digest name for OpenSSL; message holds the
    // message bytes in hexadecimal, and the numbers are 64 lowercase digits because results are
    // compared as hex() strings.
    const char *name, *hash, *message, *d, *qx, *qy, *k, *r, *s;
};

// Key pair shared by the RFC vectors. Many later tests use the private half as an ordinary valid
// key.
const char *const kRfcKey = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char *const kRfcQx = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char *const kRfcQy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const char *const kSample = "73616d706c65";  // "sample"
const char *const kTest = "74657374";        // "test"

// Other tests pick entries by index: 2 is the SHA256 case of "sample" and 6 the CAVP case. New
// vectors belong at the end, or those indices must change too.
const SignVector kSignVectors[] = {
    // RFC 6979 A.2.5, deterministic nonces.
    {"rfc6979_sample_sha1", "SHA1", kSample, kRfcKey, kRfcQx, kRfcQy,
     "882905f1227fd620fbf2abf21244f0ba83d0dc3a9103dbbee43a1fb858109db4",
     "61340c88c3aaebeb4f6d667f672ca9759a6ccaa9fa8811313039ee4a35471d32",
     "6d7f147dac089441bb2e2fe8f7a3fa264b9c475098fdcf6e00d7c996e1b8b7eb"},
    {"rfc6979_sample_sha224", "SHA224", kSample, kRfcKey, kRfcQx, kRfcQy,
     "103f90ee9dc52e5e7fb5132b7033c63066d194321491862059967c715985d473",
     "53b2fff5d1752b2c689df257c04c40a587fababb3f6fc2702f1343af7ca9aa3f",
     "b9afb64fdc03dc1a131c7d2386d11e349f070aa432a4acc918bea988bf75c74c"},
    {"rfc6979_sample_sha256", "SHA256", kSample, kRfcKey, kRfcQx, kRfcQy,
     "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
     "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {"rfc6979_sample_sha384", "SHA384", kSample, kRfcKey, kRfcQx, kRfcQy,
     "09f634b188cefd98e7ec88b1aa9852d734d0bc272f7d2a47decc6ebeb375aad4",
     "0eafea039b20e9b42309fb1d89e213057cbf973dc0cfc8f129edddc800ef7719",
     "4861f0491e6998b9455193e34e7b0d284ddd7149a74b95b9261f13abde940954"},
    {"rfc6979_sample_sha512", "SHA512", kSample, kRfcKey, kRfcQx, kRfcQy,
     "5fa81c63109badb88c1f367b47da606da28cad69aa22c4fe6ad7df73a7173aa5",
     "8496a60b5e9b47c825488827e0495b0e3fa109ec4568fd3f8d1097678eb97f00",
     "2362ab1adbe2b8adf9cb9edab740ea6049c028114f2460f96554f61fae3302fe"},
    {"rfc6979_test_sha256", "SHA256", kTest, kRfcKey, kRfcQx, kRfcQy,
     "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
     "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    // CAVP 186-3 ECDSA SigGen, P-256 with SHA-256, first case.
    {"cavp_siggen_p256_sha256", "SHA256",
     "5905238877c77421f73e43ee3da6f2d9e2ccad5fc942dcec0cbd25482935faaf416983fe165b1a045ee2bcd2e6dca3bdf46c4310a7461f9a3"
     "7960ca672d3feb5473e253605fb1ddfd28065b53cb5858a8ad28175bf9bd386a5e471ea7a65c17cc934a9d791e91491eb3754d03799790fe"
     "2d308d16146d5c9b0d0debd97d79ce8",
     "519b423d715f8b581f4fa8ee59f4771a5b44c8130b4e3eacca54a56dda72b464",
     "1ccbe91c075fc7f4f033bfa248db8fccd3565de94bbfb12f3c59ff46c271bf83",
     "ce4014c68811f9a21a1fdb2c0e6113e06db7ca93b7404e78dc7ccd5ca89a4ca9",
     "94a1bbb14b906a61a280f245f9e93c7f3b4a6247824f5d33b9670787642a68de",
     "f3ac8061b514795b8843e3d6629527ed2afd6b1f6a555a7acabb5e6f79c8c2ac",
     "8bf77819ca05a6b2786c76262bf7371cef97b218e96f175a3ccdda2acc058903"},
};

TEST_F(P256, SignatureKnownAnswersWithScriptedNonce) {
    for (const SignVector &v : kSignVectors) {
        SCOPED_TRACE(v.name);
        const p256_elem d = elem(v.d);
        // This call uses up its own 32 scripted bytes, so the nonce scripted below is the next
        // draw when sign runs.
        const p256_affine q = public_key(d);
        // hex() puts a non-zero word 8 in front of the 64 digits, so this comparison also proves
        // that word 8 is 0.
        EXPECT_EQ(hex(q.x), v.qx);
        EXPECT_EQ(hex(q.y), v.qy);
        EXPECT_EQ(q.infinity, 0u);

        const p256_elem e = digest_elem(digest_of(v.hash, unhex(v.message)));
        script_scalar(h, elem(v.k));
        p256_signature sig{};
        ASSERT_EQ(sign(e, d, &sig), 0u);
        EXPECT_TRUE(h.random_script.empty()) << "one 32-byte draw per nonce";
        EXPECT_EQ(hex(sig.r), v.r);
        EXPECT_EQ(hex(sig.s), v.s);
        EXPECT_EQ(verify(e, q, sig.r, sig.s), 0u);
    }
}

TEST_F(P256, SignRedrawsWhenSComesOutZero) {
    // e = -d r1 mod n makes the first nonce's s zero; the second nonce signs.
    const p256_elem d = elem(kRfcKey), k1 = small(7), k2 = elem(kSignVectors[2].k);
    // With r1 the x-coordinate of 7 G, the first nonce gives s = (e + r1 d) / 7 mod n. Choosing e
    // = -r1 d makes the bracket 0, and a signature with s = 0 is not valid, so sign has to start
    // over with a new nonce.
    const p256_elem r1 = oracle.mul(k1).x;  // below n here
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *n = Oracle::bn(elem(kN)), *t = BN_new(), *e = BN_new();
    BIGNUM *bd = Oracle::bn(d), *br1 = Oracle::bn(r1);
    BN_mod_mul(t, bd, br1, n, ctx);
    // Subtracting t from n rather than from 0 gives the same residue, (n - d r1) mod n.
    BN_mod_sub(e, n, t, n, ctx);
    const p256_elem digest = Oracle::elem_of(e);
    BN_free(n), BN_free(t), BN_free(e), BN_free(bd), BN_free(br1);
    BN_CTX_free(ctx);

    script_scalar(h, k1);
    script_scalar(h, k2);
    p256_signature sig{};
    ASSERT_EQ(sign(digest, d, &sig), 0u);
    // An empty script shows that both nonces were drawn: stopping after the first would leave 32
    // bytes.
    EXPECT_TRUE(h.random_script.empty());
    // r depends on the nonce and not on the digest, so a match with k2 G shows that the second
    // nonce made this signature.
    EXPECT_EQ(hex(sig.r), hex(oracle.mul(k2).x));
    EXPECT_EQ(verify(digest, public_key(d), sig.r, sig.s), 0u);
    EXPECT_TRUE(oracle.verify(be_bytes(digest), public_key(d), sig.r, sig.s));
}

TEST_F(P256, SignTakesDigestRecordsOfAnyValue) {
    // The digest enters modulo n: values at or above n and records with a
    // signed word 8 sign as their residue does.
    const p256_elem d = elem(kSignVectors[6].d), k = elem(kSignVectors[6].k);
    const p256_elem n = elem(kN);
    const p256_elem base = elem("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // Both share the low 256 bits of base. wide is worth base + 5 * 2^256 and negative is worth
    // base - 2^256, so ignoring word 8 would give the wrong residue for each.
    p256_elem wide = base, negative = base;
    wide.w[8] = 5;
    negative.w[8] = 0xffffffffu;
    // low + (signed word 8) 2^256 mod n, by OpenSSL.
    auto residue = [&](const p256_elem &digest) {
        BN_CTX *ctx = BN_CTX_new();
        // Oracle::bn reads words 0 to 7 only, so word 8 has to be added separately as hi.
        BIGNUM *low = Oracle::bn(digest), *bn_n = Oracle::bn(n), *hi = BN_new(), *r = BN_new();
        const int32_t word8 = static_cast<int32_t>(digest.w[8]);
        // BN_set_word takes an unsigned magnitude, so the sign is set apart. Negating in 64 bits
        // keeps the lowest int32_t value from overflowing. For word 8 = 0xffffffff the magnitude
        // is 1, and hi becomes -2^256 after the shift.
        BN_set_word(hi, static_cast<BN_ULONG>(word8 < 0 ? -static_cast<int64_t>(word8) : word8));
        BN_set_negative(hi, word8 < 0);
        BN_lshift(hi, hi, 256);
        BN_add(r, low, hi);
        // BN_nnmod returns a value in [0, n) for negative input too, where BN_mod could leave a
        // negative remainder.
        BN_nnmod(r, r, bn_n, ctx);
        const p256_elem out = Oracle::elem_of(r);
        BN_free(low), BN_free(bn_n), BN_free(hi), BN_free(r);
        BN_CTX_free(ctx);
        return out;
    };
    const struct Case {
        const char *name;
        p256_elem digest;
    } cases[] = {
        {"all ones", elem(std::string(64, 'f'))},
        {"exactly n", n},
        {"word 8 is 5", wide},
        {"negative", negative},
    };
    const p256_affine q = public_key(d);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p256_signature got{}, want{};
        script_scalar(h, k);
        ASSERT_EQ(sign(c.digest, d, &got), 0u);
        // The same nonce is scripted again so that the two signatures can differ only through the
        // digest. With equal residues, r and s must match exactly.
        script_scalar(h, k);
        const p256_elem reduced = residue(c.digest);
        ASSERT_EQ(sign(reduced, d, &want), 0u);
        EXPECT_EQ(hex(got.r), hex(want.r));
        EXPECT_EQ(hex(got.s), hex(want.s));
        EXPECT_EQ(verify(c.digest, q, got.r, got.s), 0u);
        // OpenSSL gets the reduced digest because be_bytes carries no word 8; the raw record would
        // lose its top part on the way.
        EXPECT_TRUE(oracle.verify(be_bytes(reduced), q, got.r, got.s));
    }
}

TEST_F(P256, SignRefusesKeysOutsideTheGroupOrder) {
    const p256_elem n = elem(kN);
    // The low eight words of these two are valid keys, 1 and kRfcKey, so only a check that looks
    // at word 8 can refuse them.
    p256_elem word8 = small(1), negative = elem(kRfcKey);
    word8.w[8] = 1;
    negative.w[8] = 0xffffffffu;
    const p256_elem e = digest_elem(digest_of("SHA256", unhex(kSample)));
    for (const p256_elem &d : {small(0), n, add(n, small(1)), word8, negative}) {
        SCOPED_TRACE(hex(d));
        // A refused key leaves its nonce unread. Without the clear, the script would grow to 64
        // bytes in the second round and the size check below would fail.
        h.random_script.clear();
        script_scalar(h, small(5));
        p256_signature sig{};
        // The fill pattern makes a write visible: if sign stored a partial result before refusing,
        // the first word of r would no longer be 0xa5a5a5a5.
        std::memset(&sig, 0xa5, sizeof sig);
        EXPECT_EQ(sign(e, d, &sig), 1u);
        EXPECT_EQ(h.random_script.size(), 32u) << "refused before any draw";
        EXPECT_EQ(sig.r.w[0], 0xa5a5a5a5u);
    }
    // The edges of the range are keys.
    for (const p256_elem &d : {small(1), sub(n, small(1))}) {
        // The first signature here draws the nonce 5 left over from the last refused key, which
        // empties the script before public_key adds its scalar. The second signs with nothing
        // scripted and takes what the harness delivers.
        p256_signature sig{};
        EXPECT_EQ(sign(e, d, &sig), 0u);
        EXPECT_EQ(verify(e, public_key(d), sig.r, sig.s), 0u);
    }
}

TEST_F(P256, SignFailsWithTheRandomSource) {
    const p256_elem e = small(1), d = elem(kRfcKey);
    p256_signature sig{};
    h.random_result = 1;
    EXPECT_EQ(sign(e, d, &sig), 1u);
    // Clearing the result code first means that the second failure can come from random_short_by
    // alone.
    h.random_result = 0;
    h.random_short_by = 1;
    EXPECT_EQ(sign(e, d, &sig), 1u);
}

// ---- ECDSA against OpenSSL -------------------------------------------------

TEST_F(P256, SignaturesCrossVerifyWithOpenSSL) {
    // The seed fixes the digests only. The key pairs and OpenSSL's nonces are fresh in each run,
    // so a failing round cannot be replayed from the seed.
    std::mt19937 rng(0x256);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const auto [d, q] = oracle.keypair();
        Bytes digest(round % 3 == 0 ? 48 : 32);  // longer digests keep their leftmost 32 bytes
        for (auto &b : digest) b = static_cast<uint8_t>(rng());
        const p256_elem e = digest_elem(digest);

        p256_signature mine{};
        ASSERT_EQ(sign(e, d, &mine), 0u);
        EXPECT_TRUE(oracle.verify(digest, q, mine.r, mine.s));
        const auto [r, s] = oracle.sign(digest, d);
        EXPECT_EQ(verify(e, q, r, s), 0u);

        Bytes other = digest;
        // round stays below 12, so the flipped byte lies within the first 32 bytes. In a 48-byte
        // digest a flip further back would be cut off and the altered digest would still verify.
        other[round % 32] ^= 0x01;
        const p256_elem e2 = digest_elem(other);
        EXPECT_EQ(verify(e2, q, mine.r, mine.s), 1u);
        EXPECT_EQ(verify(e2, q, r, s), 1u);
        EXPECT_FALSE(oracle.verify(other, q, mine.r, mine.s));
    }
}

TEST_F(P256, VerifyRefusesMalformedSignatures) {
    const p256_elem d = elem(kRfcKey);
    const p256_affine q = public_key(d);
    const p256_elem e = digest_elem(digest_of("SHA256", unhex(kSample)));
    const p256_elem r = elem(kSignVectors[2].r), s = elem(kSignVectors[2].s), n = elem(kN);
    // The unmodified signature must pass first; otherwise the refusals below would prove nothing
    // about the change each case makes.
    ASSERT_EQ(verify(e, q, r, s), 0u);
    p256_elem r_word8 = r, s_negative = s;
    r_word8.w[8] = 1;
    s_negative.w[8] = 0xffffffffu;
    // Most cases leave the range 1..n-1. Adding n keeps the residue, so those two would satisfy
    // the equation if the range were not checked. "s + 1" and "r and s swapped" stay in range and
    // have to fail in the equation itself.
    const struct {
        const char *name;
        p256_elem r, s;
    } cases[] = {
        {"r = 0", small(0), s},    {"s = 0", r, small(0)},        {"r = n", n, s},
        {"s = n", r, n},           {"r = n + r", add(n, r), s},   {"s = s + n", r, add(s, n)},
        {"r word 8", r_word8, s},  {"s negative", r, s_negative}, {"s + 1", r, add(s, small(1))},
        {"r and s swapped", s, r},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(e, q, c.r, c.s), 1u);
    }
}

TEST_F(P256, VerifyRefusesPublicKeysOffTheCurve) {
    const p256_elem d = elem(kRfcKey);
    const p256_affine q = public_key(d);
    const p256_elem e = digest_elem(digest_of("SHA256", unhex(kSample)));
    const p256_elem r = elem(kSignVectors[2].r), s = elem(kSignVectors[2].s);
    ASSERT_EQ(verify(e, q, r, s), 0u);
    // Each copy changes one thing about a key that verifies. infinite keeps good coordinates, so
    // the flag alone must cause the refusal. wide has the right residue, yet verify must refuse
    // it, although vesk_SW_ECC_point_on_curve accepts such a point in the PointOnCurve test.
    p256_affine infinite = q, off = q, wide = q;
    infinite.infinity = 1;
    off.y = add(off.y, small(1));
    wide.x = add(wide.x, elem(kP));  // same point modulo p, not canonical
    for (const p256_affine &bad : {infinite, off, wide}) EXPECT_EQ(verify(e, bad, r, s), 1u);
}

TEST_F(P256, VerifyMatchesXModuloN) {
    // u1 G + u2 Q lands on x = n + 3, so r = 3 (built for this test; OpenSSL
    // agrees).
    const p256_affine q = affine("cd13e00b6e47c933e92f0e405fc53a16f223a9a6d4f51218f6407fcd92cbe3aa",
                                 "84e0a32cd5aa716e2622c394d7c2c09f375262cdc42cd74bee46077a9c2dfa25");
    // s is twice e, so u1 = e / s is one half modulo n, that is (n + 1) / 2, and u2 is 3 / s.
    const p256_elem e = elem(std::string(64, '1')), s = elem(std::string(64, '2'));
    // n + 3 is still below p, so it is a proper x-coordinate. Comparing it with r directly would
    // refuse this signature; it has to be reduced modulo n first, which gives 3.
    EXPECT_EQ(verify(e, q, small(3), s), 0u);
    EXPECT_TRUE(oracle.verify(be_bytes(e), q, small(3), s));
    EXPECT_EQ(verify(e, q, small(4), s), 1u);
}

// ---- key pairs ---------------------------------------------------------------

TEST_F(P256, KeyPairsMatchOpenSSLOverEveryTableEntry) {
    // Random scalars reach every (row, digit) of the fixed-base table many
    // times over; the edges and digit patterns are added by hand.
    std::vector<p256_elem> scalars = {
        small(1),
        small(2),
        small(8),
        small(9),
        sub(elem(kN), small(1)),
        sub(elem(kN), small(2)),
        elem("8000000000000000000000000000000000000000000000000000000000000000"),
        elem("00000000ffffffff00000000000000004319055258e8617b0c46353d039cdaaf"),
        elem(std::string(64, '7')),
        elem(std::string(64, '8')),
        elem(std::string(64, '9')),
        elem("7878787878787878787878787878787878787878787878787878787878787878"),
    };
    std::mt19937 rng(0xe1);
    const p256_elem n = elem(kN);
    // Twelve scalars are set by hand, so 288 random ones follow.
    while (scalars.size() < 300) {
        p256_elem k{};
        for (int i = 0; i < 8; ++i) k.w[i] = static_cast<uint32_t>(rng());
        // For k < n the subtraction borrows through the top and word 8 becomes 0xffffffff; for k
        // >= n it stays 0 and k is drawn again. A scalar at or above n would make key generation
        // ask for more bytes than the script holds.
        if (sub(k, n).w[8] != 0) scalars.push_back(k);  // below n
    }
    for (const p256_elem &k : scalars) {
        SCOPED_TRACE(hex(k));
        script_scalar(h, k);
        p256_affine pub{};
        p256_elem priv{};
        ASSERT_EQ(ecc()->vesk_SW_ECC_keypair_generate(&pub, &priv), 0u);
        ASSERT_TRUE(same_point(pub, oracle.mul(k)));
        ASSERT_EQ(hex(priv), hex(k));
    }
}

TEST_F(P256, KeyPairDrawsAgainOutsideOneToNMinusOne) {
    const p256_elem n = elem(kN);
    // Four draws are queued. 0, n and 2^256 - 1 lie outside 1..n-1 and must be passed over; n - 1
    // is the largest key and must be taken.
    script_scalar(h, small(0));
    script_scalar(h, n);
    script_scalar(h, elem(std::string(64, 'f')));
    script_scalar(h, sub(n, small(1)));
    p256_affine pub{};
    p256_elem priv{};
    ASSERT_EQ(ecc()->vesk_SW_ECC_keypair_generate(&pub, &priv), 0u);
    // All 128 bytes are gone, so each refused candidate cost one full 32-byte draw and the fourth
    // ended the loop.
    EXPECT_TRUE(h.random_script.empty());
    EXPECT_EQ(hex(priv), hex(sub(n, small(1))));
    // (n - 1) G = n G - G = -G, because n G is the point at infinity. The expected point needs no
    // oracle.
    EXPECT_TRUE(same_point(pub, negate(kG)));
}

TEST_F(P256, KeyPairFailsWithTheRandomSource) {
    p256_affine pub{};
    p256_elem priv{};
    // A recognisable fill, so that the check after the first failure can tell an untouched key
    // record from a cleared one.
    std::memset(&priv, 0x5a, sizeof priv);
    h.random_result = 1;
    EXPECT_EQ(ecc()->vesk_SW_ECC_keypair_generate(&pub, &priv), 1u);
    EXPECT_EQ(priv.w[0], 0x5a5a5a5au) << "nothing written";
    h.random_result = 0;
    h.random_short_by = 4;
    EXPECT_EQ(ecc()->vesk_SW_ECC_keypair_generate(&pub, &priv), 1u);
}

// ---- ECDH --------------------------------------------------------------------

TEST_F(P256, EcdhKnownAnswers) {
    // CAVP KAS ECC CDH primitive test, P-256, first two cases.
    const struct {
        // qx and qy are the peer's public key, d is the own private key, ux and uy its public key,
        // and z the x-coordinate of the shared point.
        const char *qx, *qy, *d, *ux, *uy, *z;
    } vectors[] = {
        {"700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287",
         "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac",
         "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534",
         "ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230",
         "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141",
         "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"},
        {"809f04289c64348c01515eb03d5ce7ac1a8cb9498f5caa50197e58d43a86a7ae",
         "b29d84e811197f25eba8f5194092cb6ff440e26d4421011372461f579271cda3",
         "38f65d6dce47676044d58ce5139582d568f64bb16098d179dbab07741dd5caf5",
         "119f2f047902782ab0c9e27a54aff5eb9b964829ca99c06b02ddba95b0a3f6d0",
         "8f52b726664cac366fc98ac7a012b2682cbd962e5acb544671d41b9445704d1d",
         "057d636096cb80b67a8c038c890e887d1adfa4195e9b3ce241c8a778c59cda67"},
    };
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.z);
        const p256_elem d = elem(v.d);
        const p256_affine mine = public_key(d);
        EXPECT_EQ(hex(mine.x), v.ux);
        EXPECT_EQ(hex(mine.y), v.uy);
        const p256_affine peer = affine(v.qx, v.qy);
        p256_affine shared{};
        ASSERT_EQ(ecc()->vesk_SW_ECC_ECDH_shared_key_derive(&shared, &d, &peer), 0u);
        EXPECT_EQ(hex(shared.x), v.z);
        // z fixes only the x-coordinate; comparing with OpenSSL's d P covers y and the infinity
        // flag as well.
        EXPECT_TRUE(same_point(shared, oracle.mul(d, &peer)));
    }
}

TEST_F(P256, EcdhAgreesWithOpenSSLBothWays) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        p256_affine mine{};
        p256_elem d_mine{};
        // Nothing is scripted here, so the library's key comes from whatever the harness delivers
        // by default.
        ASSERT_EQ(ecc()->vesk_SW_ECC_keypair_generate(&mine, &d_mine), 0u);
        const auto [d_theirs, theirs] = oracle.keypair();
        p256_affine shared{};
        ASSERT_EQ(ecc()->vesk_SW_ECC_ECDH_shared_key_derive(&shared, &d_mine, &theirs), 0u);
        // The peer's side computes d_theirs times mine, which equals d_mine times theirs. The next
        // line repeats the library's own product in OpenSSL. If ECDH fails there, ecdh returns an
        // empty vector and the comparison fails.
        EXPECT_EQ(be_bytes(shared.x), oracle.ecdh(d_theirs, mine));
        EXPECT_EQ(be_bytes(shared.x), oracle.ecdh(d_mine, theirs));
        // The byte comparisons see x only. Being on the curve limits y to the two roots that
        // belong to that x.
        EXPECT_EQ(ecc()->vesk_SW_ECC_point_on_curve(&shared), 1);
    }
}

TEST_F(P256, EcdhEdgeScalars) {
    const p256_affine peer = oracle.mul(elem("1234567890abcdef"));
    const p256_elem n = elem(kN);
    // The point has order n, so n - 1 must give -P and n - 2 must give -2P. These results, like 1
    // and 2, sit next to infinity, where an addition can meet equal or opposite points. 2^255 is
    // below n and has a single bit set.
    const struct {
        const char *name;
        p256_elem d;
        p256_affine want;
    } cases[] = {
        {"one", small(1), peer},
        {"two", small(2), oracle.mul(small(2), &peer)},
        {"n - 1", sub(n, small(1)), negate(peer)},
        {"n - 2", sub(n, small(2)), negate(oracle.mul(small(2), &peer))},
        {"2^255", elem("8000000000000000000000000000000000000000000000000000000000000000"),
         oracle.mul(elem("8000000000000000000000000000000000000000000000000000000000000000"), &peer)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        p256_affine shared{};
        ASSERT_EQ(ecc()->vesk_SW_ECC_ECDH_shared_key_derive(&shared, &c.d, &peer), 0u);
        EXPECT_TRUE(same_point(shared, c.want));
    }
}

TEST_F(P256, EcdhRefusesBadPeersAndKeys) {
    const p256_affine peer = oracle.mul(elem("1234567890abcdef"));
    const p256_elem d = elem(kRfcKey), n = elem(kN);
    // Each bad peer starts from a valid point, apart from (0, 0), which misses the curve because
    // the constant term b is not 0. y_above and x_negative keep the right residue, so only a check
    // for the range 0..p-1 can refuse them.
    p256_affine infinite = peer, y_is_p = peer, y_above = peer, x_negative = peer, off = peer, zero = {};
    infinite.infinity = 1;
    y_is_p.y = elem(kP);
    y_above.y = add(peer.y, elem(kP));  // same residue, not canonical
    x_negative.x = sub(peer.x, elem(kP));
    off.y = add(off.y, small(1));
    p256_elem negative = d;
    negative.w[8] = 0xffffffffu;
    const struct {
        const char *name;
        p256_elem d;
        p256_affine peer;
    } cases[] = {
        {"peer at infinity", d, infinite},
        {"peer y = p", d, y_is_p},
        {"peer y + p", d, y_above},
        {"peer x negative", d, x_negative},
        {"peer off the curve", d, off},
        {"peer (0, 0)", d, zero},
        {"key 0", small(0), peer},
        {"key n", n, peer},
        {"key n + 1", add(n, small(1)), peer},
        {"key negative", negative, peer},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        p256_affine shared;
        // The output is filled with a pattern first, so the check after the call shows that a
        // refusal leaves the first word of x alone.
        std::memset(&shared, 0xc3, sizeof shared);
        EXPECT_EQ(ecc()->vesk_SW_ECC_ECDH_shared_key_derive(&shared, &c.d, &c.peer), 1u);
        EXPECT_EQ(shared.x.w[0], 0xc3c3c3c3u) << "nothing written";
    }
}

// ---- the helpers -------------------------------------------------------------

TEST_F(P256, NullRecordsAreRefused) {
    // A null record gives 16, distinct from the 1 for bad values or a failed random source. The
    // two helpers at the end report it in their own return types: a null pointer from the
    // conversion and 0, "not on the curve", from the point check.
    basalt_ecc_ops *ops = ecc();
    p256_affine a = kG;
    p256_elem e = small(1);
    p256_signature sig{small(1), small(1)};
    EXPECT_EQ(ops->vesk_SW_ECC_keypair_generate(nullptr, &e), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_keypair_generate(&a, nullptr), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDH_shared_key_derive(nullptr, &e, &a), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDH_shared_key_derive(&a, nullptr, &a), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDH_shared_key_derive(&a, &e, nullptr), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDSA_sign(nullptr, &e, &sig), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDSA_sign(&e, nullptr, &sig), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDSA_sign(&e, &e, nullptr), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDSA_verify(nullptr, &a, &sig), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDSA_verify(&e, nullptr, &sig), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_ECDSA_verify(&e, &a, nullptr), 16u);
    EXPECT_EQ(ops->vesk_SW_ECC_binary_to_bigval(nullptr, nullptr, 4), nullptr);
    EXPECT_EQ(ops->vesk_SW_ECC_point_on_curve(nullptr), 0);
    EXPECT_TRUE(h.random_script.empty());
}

TEST_F(P256, BinaryToBigvalReadsAtMost32BytesBigEndian) {
    Bytes bytes(40);
    // The bytes run from 0x10 to 0x37, all different, so a swapped or shifted byte shows up in the
    // digits.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
    const std::string all = "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
    // Input past 32 bytes is ignored at the tail, so 40, 33 and 32 give the same value. Shorter
    // input is read as a smaller number: 31 bytes get a leading 00, one byte gives 0x10, and
    // length 0 gives zero rather than an untouched record.
    const struct {
        uint32_t len;
        std::string want;
    } cases[] = {
        {40, all},
        {33, all},
        {32, all},
        {31, "00" + all.substr(0, 62)},
        {1, std::string(62, '0') + "10"},
        {0, std::string(64, '0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        p256_elem out;
        // Filling the record with 0xee first proves that all nine words are written; a stale word
        // 8 would show up as a prefix in hex().
        std::memset(&out, 0xee, sizeof out);
        EXPECT_EQ(ecc()->vesk_SW_ECC_binary_to_bigval(&out, bytes.data(), c.len), &out);
        EXPECT_EQ(hex(out), c.want) << "word 8 cleared too";
    }
}

TEST_F(P256, PointOnCurve) {
    const p256_affine neg_g = negate(kG);
    // flagged has coordinates that do not satisfy the curve equation, yet 1 is expected because
    // the infinity flag decides. (0, 0) without the flag is an ordinary pair and must fail.
    p256_affine off = kG, flagged = {small(1), small(2), 1}, wide = kG, below = kG, zero = {};
    off.y = add(off.y, small(1));
    // wide and below keep the residue of G's coordinates, and this slot is expected to accept
    // them. Signature checks and key agreement refuse such records, so a 1 from here does not mean
    // that those slots will take the point.
    wide.x = add(kG.x, elem(kP));   // word 8 is 1
    below.y = sub(kG.y, elem(kP));  // negative
    const struct {
        const char *name;
        p256_affine point;
        int32_t want;
    } cases[] = {
        {"G", kG, 1},
        {"-G", neg_g, 1},
        {"G with y + 1", off, 0},
        {"infinity flag, coordinates off the curve", flagged, 1},
        {"(0, 0)", zero, 0},
        {"x + p", wide, 1},
        {"y - p", below, 1},
        {"a fresh public key", oracle.keypair().second, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ecc()->vesk_SW_ECC_point_on_curve(&c.point), c.want);
    }
}

TEST_F(P256, RandomBitFlipFlipsTheDrawnBit) {
    // The flipped byte is r mod len and the bit is the low three bits of b. For len 10, r = 13
    // gives index 3, and b = 0x0d gives bit 5, mask 0x20. In the third case b = 0xf8 has zero low
    // bits, so the mask is 0x01.
    const struct {
        size_t len;
        uint64_t r;
        uint8_t b;
        size_t index;
        uint8_t mask;
    } cases[] = {
        {10, 13, 0x0d, 3, 0x20},
        {1, ~0ull, 0x07, 0, 0x80},
        {7, ~0ull, 0xf8, 1, 0x01},  // 2^64 - 1 = 1 mod 7
        {1000, 123456789, 0x03, 789, 0x08},
        {64, 0x8000000000000040ull, 0x12, 0, 0x04},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        // A flip takes one 16-byte draw: bytes 0 to 7 are r, least significant first, byte 8 is b,
        // and the other seven must not affect the result.
        for (int i = 0; i < 8; ++i) h.random_script.push_back(static_cast<uint8_t>(c.r >> (8 * i)));
        h.random_script.push_back(c.b);
        for (int i = 9; i < 16; ++i) h.random_script.push_back(0x77);
        // want is a copy of the filled buffer with the one expected bit changed, so the comparison
        // also catches a flip in another place.
        Bytes buffer(c.len, 0x3c), want = buffer;
        want[c.index] ^= c.mask;
        EXPECT_EQ(ecc()->vesk_SW_ECC_random_bit_flip(buffer.data(), c.len), 0);
        EXPECT_EQ(buffer, want);
        EXPECT_TRUE(h.random_script.empty()) << "16 bytes per flip";
    }
}

// Bad arguments give 16 and a failing random source gives -1. The buffer is compared once at the
// end, which covers all four calls: none may change it.
TEST_F(P256, RandomBitFlipFailures) {
    Bytes buffer(8, 0x11);
    EXPECT_EQ(ecc()->vesk_SW_ECC_random_bit_flip(nullptr, 8), 16);
    EXPECT_EQ(ecc()->vesk_SW_ECC_random_bit_flip(buffer.data(), 0), 16);
    h.random_result = 1;
    EXPECT_EQ(ecc()->vesk_SW_ECC_random_bit_flip(buffer.data(), buffer.size()), -1);
    h.random_result = 0;
    h.random_short_by = 1;
    EXPECT_EQ(ecc()->vesk_SW_ECC_random_bit_flip(buffer.data(), buffer.size()), -1);
    EXPECT_EQ(buffer, Bytes(8, 0x11));
}

TEST_F(P256, GetRandom) {
    // The assignment replaces the whole script, and the bytes must arrive in the order given,
    // without the word reordering that scalars go through.
    h.random_script = {1, 2, 3, 4, 5};
    Bytes out(5);
    EXPECT_EQ(ecc()->vesk_SW_ECC_get_random(out.data(), 5), 0);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5}));
    // Null and zero length give -1 here, the same code as a failed source, whereas
    // vesk_SW_ECC_random_bit_flip returns 16 for bad arguments.
    EXPECT_EQ(ecc()->vesk_SW_ECC_get_random(nullptr, 5), -1);
    EXPECT_EQ(ecc()->vesk_SW_ECC_get_random(out.data(), 0), -1);
    h.random_result = 1;
    EXPECT_EQ(ecc()->vesk_SW_ECC_get_random(out.data(), 5), -1);
    h.random_result = 0;
    h.random_short_by = 2;
    EXPECT_EQ(ecc()->vesk_SW_ECC_get_random(out.data(), 5), -1);
}

}  // namespace
}  // namespace vesk::test::p256
