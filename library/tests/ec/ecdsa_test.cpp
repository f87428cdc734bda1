// ECDSA through slots E12 and E13: the CAVP SigGen vectors and RFC 6979's
// deterministic nonces with the nonce fed through the scripted random
// source, the CAVP SigVer vectors, OpenSSL as the oracle in both
// directions on the four curves, and the refusals.
#define OPENSSL_SUPPRESS_DEPRECATED  // EC_KEY and ECDSA_SIG: the plainest oracle
#include <openssl/ecdsa.h>
#include <openssl/hmac.h>

#include "ec/ecc_fixture.h"

namespace vesk::test::ecc {
namespace {

// Names other than the four tested select SHA-512, so a new hash in the vector files needs its own
// line here.
const EVP_MD *md_named(const std::string &name) {
    if (name == "SHA-1") return EVP_sha1();
    if (name == "SHA-224") return EVP_sha224();
    if (name == "SHA-256") return EVP_sha256();
    if (name == "SHA-384") return EVP_sha384();
    return EVP_sha512();
}

// The buffer starts at the largest digest size and is cut to the length EVP_Digest reports, so
// callers can rely on size() as the digest length.
Bytes digest(const EVP_MD *md, const Bytes &msg) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// RFC 6979, section 3.2: the deterministic nonce for key x and digest h1.
BIGNUM *rfc6979_nonce(const EVP_MD *md, const BIGNUM *q, const BIGNUM *x, const Bytes &h1) {
    // rlen rounds up to whole bytes: P-521 has qlen 521 and rlen 66. Nothing here assumes that the
    // order fills its last byte.
    const int qlen = BN_num_bits(q), rlen = (qlen + 7) / 8;
    const size_t hlen = static_cast<size_t>(EVP_MD_get_size(md));
    auto bits2int = [&](const Bytes &b) {
        BIGNUM *v = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
        // Keeps the leftmost qlen bits. For P-521 with SHA-512 a 128-byte T is shifted right by
        // 1024 - 521 = 503 bits; an input no longer than qlen, such as a SHA-1 digest, is taken
        // whole.
        if (static_cast<int>(b.size()) * 8 > qlen) BN_rshift(v, v, static_cast<int>(b.size()) * 8 - qlen);
        return v;
    };
    auto int2octets = [&](const BIGNUM *v) {
        Bytes out(static_cast<size_t>(rlen));
        // The padding keeps leading zero bytes. Without it a small x or z would shorten the HMAC
        // input and give another nonce.
        BN_bn2binpad(v, out.data(), rlen);
        return out;
    };
    BIGNUM *z = bits2int(h1);
    // One subtraction is enough: z has at most qlen bits and q has its top bit set, so z is below
    // 2q.
    if (BN_cmp(z, q) >= 0) BN_sub(z, z, q);
    const Bytes xo = int2octets(x), ho = int2octets(z);
    BN_free(z);
    Bytes V(hlen, 0x01), K(hlen, 0x00);
    auto hmac = [&](const Bytes &key, const Bytes &data) {
        Bytes out(hlen);
        unsigned int n = 0;
        HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
        return out;
    };
    // Two seeding rounds that differ in the separator byte. V is replaced right after K because
    // the second round's input starts with the new V.
    for (uint8_t sep : {0x00, 0x01}) {
        Bytes m = V;
        m.push_back(sep);
        m.insert(m.end(), xo.begin(), xo.end());
        m.insert(m.end(), ho.begin(), ho.end());
        K = hmac(K, m);
        V = hmac(K, V);
    }
    // Draws candidates until one lies in 1 to q - 1. Reducing a larger one modulo q instead would
    // give a different nonce from the RFC's.
    for (;;) {
        Bytes T;
        // One HMAC block may be too short: for P-521, SHA-1 needs four blocks (640 bits, as three
        // give only 480) and SHA-256 needs three.
        while (static_cast<int>(T.size()) * 8 < qlen) {
            V = hmac(K, V);
            T.insert(T.end(), V.begin(), V.end());
        }
        BIGNUM *k = bits2int(T);
        // The caller owns the returned number and must free it; rejected candidates are freed
        // here.
        if (!BN_is_zero(k) && BN_cmp(k, q) < 0) return k;
        BN_free(k);
        // After a rejection K is rekeyed over V and a zero byte, and V is stepped with the new K,
        // before the next T is built. x and the digest are not mixed in again.
        Bytes m = V;
        m.push_back(0x00);
        K = hmac(K, m);
        V = hmac(K, V);
    }
}

// Both helpers pass on the fixture's shared ctx, so a test calls load for its curve first. They
// return the library's status unchanged: the tests expect 0 for success and 1 for a signature or
// key that is refused.
class Ecdsa : public EccTest {
protected:
    // Signs with k as the nonce: k is the first draw of the signature.
    uint32_t sign_with(const Curve &c, const vesk_ecc_bigval &k, const Bytes &dgst, const vesk_ecc_bigval &d,
                       vesk_ecc_signature *sig) {
        // Clearing first keeps anything left over from an earlier signature from standing in the
        // script ahead of k.
        h.random_script.clear();
        script_value(h, k, c.bits);
        return ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), static_cast<uint32_t>(dgst.size()), &d, sig, &ctx);
    }
    uint32_t verify(const Bytes &dgst, const vesk_ecc_point &q, const vesk_ecc_signature &sig) {
        return ops()->vesk_SW_GENERIC_ECC_ECDSA_verify(dgst.data(), static_cast<uint32_t>(dgst.size()), &q, &sig,
                                                       &ctx);
    }
};

TEST_F(Ecdsa, CavpSigGenVectorsWithTheScriptedNonce) {
    const std::vector<Record> records = read_records("ecdsa_siggen.txt");
    // A vector file that was cut short or read as empty would let the loop below pass without
    // testing anything.
    ASSERT_GT(records.size(), 15u);
    for (const Record &r : records) {
        // The section name holds the curve before the comma and the hash right after it. The hash
        // part is passed on untrimmed, so a space there would make md_named fall through to
        // SHA-512.
        const std::string curve = r.section.substr(0, r.section.find(','));
        const Curve &c = curve_named(curve);
        ASSERT_EQ(load(c), 0u);
        SCOPED_TRACE(r.section + " d = " + r["d"]);
        const Bytes dgst = digest(md_named(r.section.substr(r.section.find(',') + 1)), from_hex(r["Msg"]));
        vesk_ecc_signature sig{};
        // An assertion rather than an expectation, since the comparisons below mean nothing if sig
        // was never filled in.
        ASSERT_EQ(sign_with(c, bigval_hex(r["k"]), dgst, bigval_hex(r["d"]), &sig), 0u);
        EXPECT_TRUE(same_value(sig.r, bigval_hex(r["R"])));
        EXPECT_TRUE(same_value(sig.s, bigval_hex(r["S"])));
        const vesk_ecc_point q{bigval_hex(r["Qx"]), bigval_hex(r["Qy"]), 0};
        // The signature just made is also checked against the vector's public key, so one record
        // exercises both slots.
        EXPECT_EQ(verify(dgst, q, sig), 0u);
    }
}

TEST_F(Ecdsa, CavpSigVerVectors) {
    const std::vector<Record> records = read_records("ecdsa_sigver.txt");
    ASSERT_GT(records.size(), 20u);
    int valid = 0;
    for (const Record &r : records) {
        const Curve &c = curve_named(r.section.substr(0, r.section.find(',')));
        ASSERT_EQ(load(c), 0u);
        SCOPED_TRACE(r.section + " " + r["Result"]);
        const Bytes dgst = digest(md_named(r.section.substr(r.section.find(',') + 1)), from_hex(r["Msg"]));
        const vesk_ecc_point q{bigval_hex(r["Qx"]), bigval_hex(r["Qy"]), 0};
        const vesk_ecc_signature sig{bigval_hex(r["R"]), bigval_hex(r["S"])};
        const bool pass = r["Result"][0] == 'P';
        // The bool adds 0 or 1, which counts the records that must be accepted.
        valid += pass;
        // A bad signature has to give exactly 1. Any other failure, such as the 16 for a missing
        // argument, would mean that the record was turned away for the wrong reason.
        EXPECT_EQ(verify(dgst, q, sig), pass ? 0u : 1u);
    }
    // Without enough valid records, a verifier that refuses everything would pass this test.
    EXPECT_GT(valid, 3);
}

// RFC 6979 A.2: the nonces of the RFC's own keys and messages, and the
// signatures they give.
TEST_F(Ecdsa, Rfc6979NoncesGiveThePublishedSignatures) {
    struct Vector {
        // k, r and s are compared as text with the hex of c.bytes bytes, so they must be lower
        // case and keep their leading zeros: on P-521 that is 66 bytes, or 132 digits.
        const char *curve, *hash, *x, *message, *k, *r, *s;
    } vectors[] = {
        {"P-224", "SHA-224", "f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1", "sample",
         "c1d1f2f10881088301880506805feb4825fe09acb6816c36991aa06d",
         "1cdfe6662dde1e4a1ec4cdedf6a1f5a2fb7fbd9145c12113e6abfd3e",
         "a6694fd7718a21053f225d3f46197ca699d45006c06f871808f43ebc"},
        {"P-384", "SHA-384",
         "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5", "sample",
         "94ed910d1a099dad3254e9242ae85abde4ba15168eaf0ca87a555fd56d10fbca2907e3e83ba95368623b8c4686915cf9",
         "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36dd1e80fabe46",
         "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82c71a38628ac8"},
        {"P-521", "SHA-512",
         "00fad06daa62ba3b25d2fb40133da757205de67f5bb0018fee8c86e1b68c7e75caa896eb32f1f47c70855836a6d16fcc1466f6d8fbec67db89ec0c08b0e996b83538",
         "sample",
         "01dae2ea071f8110dc26882d4d5eae0621a3256fc8847fb9022e2b7d28e6f10198b1574fdd03a9053c08a1854a168aa5a57470ec97dd5ce090124ef52a2f7ecbffd3",
         "00c328fafcbd79dd77850370c46325d987cb525569fb63c5d3bc53950e6d4c5f174e25a1ee9017b5d450606add152b534931d7d4e8455cc91f9b15bf05ec36e377fa",
         "00617cce7cf5064806c467f678d3b4080d6f1cc50af26ca209417308281b68af282623eaa63e5b5c0723d8b8c37ff0777b1a20f8ccb1dccc43997f1ee0e44da4a67a"},
        {"P-256", "SHA-256", "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721", "sample",
         "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
         "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"P-256", "SHA-256", "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721", "test",
         "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    };
    for (const Vector &v : vectors) {
        const Curve &c = curve_named(v.curve);
        ASSERT_EQ(load(c), 0u);
        Oracle o(c);
        // The length comes from strlen, so the terminating zero is not hashed.
        const Bytes msg(v.message, v.message + std::strlen(v.message));
        SCOPED_TRACE(std::string(v.curve) + " " + v.hash + " " + v.message);
        const Bytes dgst = digest(md_named(v.hash), msg);
        const Bytes xb = from_hex(v.x);
        BIGNUM *x = BN_bin2bn(xb.data(), static_cast<int>(xb.size()), nullptr);
        BIGNUM *k = rfc6979_nonce(md_named(v.hash), o.n, x, dgst);
        // The nonce is checked before it is used, so a mistake in rfc6979_nonce shows up here and
        // not just as a wrong signature.
        EXPECT_EQ(hex(bytes_of(bigval_bn(k), c.bytes)), v.k);
        vesk_ecc_signature sig{};
        ASSERT_EQ(sign_with(c, bigval_bn(k), dgst, bigval_hex(v.x), &sig), 0u);
        EXPECT_EQ(hex(bytes_of(sig.r, c.bytes)), v.r);
        EXPECT_EQ(hex(bytes_of(sig.s, c.bytes)), v.s);
        BN_free(x), BN_free(k);
    }
}

// Tests of this class run once for each curve in the instantiation below and get theirs from
// GetParam().
class EcdsaCurves : public Ecdsa, public ::testing::WithParamInterface<Curve> {
protected:
    // OpenSSL's key for the private value d.
    EC_KEY *openssl_key(const Oracle &o, const vesk_ecc_bigval &d) {
        EC_KEY *key = EC_KEY_new();
        // The EC_KEY setters copy the group, the number and the point. That is why db and q can be
        // freed before returning, while the key itself belongs to the caller, who releases it with
        // EC_KEY_free.
        EC_KEY_set_group(key, o.group);
        BIGNUM *db = bn_of(d);
        EC_KEY_set_private_key(key, db);
        EC_POINT *q = EC_POINT_new(o.group);
        // With no second point given, this computes d times the generator. The private value alone
        // would do for signing, but ECDSA_do_verify needs the public point.
        EC_POINT_mul(o.group, q, db, nullptr, nullptr, o.bn);
        EC_KEY_set_public_key(key, q);
        EC_POINT_free(q);
        BN_free(db);
        return key;
    }
};

// RFC 6979 nonces on every curve and hash: the signature is the one that
// OpenSSL's arithmetic gives for that k, r = x(k G) mod n and
// s = (e + r d) / k.
TEST_P(EcdsaCurves, DeterministicNoncesGiveOpenSslsArithmetic) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    const vesk_ecc_bigval d = o.random_key();
    BIGNUM *db = bn_of(d);
    // The hash sizes fall on both sides of the orders' sizes: SHA-1's 160 bits are shorter than
    // each order, while SHA-512's 512 bits exceed those of P-224, P-256 and P-384.
    for (const EVP_MD *md : {EVP_sha1(), EVP_sha256(), EVP_sha512()}) {
        const Bytes dgst = digest(md, Bytes{'s', 'a', 'm', 'p', 'l', 'e'});
        BIGNUM *k = rfc6979_nonce(md, o.n, db, dgst);
        vesk_ecc_signature sig{};
        ASSERT_EQ(sign_with(c, bigval_bn(k), dgst, d, &sig), 0u);
        // e: the digest's leftmost bits, as many as n has.
        BIGNUM *e = BN_bin2bn(dgst.data(), static_cast<int>(dgst.size()), nullptr);
        // Negative when the digest is shorter than n. SHA-512 gives 512 - 224 = 288 bits to drop
        // on P-224, but 512 - 521 = -9 on P-521, where nothing is shifted.
        const int excess = static_cast<int>(dgst.size()) * 8 - BN_num_bits(o.n);
        if (excess > 0) BN_rshift(e, e, excess);
        const vesk_ecc_point K = o.mul(k);
        BIGNUM *r = bn_of(K.x), *s = BN_new(), *kinv = BN_mod_inverse(nullptr, k, o.n, o.bn);
        // The x coordinate is reduced modulo the field prime, not n, so it can be n or more and
        // needs this step to become r.
        BN_nnmod(r, r, o.n, o.bn);
        BN_mod_mul(s, r, db, o.n, o.bn);
        // e may still be n or more after the shift; BN_mod_add reduces the sum, so it needs no
        // reduction of its own.
        BN_mod_add(s, s, e, o.n, o.bn);
        BN_mod_mul(s, s, kinv, o.n, o.bn);
        EXPECT_TRUE(same_value(sig.r, bigval_bn(r)));
        EXPECT_TRUE(same_value(sig.s, bigval_bn(s)));
        BN_free(k), BN_free(e), BN_free(r), BN_free(s), BN_free(kinv);
    }
    BN_free(db);
}

TEST_P(EcdsaCurves, OpenSslVerifiesOurSignaturesAndWeVerifyItsOwn) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    const vesk_ecc_bigval d = o.random_key();
    EC_KEY *key = openssl_key(o, d);
    vesk_ecc_point q{};
    // q is the library's result while key holds OpenSSL's own d times G. OpenSSL's signatures
    // verify against q below only if the two derivations agree.
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&d, &q, &ctx), 0u);
    // Digests shorter than, as long as and longer than n.
    for (size_t len : {20u, static_cast<unsigned>(c.bytes), 64u, 66u}) {
        Bytes dgst(len);
        // Adding len gives each length its own contents, so a shorter digest is not simply the
        // start of a longer one.
        for (size_t i = 0; i < len; ++i) dgst[i] = static_cast<uint8_t>(i * 37 + len);
        SCOPED_TRACE(len);
        // Ours, checked by OpenSSL.
        vesk_ecc_signature sig{};
        ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), static_cast<uint32_t>(len), &d, &sig, &ctx), 0u);
        ECDSA_SIG *os = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes over both numbers, and ECDSA_SIG_free releases them with the
        // signature. Freeing them here as well would be a double free.
        ECDSA_SIG_set0(os, bn_of(sig.r), bn_of(sig.s));
        EXPECT_EQ(ECDSA_do_verify(dgst.data(), static_cast<int>(len), os, key), 1);
        ECDSA_SIG_free(os);
        // OpenSSL's, checked by us; then one bit of s and of the digest
        // flipped.
        ECDSA_SIG *theirs = ECDSA_do_sign(dgst.data(), static_cast<int>(len), key);
        // The get0 calls return numbers that theirs still owns, so they are converted before
        // theirs is freed.
        vesk_ecc_signature ts{bigval_bn(ECDSA_SIG_get0_r(theirs)), bigval_bn(ECDSA_SIG_get0_s(theirs))};
        ECDSA_SIG_free(theirs);
        EXPECT_EQ(verify(dgst, q, ts), 0u);
        ts.s.limbs[0] ^= 1;
        EXPECT_EQ(verify(dgst, q, ts), 1u);
        // Restores s, so that the digest is the only thing wrong in the next check.
        ts.s.limbs[0] ^= 1;
        // The flipped bit is the very first one because only the leftmost bits count. On P-224 a
        // change after byte 28 of a 66-byte digest would be cut off and the signature would still
        // verify.
        dgst[0] ^= 0x80;
        EXPECT_EQ(verify(dgst, q, ts), 1u);
    }
    EC_KEY_free(key);
}

TEST_P(EcdsaCurves, SigningTwiceGivesTwoValidSignatures) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    const vesk_ecc_bigval d = o.random_key();
    vesk_ecc_point q{};
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&d, &q, &ctx), 0u);
    const Bytes dgst(32, 0x42);
    vesk_ecc_signature a{}, b{};
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), 32, &d, &a, &ctx), 0u);
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), 32, &d, &b, &ctx), 0u);
    // With the same key and digest, r depends on the nonce alone, so equal values would point to a
    // repeated nonce, and two signatures sharing one give away the private key.
    EXPECT_FALSE(same_value(a.r, b.r));
    EXPECT_EQ(verify(dgst, q, a), 0u);
    EXPECT_EQ(verify(dgst, q, b), 0u);
}

TEST_P(EcdsaCurves, RefusesOutOfRangeValues) {
    const Curve &c = GetParam();
    ASSERT_EQ(load(c), 0u);
    Oracle o(c);
    const vesk_ecc_bigval d = o.random_key(), n = bigval_bn(o.n);
    vesk_ecc_point q{};
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&d, &q, &ctx), 0u);
    const Bytes dgst(32, 0x17);
    vesk_ecc_signature good{};
    // A valid signature is the starting point for the copies below. Each of them changes one
    // thing, so a refusal can be put down to that change.
    ASSERT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), 32, &d, &good, &ctx), 0u);
    // r = 0, s = n, r above the limbs in use, and the point at infinity.
    vesk_ecc_signature zero_r = good, n_s = good, wide_r = good;
    zero_r.r = vesk_ecc_bigval{};
    n_s.s = n;
    // The lower limbs keep the good r, so a verifier that looked only at the curve's own limbs
    // would accept this one.
    wide_r.r.limbs[17] = 1;
    vesk_ecc_point inf = q;
    // The coordinates stay those of the valid key, which leaves the flag as the sole reason to
    // refuse.
    inf.flags = VESK_ECC_POINT_INFINITY;
    vesk_ecc_point off = q;
    // Changing x while y stays the same takes the point off the curve.
    off.x.limbs[0] ^= 4;
    EXPECT_EQ(verify(dgst, q, zero_r), 1u);
    EXPECT_EQ(verify(dgst, q, n_s), 1u);
    EXPECT_EQ(verify(dgst, q, wide_r), 1u);
    EXPECT_EQ(verify(dgst, inf, good), 1u);
    EXPECT_EQ(verify(dgst, off, good), 1u);
    // Signing refuses a private key of 0 or n, before drawing anything.
    for (const vesk_ecc_bigval &bad : {vesk_ecc_bigval{}, n}) {
        // Eight bytes are left in the script as a marker: if the size is still 8 after the call,
        // no randomness was taken from it.
        h.random_script.assign(8, 0x11);
        vesk_ecc_signature sig;
        // The fill makes the zero check below meaningful: r and s can read as zero only if the
        // failing call cleared them.
        std::memset(&sig, 0x66, sizeof sig);
        EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), 32, &bad, &sig, &ctx), 1u);
        EXPECT_EQ(h.random_script.size(), 8u);
        EXPECT_TRUE(same_value(sig.r, vesk_ecc_bigval{}) && same_value(sig.s, vesk_ecc_bigval{}));
    }
}

// The name generator drops the second character, turning P-256 into P256, because GoogleTest does
// not allow a hyphen in a test name.
INSTANTIATE_TEST_SUITE_P(Curves, EcdsaCurves, ::testing::ValuesIn(curves()),
                         [](const auto &info) { return std::string(info.param.name).replace(1, 1, ""); });

TEST_F(Ecdsa, EntriesRefuseMissingArgumentsAndAnUnboundContext) {
    ASSERT_EQ(load(curve_named("P-256")), 0u);
    const vesk_ecc_bigval d = bigval_hex("1234");
    vesk_ecc_signature sig{};
    const Bytes dgst(32, 1);
    // Each call leaves out one argument and expects 16. A digest length of 0 counts as missing
    // even though the pointer is valid.
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(nullptr, 32, &d, &sig, &ctx), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), 0, &d, &sig, &ctx), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), 32, &d, nullptr, &ctx), 16u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_verify(dgst.data(), 32, nullptr, &sig, &ctx), 16u);
    // The generator in ctx serves as a ready-made public point, so the signature is the only
    // argument missing.
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_verify(dgst.data(), 32, &ctx.g, nullptr, &ctx), 16u);
    // The digest cannot be converted without a bound context: 21 for
    // verification, a plain failure for signing.
    vesk_ecc_ctx unbound{};
    // sig holds no signature at this point, as no signing call above succeeded. Getting 21 and not
    // 1 shows that the unbound context is reported ahead of the signature's own values.
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_verify(dgst.data(), 32, &ctx.g, &sig, &unbound), 21u);
    EXPECT_EQ(ops()->vesk_SW_GENERIC_ECC_ECDSA_sign(dgst.data(), 32, &d, &sig, &unbound), 1u);
}

}  // namespace
}  // namespace vesk::test::ecc
