// The generic curve library through slots E11 and E14 to E20 and E23: the
// loaded context's constants against OpenSSL's arithmetic, the context
// clearing, the value conversions, scalar multiples of G and key pairs
// against OpenSSL, and ECDH against OpenSSL and the CAVP KAS ECC vectors.
#include <openssl/ecdh.h>

#include "ec/ecc_fixture.h"

namespace vesk::test::ecc {
namespace {

class EccContext : public EccTest, public ::testing::WithParamInterface<Curve> {};

BIGNUM *bn_words(const uint32_t *w, uint32_t count) {
    vesk_ecc_bigval v{};
    for (uint32_t i = 0; i < count && i < 18; ++i) v.limbs[i] = w[i];
    return bn_of(v);
}

TEST_P(EccContext, HoldsTheModuliTheirMontgomeryConstantsAndTheBasePoint) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    BN_CTX *bn = o.bn;
    EXPECT_EQ(ctx.state, 1u);
    EXPECT_EQ(ctx.cofactor, 1u);
    struct Rec {
        const ostra_modulus *m;
        const uint32_t *value;
        uint32_t limbs;
    };
    for (const Rec &r : {Rec{&ctx.p_mod, ctx.p, c.p_limbs}, Rec{&ctx.n_mod, ctx.n, c.n_limbs}}) {
        SCOPED_TRACE(r.m == &ctx.p_mod ? "p" : "n");
        EXPECT_EQ(r.m->capacity, 18u);
        EXPECT_EQ(r.m->limbs, r.limbs);
        EXPECT_EQ(r.m->bits, c.bits);
        EXPECT_EQ(r.m->shift, c.bits - 32 * r.limbs + 56);
        EXPECT_EQ(r.m->m, r.value);
        EXPECT_EQ(r.value[0] * r.m->mont, 1u);
        // R and R^2 modulo m, as OpenSSL computes them.
        BIGNUM *m = bn_words(r.value, 18), *R = BN_new(), *R2 = BN_new();
        BN_set_bit(R, static_cast<int>(32 * r.limbs));
        BN_set_bit(R2, static_cast<int>(64 * r.limbs));
        BN_mod(R, R, m, bn);
        BN_mod(R2, R2, m, bn);
        BIGNUM *gotR = bn_words(r.m->r, r.limbs), *gotR2 = bn_words(r.m->r2, r.limbs);
        EXPECT_EQ(BN_cmp(gotR, R), 0);
        EXPECT_EQ(BN_cmp(gotR2, R2), 0);
        // The reciprocal is 2^124 over the modulus's top 64 bits.
        BIGNUM *top = BN_dup(m), *want = BN_new();
        BN_rshift(top, top, static_cast<int>(c.bits) - 64);
        BN_set_bit(want, 124);
        BN_div(want, nullptr, want, top, bn);
        const uint64_t expect = std::stoull(bn_hex(want), nullptr, 16);
        EXPECT_LE(r.m->reciprocal > expect ? r.m->reciprocal - expect : expect - r.m->reciprocal, 2u);
        BN_free(m), BN_free(R), BN_free(R2), BN_free(gotR), BN_free(gotR2), BN_free(top), BN_free(want);
    }
    // a, b and G in Montgomery form: x R mod p.
    BIGNUM *p = bn_words(ctx.p, 18), *R = BN_new();
    BN_set_bit(R, static_cast<int>(32 * c.p_limbs));
    struct Mont {
        const uint32_t *plain, *mont;
    };
    for (const Mont &m : {Mont{ctx.a, ctx.a_mont}, Mont{ctx.b, ctx.b_mont}, Mont{ctx.g.x.limbs, ctx.g_mont.X},
                          Mont{ctx.g.y.limbs, ctx.g_mont.Y}}) {
        BIGNUM *x = bn_words(m.plain, 18), *got = bn_words(m.mont, c.p_limbs);
        BN_mod_mul(x, x, R, p, bn);
        BN_mod(got, got, p, bn);
        EXPECT_EQ(BN_cmp(got, x), 0);
        BN_free(x), BN_free(got);
    }
    EXPECT_EQ(ctx.g_mont.flags, 0x20u);
    EXPECT_EQ(std::memcmp(ctx.g_mont.Z, ctx.p_r, 4 * c.p_limbs), 0);
    const vesk_ecc_point g = o.from_point(EC_GROUP_get0_generator(o.group));
    EXPECT_TRUE(same_value(ctx.g.x, g.x) && same_value(ctx.g.y, g.y));

    // Tonelli-Shanks constant: p = 1 mod 4 only (P-224), where c = z^Q for a
    // non-residue z has order exactly 2^s (s = 96).
    BIGNUM *cst = bn_words(ctx.sqrt_c, c.p_limbs);
    if (c.nid == NID_secp224r1) {
        BIGNUM *rinv = BN_mod_inverse(nullptr, R, p, bn), *e = BN_new(), *t = BN_new(), *pm1 = BN_dup(p);
        BN_mod_mul(cst, cst, rinv, p, bn);
        BN_sub_word(pm1, 1);
        BN_set_bit(e, 95);
        BN_mod_exp(t, cst, e, p, bn);
        EXPECT_EQ(BN_cmp(t, pm1), 0) << "c^(2^95) is not -1";
        BN_free(rinv), BN_free(e), BN_free(t), BN_free(pm1);
    } else {
        EXPECT_TRUE(BN_is_zero(cst));
    }
    BN_free(cst), BN_free(p), BN_free(R);
}

TEST_P(EccContext, ScalarMultiplesOfGMatchOpenSsl) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    auto key_of = [&](uint32_t word) {
        vesk_ecc_bigval v{};
        v.limbs[0] = word;
        return v;
    };
    auto n_minus = [&](uint32_t d) {
        BIGNUM *v = BN_dup(o.n);
        BN_sub_word(v, d);
        vesk_ecc_bigval out = bigval_bn(v);
        BN_free(v);
        return out;
    };
    BIGNUM *half = BN_dup(o.n);
    BN_rshift1(half, half);
    // Small scalars whose leading digits are all zero nibbles, the largest
    // scalars (-G and those whose top digits meet the correction), about
    // n / 2, and two random ones: through the fixed-base tables of the
    // built-in curves, every digit row and the last addition's cases.
    std::vector<vesk_ecc_bigval> keys = {key_of(1),    key_of(2),     key_of(15),     key_of(16),
                                         key_of(17),   key_of(31),    n_minus(1),     n_minus(2),
                                         n_minus(15),  n_minus(16),   n_minus(17),    bigval_bn(half),
                                         o.random_key(), o.random_key()};
    BN_free(half);
    for (const vesk_ecc_bigval &k : keys) {
        vesk_ecc_point got{};
        ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&k, &got, &ctx), 0u);
        BIGNUM *kb = bn_of(k);
        EXPECT_TRUE(same_point(got, o.mul(kb))) << bn_hex(kb);
        BN_free(kb);
    }
    // 0 and n are outside [1, n - 1]: refused, nothing left behind.
    for (const vesk_ecc_bigval &k : {key_of(0), bigval_bn(o.n)}) {
        vesk_ecc_point got;
        std::memset(&got, 0x5a, sizeof got);
        EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&k, &got, &ctx), 1u);
        EXPECT_TRUE(same_point(got, vesk_ecc_point{}));
    }
}

// A curve without a fixed-base table (secp256k1, a = 0) takes the windowed
// products by G, and they agree with OpenSSL as the tables' do.
TEST_F(EccTest, CurvesWithoutATableMultiplyGByWindows) {
    const Curve k1{"secp256k1", NID_secp256k1, 256, 9, 9, 32};
    ASSERT_EQ(load(k1), 0u);
    Oracle o(k1);
    vesk_ecc_bigval small{};
    small.limbs[0] = 16;
    for (const vesk_ecc_bigval &k : {small, o.random_key(), o.random_key()}) {
        vesk_ecc_point got{};
        ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&k, &got, &ctx), 0u);
        BIGNUM *kb = bn_of(k);
        EXPECT_TRUE(same_point(got, o.mul(kb))) << bn_hex(kb);
        BN_free(kb);
    }
    // And signatures on it verify both ways.
    vesk_ecc_bigval d{};
    vesk_ecc_point q{};
    vesk_ecc_signature sig{};
    const uint8_t digest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_keypair_generate(&d, &q, &ctx), 0u);
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(digest, 32, &d, &sig, &ctx), 0u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_verify(digest, 32, &q, &sig, &ctx), 0u);
}

TEST_P(EccContext, KeyPairTakesItsKeyFromOneDrawOfTheCurvesSize) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    // A first candidate of n itself is rejected, the second one is the key.
    const vesk_ecc_bigval reject = bigval_bn(o.n), want = o.random_key();
    h.random_script.clear();
    script_value(h, reject, c.bits);
    script_value(h, want, c.bits);
    vesk_ecc_bigval d{};
    vesk_ecc_point q{};
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_keypair_generate(&d, &q, &ctx), 0u);
    EXPECT_TRUE(same_value(d, want));
    BIGNUM *db = bn_of(d);
    EXPECT_TRUE(same_point(q, o.mul(db)));
    BN_free(db);
}

TEST_P(EccContext, EcdhAgreesWithOpenSslBothWays) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    const vesk_ecc_bigval da = o.random_key(), db = o.random_key();
    BIGNUM *a = bn_of(da), *b = bn_of(db);
    const vesk_ecc_point qa = o.mul(a), qb = o.mul(b);
    // Library: da with OpenSSL's qb; OpenSSL: db with the library's qa.
    vesk_ecc_point qa_lib{};
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&da, &qa_lib, &ctx), 0u);
    ASSERT_TRUE(same_point(qa_lib, qa));
    vesk_ecc_bigval z{};
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &da, &qb, &ctx), 0u);
    const vesk_ecc_point zb = o.mul(b, &qa_lib);
    EXPECT_TRUE(same_value(z, zb.x));
    // The peer G gives x of d G.
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &da, &ctx.g, &ctx), 0u);
    EXPECT_TRUE(same_value(z, qa.x));
    BN_free(a), BN_free(b);
}

TEST_P(EccContext, EcdhRefusesBadPeersAndKeysWithAZeroedOutput) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    const vesk_ecc_bigval d = o.random_key();
    BIGNUM *db = bn_of(d);
    const vesk_ecc_point q = o.mul(db);
    BN_free(db);
    vesk_ecc_point off = q, big_x = q, at_infinity = q;
    off.y.limbs[0] ^= 1;
    big_x.x = bigval_hex(params_of(c).p);  // x = p
    at_infinity.flags = VESK_ECC_POINT_INFINITY;
    vesk_ecc_bigval zero{}, n = bigval_bn(o.n);
    struct Case {
        const char *what;
        const vesk_ecc_bigval *key;
        const vesk_ecc_point *peer;
    } cases[] = {{"peer off the curve", &d, &off},   {"x = p", &d, &big_x},     {"peer at infinity", &d, &at_infinity},
                 {"private key 0", &zero, &q},       {"private key n", &n, &q}};
    for (const Case &k : cases) {
        vesk_ecc_bigval z;
        std::memset(&z, 0x77, sizeof z);
        EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, k.key, k.peer, &ctx), 1u) << k.what;
        EXPECT_TRUE(same_value(z, vesk_ecc_bigval{})) << k.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, EccContext, ::testing::ValuesIn(curves()),
                         [](const auto &info) { return std::string(info.param.name).replace(1, 1, ""); });

using EccSlots = EccTest;

TEST_F(EccSlots, InitRefusesMissingTextsAndACofactorOfZero) {
    const Params prm = params_of(curve_named("P-256"));
    const char *t[6] = {prm.p.c_str(), prm.a.c_str(), prm.b.c_str(), prm.gx.c_str(), prm.gy.c_str(), prm.n.c_str()};
    for (int missing = 0; missing < 6; ++missing) {
        const char *u[6];
        for (int i = 0; i < 6; ++i) u[i] = i == missing ? nullptr : t[i];
        EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_init(&ctx, u[0], u[1], u[2], u[3], u[4], u[5], 1), 16u);
    }
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_init(nullptr, t[0], t[1], t[2], t[3], t[4], t[5], 1), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_init(&ctx, t[0], t[1], t[2], t[3], t[4], t[5], 0), 1u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_init(&ctx, t[0], t[1], t[2], t[3], t[4], t[5], 1), 0u);
    // A modulus below 2^40 and an even one do not set up.
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_init(&ctx, "fffffffb", t[1], t[2], t[3], t[4], t[5], 1), 1u);
    std::string even = prm.p;
    even.back() = 'E';
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_init(&ctx, even.c_str(), t[1], t[2], t[3], t[4], t[5], 1), 1u);
    // A generator coordinate at or above p is refused.
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_init(&ctx, t[0], t[1], t[2], t[0], t[4], t[5], 1), 1u);
}

TEST_F(EccSlots, LoadingKeepsTheDescriptorAndStaysInsideTheContext) {
    // The context sits between guard bytes; the load clears it only up to
    // the ECIES descriptor, in this build's own size.
    std::vector<uint8_t> area(sizeof(vesk_ecc_ctx) + 64, 0xa5);
    auto *c = reinterpret_cast<vesk_ecc_ctx *>(area.data());
    const vesk_ecies_desc desc{2, 3, 5, 1};
    c->ecies = desc;
    const Params prm = params_of(curve_named("P-384"));
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_init(c, prm.p.c_str(), prm.a.c_str(), prm.b.c_str(), prm.gx.c_str(),
                                              prm.gy.c_str(), prm.n.c_str(), 1),
              0u);
    EXPECT_EQ(std::memcmp(&c->ecies, &desc, sizeof desc), 0);
    for (size_t i = sizeof(vesk_ecc_ctx); i < area.size(); ++i) ASSERT_EQ(area[i], 0xa5) << "byte " << i;
    // The limbs above L were cleared, not left at 0xa5.
    EXPECT_EQ(c->p[17], 0u);
    EXPECT_EQ(c->sqrt_c[17], 0u);

    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_deinit(c), 0u);
    for (size_t i = 0; i < sizeof(vesk_ecc_ctx); ++i) ASSERT_EQ(area[i], 0) << "byte " << i;
    for (size_t i = sizeof(vesk_ecc_ctx); i < area.size(); ++i) ASSERT_EQ(area[i], 0xa5) << "byte " << i;
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_deinit(nullptr), 16u);
}

TEST_F(EccSlots, StringToBigvalReadsHexDecimalAndBytes) {
    struct Case {
        std::string text;
        uint32_t radix, rc;
        std::string hex;  // expected value; empty when refused
    };
    const std::string full = "7" + std::string(143, 'f');  // 18 limbs, the top bit clear
    const std::vector<Case> cases = {
        {"  1F", 16, 0, "1f"},
        {"1f", 16, 0, "1f"},
        {"\t1 f", 16, 0, "1f"},
        {"0x1F", 16, 1, ""},
        {"1g", 16, 1, ""},
        {"1234567890123", 10, 0, "011f71fb04cb"},
        {"000000000000000000000042", 10, 0, "2a"},
        {"12 34", 10, 0, "04d2"},
        {"-5", 10, 1, ""},
        {"1F", 8, 1, "00"},
        {full, 16, 0, full},
        {"8" + std::string(143, '0'), 16, 1, ""},         // the top bit of limb 17
        {"1" + std::string(144, '0'), 16, 1, ""},         // a digit beyond the limbs
        {std::string(150, '0') + "1", 16, 0, "01"},       // zeros beyond them are fine
    };
    for (const Case &k : cases) {
        vesk_ecc_bigval v;
        std::memset(&v, 0x33, sizeof v);
        const uint32_t len = static_cast<uint32_t>(k.text.size());
        EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_string_to_bigval(&v, k.text.c_str(), len, k.radix), k.rc) << k.text;
        if (!k.hex.empty()) {
            EXPECT_TRUE(same_value(v, bigval_hex(k.hex))) << k.text;
        }
    }
    // The length bounds a text that has no terminating zero.
    const char unterminated[4] = {'1', '2', '3', '4'};
    vesk_ecc_bigval v;
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_string_to_bigval(&v, unterminated, 2, 16), 0u);
    EXPECT_TRUE(same_value(v, bigval_hex("12")));
    const Bytes be = from_hex("0102030405060708090a");
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_string_to_bigval(&v, be.data(), 10, 256), 0u);
    EXPECT_TRUE(same_value(v, bigval(be)));
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_string_to_bigval(&v, "1", 0, 16), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_string_to_bigval(&v, nullptr, 1, 16), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_string_to_bigval(nullptr, "1", 1, 16), 16u);
}

TEST_F(EccSlots, BinaryConversionsSizeByTheCurveAndCutDigests) {
    ASSERT_EQ(load(curve_named("P-256")), 0u);
    vesk_ecc_bigval v{};
    // 73 bytes: a zero byte beyond the 72 is fine, a non-zero one is not.
    Bytes b(73, 0);
    b[72] = 9;
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, b.data(), 73, &ctx, 0), 0u);
    EXPECT_TRUE(same_value(v, bigval_hex("09")));
    b[0] = 1;
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, b.data(), 73, &ctx, 0), 1u);
    Bytes top(72, 0);
    top[0] = 0x80;
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, top.data(), 72, &ctx, 0), 1u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, b.data(), 0, &ctx, 0), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, b.data(), 1, nullptr, 0), 16u);

    // A 64-byte digest on P-256 is cut to its first 32 bytes.
    Bytes digest(64);
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xf0 + i);
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, digest.data(), 64, &ctx, 7), 0u);
    EXPECT_TRUE(same_value(v, bigval(Bytes(digest.begin(), digest.begin() + 32))));

    // Output: a value needing 33 bytes does not fit 32 (zero-filled anyway);
    // type 10 is refused; types 5-9 size the value like n.
    Bytes out(32, 0xee);
    vesk_ecc_bigval wide = bigval_hex("01" + std::string(64, '0'));
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_to_binary(out.data(), 32, &wide, &ctx, 1), 1u);
    EXPECT_EQ(out, Bytes(32, 0));
    const vesk_ecc_bigval fits = bigval_hex("abcdef");
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_to_binary(out.data(), 32, &fits, &ctx, 10), 1u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_to_binary(out.data(), 32, &fits, &ctx, 6), 0u);
    EXPECT_EQ(hex(out), std::string(58, '0') + "abcdef");
    vesk_ecc_bigval negative{};
    negative.limbs[8] = 0x80000000u;  // the top limb of P-256's nine
    Bytes out36(36);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_to_binary(out36.data(), 36, &negative, &ctx, 0), 1u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_to_binary(out.data(), 0, &fits, &ctx, 0), 16u);

    // P-521: a 64-byte digest is used whole, a 66-byte one is cut to its
    // leftmost 521 bits.
    ASSERT_EQ(load(curve_named("P-521")), 0u);
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, digest.data(), 64, &ctx, 7), 0u);
    EXPECT_TRUE(same_value(v, bigval(digest)));
    Bytes d66(66, 0xff);
    d66[65] = 0x00;
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, d66.data(), 66, &ctx, 7), 0u);
    BIGNUM *want = BN_bin2bn(d66.data(), 66, nullptr);
    BN_rshift(want, want, 528 - 521);
    EXPECT_TRUE(same_value(v, bigval_bn(want)));
    BN_free(want);
    // Without a bound context the digest rule fails.
    vesk_ecc_ctx unbound{};
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_binary_to_bigval(&v, digest.data(), 32, &unbound, 7), 1u);
}

TEST_F(EccSlots, LessThanComparesOverTheRecordsLimbs) {
    ASSERT_EQ(load(curve_named("P-256")), 0u);
    const vesk_ecc_bigval one = bigval_hex("01"), two = bigval_hex("02");
    vesk_ecc_bigval high = one;
    high.limbs[9] = 1;  // above P-256's nine limbs: not looked at
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_less_than(&one, &two, &ctx.n_mod), 1u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_less_than(&two, &one, &ctx.n_mod), 0u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_less_than(&one, &one, &ctx.n_mod), 0u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_less_than(&high, &two, &ctx.n_mod), 1u);
    // The top limb is signed.
    vesk_ecc_bigval negative{};
    negative.limbs[8] = 0xffffffffu;
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_less_than(&negative, &one, &ctx.n_mod), 1u);
    // A record claiming more limbs than a value holds is refused.
    ostra_modulus wide = ctx.n_mod;
    wide.limbs = 19;
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_less_than(&one, &two, &wide), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_bigval_less_than(nullptr, &two, &ctx.n_mod), 16u);
}

TEST_F(EccSlots, EntriesRefuseNullArguments) {
    ASSERT_EQ(load(curve_named("P-224")), 0u);
    vesk_ecc_bigval d = bigval_hex("05"), z{};
    vesk_ecc_point q{};
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_keypair_generate(nullptr, &q, &ctx), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_keypair_generate(&d, nullptr, &ctx), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_keypair_generate(&d, &q, nullptr), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(nullptr, &q, &ctx), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(nullptr, &d, &ctx.g, &ctx), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &d, nullptr, &ctx), 16u);
    // A context that was never loaded is a failure, not a crash.
    vesk_ecc_ctx empty{};
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_keypair_generate(&d, &q, &empty), 1u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&d, &q, &empty), 1u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &d, &ctx.g, &empty), 1u);
}

// SP 800-56A KAS ECC (ZZ only): Z = x of dsIUT QsCAVS; a record marked F
// is inconsistent somewhere, and one whose CAVS key fails validation must
// be refused outright.
TEST_F(EccSlots, KasEccVectors) {
    const std::vector<Record> records = read_records("kas_ecc_zzonly.txt");
    ASSERT_GT(records.size(), 20u);
    std::string loaded;
    for (const Record &r : records) {
        if (loaded != r.section) {
            const Curve &c = curve_named(r.section);
            ASSERT_EQ(load(c), 0u);
            loaded = r.section;
        }
        SCOPED_TRACE(r.section + " " + r["Result"]);
        vesk_ecc_point peer{bigval_hex(r["QsCAVSx"]), bigval_hex(r["QsCAVSy"]), 0};
        const vesk_ecc_bigval d = bigval_hex(r["dsIUT"]);
        vesk_ecc_bigval z{};
        vesk_ecc_point q{};
        const uint32_t rc = ops()->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &d, &peer, &ctx);
        // Compared as numbers: the files drop a leading zero nibble.
        const bool same_z = rc == 0 && same_value(z, bigval_hex(r["Z"]));
        const bool same_q = ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&d, &q, &ctx) == 0 &&
                            same_value(q.x, bigval_hex(r["QsIUTx"])) && same_value(q.y, bigval_hex(r["QsIUTy"]));
        const std::string &result = r["Result"];
        if (result[0] == 'P') {
            EXPECT_EQ(rc, 0u);
            EXPECT_TRUE(same_z && same_q);
        } else if (result.find("CAVS's Static public key") != std::string::npos) {
            EXPECT_EQ(rc, 1u);
            EXPECT_TRUE(same_value(z, vesk_ecc_bigval{}));
        } else {
            EXPECT_FALSE(same_z && same_q);
        }
    }
}

}  // namespace
}  // namespace vesk::test::ecc
