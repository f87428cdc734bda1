// PKCS#8 parsing through slot C1 and the DER reader under it: keys from
// OpenSSL (the committed files and fresh ones from EVP_PKEY_keygen and
// i2d_PKCS8PrivateKey_bio) split into the right components, the documented
// edge cases on keys built field by field, every truncated prefix and
// single-byte mutations at every offset (each in a buffer of exactly its
// size, so the sanitised tree sees any read past the end), and the reader's
// own rules: lengths, tags, bounds and the indefinite form.
#include <openssl/obj_mac.h>

#include <cstring>

#include "rsa/rsa_fixture.h"

namespace vesk::test::rsa {
namespace {

// ---- a small DER writer for keys built field by field ----------------------

Bytes der_length(size_t n) {
    // The shortest form that fits, as DER asks: 127 gives 7f, 200 gives 81 c8, 260 gives 82 01 04.
    // There is no third length byte, so contents must stay below 65536 bytes.
    if (n < 0x80) return {static_cast<uint8_t>(n)};
    if (n < 0x100) return {0x81, static_cast<uint8_t>(n)};
    return {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}
// The tag is one byte here, so the high tag number form cannot be written this way. The reader
// tests spell those bytes out.
Bytes tlv(uint8_t tag, const Bytes &content) { return concat({{tag}, der_length(content.size()), content}); }
Bytes seq(const Bytes &content) { return tlv(0x30, content); }
// An INTEGER holding these big-endian bytes as they are.
Bytes integer(const Bytes &content) { return tlv(0x02, content); }
// The DER INTEGER of a positive value: a 00 in front of a set top bit.
Bytes positive(const Bytes &minimal) { return minimal[0] & 0x80 ? concat({{0x00}, minimal}) : minimal; }

// The OID constants are whole elements, tag and length included. They go straight into a SEQUENCE
// and must not be wrapped by tlv() again.
const Bytes kRsaOid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const Bytes kEcOid = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
const Bytes kP256Oid = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Bytes kSecp256k1Oid = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x0a};

// PrivateKeyInfo around an RSAPrivateKey; every field can be replaced.
struct RsaDer {
    // Held as a whole element, unlike the entries of ints, so that a case can swap the tag or the
    // length as well as the value.
    Bytes version = integer({0x00});
    Bytes algorithm;  // default: rsaEncryption, NULL
    Bytes key_version = integer({0x00});
    Bytes ints[8];  // n, e, d, p, q, dP, dQ, qInv as INTEGER contents
    Bytes in_key_after;     // inside RSAPrivateKey, after qInv
    Bytes in_octets_after;  // inside the OCTET STRING, after RSAPrivateKey
    Bytes after;            // after privateKey
    // Applies to the RSAPrivateKey SEQUENCE alone. The OCTET STRING around it and the outer
    // SEQUENCE keep definite lengths.
    bool indefinite_key = false;

    Bytes encode() const {
        Bytes body = key_version;
        for (const Bytes &i : ints) body = concat({body, integer(i)});
        body = concat({body, in_key_after});
        // 30 80 opens a SEQUENCE without a stated length, and 00 00 ends it. The end marker has to
        // follow in_key_after, or those bytes would fall outside the SEQUENCE.
        const Bytes key = indefinite_key ? concat({{0x30, 0x80}, body, {0x00, 0x00}}) : seq(body);
        const Bytes alg = algorithm.empty() ? seq(concat({kRsaOid, {0x05, 0x00}})) : algorithm;
        // Lengths are worked out from the inside outwards, so they stay consistent whatever a case
        // adds. An extra element is then refused for being there, not for a length that fails to
        // add up.
        return seq(concat({version, alg, tlv(0x04, concat({key, in_octets_after})), after}));
    }
};

RsaDer rsa_der_of(const EVP_PKEY *key) {
    RsaDer r;
    // The order is that of RSAPrivateKey and of RsaDer::ints. The cases pick fields by index (0 is
    // n, 3 is p, 7 is qInv), so a reordering here would silently change what they test.
    const char *names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                            OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    // bn_param gives minimal bytes and positive() puts back the sign byte: a 1024-bit n is 128
    // bytes with its top bit set and becomes 129. positive() looks at the first byte, so the
    // number must not be zero.
    for (int i = 0; i < 8; ++i) r.ints[i] = positive(bn_param(key, names[i]));
    return r;
}

// PrivateKeyInfo around an ECPrivateKey.
struct EcDer {
    Bytes version = integer({0x01});
    Bytes curve = kP256Oid;
    Bytes key_version = integer({0x01});
    Bytes priv;
    // Holds the content of the [0] element. Empty means the element is left out, not written with
    // length zero.
    Bytes params;      // [0] inside ECPrivateKey when not empty
    Bytes bit_string;  // BIT STRING contents: 00 04 X Y
    bool with_public = true;
    Bytes in_key_after;

    Bytes encode() const {
        Bytes body = concat({key_version, tlv(0x04, priv)});
        // a0 and a1 are the constructed context tags [0] and [1]. Each wraps a complete inner
        // element, so the public key is a BIT STRING inside a1.
        if (!params.empty()) body = concat({body, tlv(0xa0, params)});
        if (with_public) body = concat({body, tlv(0xa1, tlv(0x03, bit_string))});
        body = concat({body, in_key_after});
        return seq(concat({integer({0x00}), seq(concat({kEcOid, curve})), tlv(0x04, seq(body))}));
    }
};

EcDer ec_der_of(const EVP_PKEY *key) {
    EcDer r;
    // Padded to the full 32 bytes of a P-256 scalar. A minimal number would lose a byte whenever
    // the scalar starts with 00, and the comparison with OpenSSL's encoding would then fail now
    // and then.
    r.priv = bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, 32);
    // One format byte and two coordinates of 32 bytes each.
    Bytes pub(65);
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &len);
    // The 00 in front is the BIT STRING's count of unused bits, not part of the point.
    r.bit_string = concat({{0x00}, Bytes(pub.begin(), pub.begin() + static_cast<long>(len))});
    return r;
}

// Holds on to the buffer of the latest parse. The pointers in a parsed record lead into that
// buffer, so a record can be read only until the next call of parse().
class Pkcs8Test : public RsaFixture {
protected:
    // Parses from a heap copy of exactly the given size; the record starts
    // as 0x5a bytes so that unwritten fields stand out.
    uint32_t parse(const Bytes &der, vesk_pkcs8_key *out, size_t stated = SIZE_MAX) {
        // An empty input still gets one byte of storage, and the length passed on stays zero.
        // Resetting copy_ frees the buffer of the parse before.
        copy_.reset(new uint8_t[std::max<size_t>(der.size(), 1)]);
        std::copy(der.begin(), der.end(), copy_.get());
        std::memset(out, 0x5a, sizeof *out);
        // SIZE_MAX stands for the real size. Another value lets a test state a length that differs
        // from the data while the buffer keeps its full size.
        const size_t len = stated == SIZE_MAX ? der.size() : stated;
        // The entry takes a 16-bit length, so inputs must stay below 65536 bytes: 65537 would
        // arrive as 1.
        return rsa()->vesk_SW_RSA_pkcs8_parse(copy_.get(), static_cast<uint16_t>(len), out);
    }
    uint32_t parse(const Bytes &der) {
        vesk_pkcs8_key out;
        return parse(der, &out);
    }
    // A component as bytes, checked to lie inside the parsed copy.
    Bytes field(const uint8_t *p, uint16_t len, size_t size) {
        // With a length of zero the pointer is not looked at, so it may hold anything.
        if (len == 0) return {};
        // Both ends are checked against the buffer, and the copy returned below reads every byte
        // in between. Callers may therefore drop the result and still have the component checked.
        EXPECT_GE(p, copy_.get());
        EXPECT_LE(p + len, copy_.get() + size);
        return Bytes(p, p + len);
    }
    // The fields of a parsed RSA key, in the record's order.
    std::vector<Bytes> rsa_fields(const vesk_pkcs8_key &k, size_t size) {
        return {field(k.n, k.n_len, size),   field(k.e, k.e_len, size),   field(k.d, k.d_len, size),
                field(k.p, k.p_len, size),   field(k.q, k.q_len, size),   field(k.dP, k.dP_len, size),
                field(k.dQ, k.dQ_len, size), field(k.qInv, k.qInv_len, size)};
    }
    std::unique_ptr<uint8_t[]> copy_;
};

// What a component must read as: its DER content less the leading zeros
// that make it longer than `limit` (all of them when limit is 0).
Bytes fitted(const Bytes &content, size_t limit) {
    // With no limit, 00 00 03 becomes 03 and a lone 00 becomes empty. With a limit of 128, 140
    // zeros and a 03 lose 13 zeros and keep 128 bytes, while 00 01 00 01 stays whole. A non-zero
    // byte ends the loop, so the result can still exceed the limit.
    size_t at = 0;
    while (at < content.size() && content[at] == 0 && (limit == 0 || content.size() - at > limit)) ++at;
    return Bytes(content.begin() + static_cast<long>(at), content.end());
}

std::vector<Bytes> expected_rsa_fields(const RsaDer &r) {
    // n, p and q lose all leading zeros first because their sizes are the limits for the rest: n
    // for e and d, p for dP and qInv, q for dQ. With a 64-byte p, a dP content of 64 bytes keeps a
    // leading 00, and one of 65 bytes loses it.
    const Bytes n = fitted(r.ints[0], 0), p = fitted(r.ints[3], 0), q = fitted(r.ints[4], 0);
    return {n,
            fitted(r.ints[1], n.size()),
            fitted(r.ints[2], n.size()),
            p,
            q,
            fitted(r.ints[5], p.size()),
            fitted(r.ints[6], q.size()),
            fitted(r.ints[7], p.size())};
}

// ---- keys from OpenSSL ----------------------------------------------------

TEST_F(Pkcs8Test, RsaKeysFromOpenSslSplitIntoTheirComponents) {
    std::vector<std::pair<std::string, Pkey>> keys;
    // The odd size matters: a 2047-bit modulus fills 256 bytes with its top bit clear, so its
    // INTEGER has no leading 00, while a 2048-bit one has.
    for (const char *f : {"rsa1024.p8.der", "rsa2048.p8.der", "rsa2048_e3.p8.der", "rsa2047.p8.der", "rsa3072.p8.der",
                          "rsa4096.p8.der"}) {
        keys.emplace_back(f, key_file(f));
    }
    keys.emplace_back("fresh 1024", generate_rsa(1024));
    for (const auto &[name, key] : keys) {
        SCOPED_TRACE(name);
        const Bytes der = pkcs8_of(key.get());
        vesk_pkcs8_key out;
        // Asserted, not just expected: after a refusal the record may still hold its 0x5a filling,
        // and the pointers read below would lead nowhere.
        ASSERT_EQ(parse(der, &out), 0u);
        EXPECT_EQ(out.version, 0);
        EXPECT_EQ(out.kind, static_cast<uint32_t>(VESK_PKCS8_KIND_RSA));
        EXPECT_EQ(out.key_version, 0);
        const RsaDer r = rsa_der_of(key.get());
        EXPECT_EQ(rsa_fields(out, der.size()), expected_rsa_fields(r));
        EXPECT_EQ(out.n_len, modulus_bytes(key.get()));  // the DER's leading 00 is dropped
        EXPECT_EQ(der, r.encode());                       // the writer here matches OpenSSL's
    }
}

TEST_F(Pkcs8Test, P256KeysFromOpenSslSplitIntoTheirComponents) {
    std::vector<std::pair<std::string, Pkey>> keys;
    keys.emplace_back("file", key_file("ec_p256.p8.der"));
    keys.emplace_back("fresh", generate_ec(NID_X9_62_prime256v1));
    for (const auto &[name, key] : keys) {
        SCOPED_TRACE(name);
        const Bytes der = pkcs8_of(key.get());
        vesk_pkcs8_key out;
        ASSERT_EQ(parse(der, &out), 0u);
        const EcDer e = ec_der_of(key.get());
        EXPECT_EQ(out.version, 0);
        EXPECT_EQ(out.kind, static_cast<uint32_t>(VESK_PKCS8_KIND_EC));
        EXPECT_EQ(out.key_version, 1);
        EXPECT_EQ(out.curve, 7);
        EXPECT_EQ(out.point_format, 4);
        // The expected scalar is always 32 bytes long, so a leading 00 must survive the parser.
        // That differs from n, p and q of an RSA key.
        EXPECT_EQ(field(out.priv, out.priv_len, der.size()), e.priv);
        // In the BIT STRING contents, byte 0 counts unused bits and byte 1 is the point format. X
        // takes bytes 2 to 33 and Y bytes 34 to 65.
        EXPECT_EQ(field(out.x, out.x_len, der.size()), Bytes(e.bit_string.begin() + 2, e.bit_string.begin() + 34));
        EXPECT_EQ(field(out.y, out.y_len, der.size()), Bytes(e.bit_string.begin() + 34, e.bit_string.end()));
    }
    // A well-formed key on another curve gives 4, the code for something not supported, and not
    // 21, the code for a broken structure.
    EXPECT_EQ(parse(read_data("ec_p384.p8.der")), 4u);
}

// ---- documented edge cases ------------------------------------------------

TEST_F(Pkcs8Test, RsaVariants) {
    Pkey key = key_file("rsa1024.p8.der");
    const RsaDer base = rsa_der_of(key.get());
    auto with = [&](auto change) {
        RsaDer r = base;
        change(r);
        return r;
    };
    // The 00 is a sign byte that does not count, which leaves 513 bytes, one more than the longest
    // n accepted below.
    Bytes n513 = concat({{0x00, 0x80}, Bytes(512, 0x11)});
    struct Case {
        const char *what;
        RsaDer der;
        uint32_t rc;
    };
    // Most refusals are 21; 4 is kept for an unknown algorithm and for a PrivateKeyInfo version
    // other than 0. Accepted cases are judged by form and size only: an n of 512 bytes c1 passes
    // beside the other fields of a 1024-bit key. The sizes refused are one byte over the limit,
    // such as 129 bytes of e against a 128-byte n, or 65 bytes of dQ against a 64-byte q.
    const Case cases[] = {
        {"as written by OpenSSL", base, 0},
        {"e as 00 01 00 01", with([](RsaDer &r) { r.ints[1] = {0x00, 0x01, 0x00, 0x01}; }), 0},
        {"e longer than n, leading zeros", with([](RsaDer &r) { r.ints[1] = concat({Bytes(140, 0), {0x03}}); }), 0},
        {"e longer than n, non-zero lead", with([](RsaDer &r) { r.ints[1] = concat({{0x01}, Bytes(128, 0)}); }), 21},
        {"d longer than n, non-zero lead", with([](RsaDer &r) { r.ints[2] = concat({{0x01}, r.ints[2]}); }), 21},
        {"n of 512 bytes", with([](RsaDer &r) { r.ints[0] = concat({{0x00}, Bytes(512, 0xc1)}); }), 0},
        {"n of 513 bytes", with([&](RsaDer &r) { r.ints[0] = n513; }), 21},
        {"n empty", with([](RsaDer &r) { r.ints[0] = {}; }), 21},
        {"n zero", with([](RsaDer &r) { r.ints[0] = Bytes(3, 0); }), 21},
        {"p zero", with([](RsaDer &r) { r.ints[3] = {0x00}; }), 21},
        {"q empty", with([](RsaDer &r) { r.ints[4] = {}; }), 21},
        {"p longer than n", with([](RsaDer &r) { r.ints[3] = concat({{0x01}, r.ints[0]}); }), 21},
        {"dP with extra zeros", with([](RsaDer &r) { r.ints[5] = concat({Bytes(3, 0), r.ints[5]}); }), 0},
        {"dQ longer than q", with([](RsaDer &r) { r.ints[6] = concat({{0x01}, Bytes(64, 0)}); }), 21},
        {"qInv longer than p", with([](RsaDer &r) { r.ints[7] = concat({{0x01}, Bytes(64, 0)}); }), 21},
        {"RSAPrivateKey version 1", with([](RsaDer &r) { r.key_version = integer({0x01}); }), 21},
        {"RSAPrivateKey version of two bytes", with([](RsaDer &r) { r.key_version = integer({0x00, 0x00}); }), 21},
        {"PrivateKeyInfo version 1", with([](RsaDer &r) { r.version = integer({0x01}); }), 4},
        {"PrivateKeyInfo version of two bytes", with([](RsaDer &r) { r.version = integer({0x00, 0x00}); }), 21},
        {"version not an INTEGER", with([](RsaDer &r) { r.version = tlv(0x04, {0x00}); }), 21},
        {"attributes after privateKey", with([](RsaDer &r) { r.after = tlv(0xa0, seq({})); }), 21},
        {"other primes in RSAPrivateKey", with([](RsaDer &r) { r.in_key_after = seq({}); }), 21},
        {"bytes after RSAPrivateKey", with([](RsaDer &r) { r.in_octets_after = {0x00}; }), 21},
        {"indefinite RSAPrivateKey", with([](RsaDer &r) { r.indefinite_key = true; }), 0},
        {"unknown algorithm", with([](RsaDer &r) { r.algorithm = seq(concat({kSecp256k1Oid, {0x05, 0x00}})); }), 4},
        {"no parameters", with([](RsaDer &r) { r.algorithm = seq(kRsaOid); }), 21},
        {"parameters of any kind", with([](RsaDer &r) { r.algorithm = seq(concat({kRsaOid, seq({0x01})})); }), 0},
        {"two parameters", with([](RsaDer &r) { r.algorithm = seq(concat({kRsaOid, {0x05, 0x00, 0x05, 0x00}})); }),
         21},
        {"algorithm a SET", with([](RsaDer &r) { r.algorithm = tlv(0x31, concat({kRsaOid, {0x05, 0x00}})); }), 21},
        {"SEQUENCE without its constructed bit",
         with([](RsaDer &r) { r.algorithm = tlv(0x10, concat({kRsaOid, {0x05, 0x00}})); }), 0},
        {"algorithm a context tag", with([](RsaDer &r) { r.algorithm = tlv(0xa0, concat({kRsaOid, {0x05, 0x00}})); }),
         21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes der = c.der.encode();
        vesk_pkcs8_key out;
        ASSERT_EQ(parse(der, &out), c.rc);
        if (c.rc == 0) {
            // The expectation comes from the changed fields, not from the base key, so an e of 141
            // bytes must come back cut to the 128 of n.
            EXPECT_EQ(rsa_fields(out, der.size()), expected_rsa_fields(c.der));
        }
    }
}

TEST_F(Pkcs8Test, EcVariants) {
    Pkey key = generate_ec(NID_X9_62_prime256v1);
    const EcDer base = ec_der_of(key.get());
    // Without this match, a refusal below could come from a slip in the writer and not from the
    // change under test.
    ASSERT_EQ(base.encode(), pkcs8_of(key.get()));  // the writer here matches OpenSSL's
    auto with = [&](auto change) {
        EcDer r = base;
        change(r);
        return r;
    };
    struct Case {
        const char *what;
        EcDer der;
        uint32_t rc;
    };
    // An OID that names another curve gives 4, while something that is no OID gives 21. The empty
    // point passes because its format byte is 00 and no coordinates follow; format 02 is refused.
    const Case cases[] = {
        {"well formed", base, 0},
        {"[0] parameters inside ECPrivateKey", with([](EcDer &r) { r.params = kP256Oid; }), 21},
        {"secp256k1", with([](EcDer &r) { r.curve = kSecp256k1Oid; }), 4},
        {"curve not an OID", with([](EcDer &r) { r.curve = {0x05, 0x00}; }), 21},
        {"ECPrivateKey version 2", with([](EcDer &r) { r.key_version = integer({0x02}); }), 4},
        {"ECPrivateKey version of two bytes", with([](EcDer &r) { r.key_version = integer({0x00, 0x01}); }), 21},
        {"no public key", with([](EcDer &r) { r.with_public = false; }), 21},
        {"compressed point", with([](EcDer &r) { r.bit_string[1] = 0x02; }), 21},
        {"unused bits", with([](EcDer &r) { r.bit_string[0] = 0x01; }), 21},
        {"empty point", with([](EcDer &r) { r.bit_string = {0x00, 0x00}; }), 0},
        {"bit string of one byte", with([](EcDer &r) { r.bit_string = {0x00}; }), 21},
        {"element after the public key", with([](EcDer &r) { r.in_key_after = {0x05, 0x00}; }), 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes der = c.der.encode();
        vesk_pkcs8_key out;
        ASSERT_EQ(parse(der, &out), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(field(out.priv, out.priv_len, der.size()), c.der.priv);
            // Takes off the unused-bits byte and the format byte: 66 bytes give 32 per coordinate,
            // and the empty point's 2 bytes give 0. Accepted cases must have at least those two
            // bytes, or the subtraction would wrap.
            const size_t half = (c.der.bit_string.size() - 2) / 2;
            EXPECT_EQ(out.x_len, half);
            EXPECT_EQ(out.y_len, half);
        }
    }
}

TEST_F(Pkcs8Test, OuterLengthAndArguments) {
    const Bytes der = read_data("rsa1024.p8.der");
    vesk_pkcs8_key out;
    EXPECT_EQ(parse(concat({der, {0x00}}), &out), 1u);  // a byte more than the SEQUENCE
    // The buffer still holds the whole key, so what is refused is the stated length falling one
    // short of the SEQUENCE.
    EXPECT_EQ(parse(der, &out, der.size() - 1), 1u);
    EXPECT_EQ(rsa()->vesk_SW_RSA_pkcs8_parse(nullptr, 10, &out), 16u);
    EXPECT_EQ(rsa()->vesk_SW_RSA_pkcs8_parse(der.data(), static_cast<uint16_t>(der.size()), nullptr), 21u);
    EXPECT_EQ(parse(Bytes{0x31, 0x00}, &out), 21u);  // a SET
    EXPECT_EQ(parse(Bytes{}, &out), 21u);
    // An indefinite outer SEQUENCE states no length to match.
    const Bytes body(der.begin() + 4, der.end());
    // The body starts after the four header bytes, 30 82 and two length bytes. The same form is
    // accepted for the inner RSAPrivateKey.
    EXPECT_EQ(parse(concat({{0x30, 0x80}, body, {0x00, 0x00}}), &out), 1u);
}

// ---- truncation and mutation ----------------------------------------------

TEST_F(Pkcs8Test, EveryTruncatedPrefixIsRefused) {
    for (const char *f : {"rsa1024.p8.der", "rsa4096.p8.der", "ec_p256.p8.der"}) {
        SCOPED_TRACE(f);
        const Bytes der = read_data(f);
        // Bytes before the content: the tag, the first length byte, and two, one or no further
        // length bytes.
        const size_t header = der[1] == 0x82 ? 4 : der[1] == 0x81 ? 3 : 2;
        for (size_t len = 0; len < der.size(); ++len) {
            const Bytes prefix(der.begin(), der.begin() + static_cast<long>(len));
            const uint32_t rc = parse(prefix);
            // Either refusal will do. OuterLengthAndArguments pins 21 for an empty input and 1 for
            // an outer length that does not match.
            EXPECT_TRUE(rc == 1 || rc == 21) << len << ": " << rc;
            // The same prefix with the outer length made to fit it: the cut
            // falls inside an inner element.
            if (len <= header) continue;
            // The two-byte length form is used at every size, so 300 bytes of content are written
            // as 30 82 01 2c. With the outer length now right, a 1 is no longer a valid answer and
            // the inner elements must cause the refusal.
            const Bytes fitted_prefix =
                concat({{0x30, 0x82, static_cast<uint8_t>((len - header) >> 8), static_cast<uint8_t>(len - header)},
                        Bytes(prefix.begin() + static_cast<long>(header), prefix.end())});
            EXPECT_EQ(parse(fitted_prefix), 21u) << len;
        }
    }
}

TEST_F(Pkcs8Test, MutatedBytesNeverReadOutsideTheBuffer) {
    for (const char *f : {"rsa1024.p8.der", "ec_p256.p8.der"}) {
        SCOPED_TRACE(f);
        const Bytes der = read_data(f);
        for (size_t at = 0; at < der.size(); ++at) {
            // Beside two bit flips, the fixed values aim at the reader's special cases: 80 is the
            // indefinite length, 1f starts a high tag number, and 00 and ff are the extremes. A
            // value may equal the byte it replaces, and then the key simply parses.
            for (uint8_t v : {uint8_t(der[at] ^ 0x01), uint8_t(der[at] ^ 0x80), uint8_t(0x00), uint8_t(0x80),
                              uint8_t(0xff), uint8_t(0x1f)}) {
                Bytes m = der;
                m[at] = v;
                vesk_pkcs8_key out;
                const uint32_t rc = parse(m, &out);
                // Which code comes back is left open, since a changed byte may hit a tag, a length
                // or mere key material. Key material can change and still parse, so 0 is allowed.
                ASSERT_TRUE(rc == 0 || rc == 1 || rc == 4 || rc == 21) << at << ": " << rc;
                if (rc != 0) continue;
                // The kind decides which fields may be read, because those of the other kind may
                // never have been written.
                if (out.kind == VESK_PKCS8_KIND_RSA) {
                    // The result is dropped on purpose: field() does the bounds checks and touches
                    // every byte.
                    rsa_fields(out, m.size());
                } else {
                    field(out.priv, out.priv_len, m.size());
                    field(out.x, out.x_len, m.size());
                    field(out.y, out.y_len, m.size());
                }
            }
        }
    }
}

// ---- the DER reader -------------------------------------------------------

class DerReaderTest : public RsaFixture {
protected:
    // The cursor points into b and owns nothing, so b must outlive it and every child read from
    // it.
    RsaDerCursor over(const Bytes &b) { return {b.data(), static_cast<uint16_t>(b.size()), 0}; }
};

TEST_F(DerReaderTest, Lengths) {
    struct Case {
        Bytes bytes;
        uint32_t rc;
        uint16_t len;
        uint8_t indefinite;
        size_t used;
    };
    // The last column is how many bytes the cursor must move. 82 ff ff is an ordinary length of
    // 65535, as the indefinite form has a flag of its own. Forms with three or more length bytes
    // are refused even when the bytes are there.
    const Case cases[] = {
        {{0x00}, 0, 0, 0, 1},         {{0x7f}, 0, 127, 0, 1},       {{0x81, 0x05}, 0, 5, 0, 2},
        {{0x81, 0xc8}, 0, 200, 0, 2}, {{0x82, 0x01, 0x00}, 0, 256, 0, 3}, {{0x82, 0xff, 0xff}, 0, 0xffff, 0, 3},
        {{0x80}, 0, 0, 1, 1},         {{0x83, 0x01, 0x00, 0x00}, 3, 0, 0, 0}, {{0x84}, 3, 0, 0, 0},
        {{0x81}, 3, 0, 0, 0},         {{0x82, 0x01}, 3, 0, 0, 0},   {{}, 3, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        RsaDerCursor cur = over(c.bytes);
        // Neither this value nor the 7 below is expected by any case, so an output left unwritten
        // shows up.
        uint16_t len = 0x1234;
        uint8_t indefinite = 7;
        ASSERT_EQ(p.der_read_length(&cur, &len, &indefinite), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(indefinite, c.indefinite);
        EXPECT_EQ(cur.p, c.bytes.data() + c.used);
    }
}

TEST_F(DerReaderTest, ElementsAndTags) {
    // Six elements in a row: 02 01 05, 04 00, a1 02 05 00, 61 00, 81 00 and 1f 10 00. The reads
    // below depend on each other, as each success moves the parent to the next one.
    const Bytes b = {0x02, 0x01, 0x05, 0x04, 0x00, 0xa1, 0x02, 0x05, 0x00, 0x61, 0x00, 0x81, 0x00, 0x1f, 0x10, 0x00};
    RsaDerCursor parent = over(b), child;
    ASSERT_EQ(p.der_read(&parent, 2, &child), 0u);
    EXPECT_EQ(child.p, b.data() + 2);
    EXPECT_EQ(child.left, 1);
    EXPECT_EQ(child.indefinite, 0);
    EXPECT_EQ(parent.p, b.data() + 3);
    // A mismatch leaves the parent where it was.
    const RsaDerCursor before = parent;
    EXPECT_EQ(p.der_read(&parent, 2, &child), 1u);
    EXPECT_EQ(parent.p, before.p);
    EXPECT_EQ(parent.left, before.left);
    ASSERT_EQ(p.der_read(&parent, 4, &child), 0u);
    EXPECT_EQ(child.left, 0);
    // Context tags compare as the whole byte; universal ones by number.
    EXPECT_EQ(p.der_read(&parent, 1, &child), 1u);
    ASSERT_EQ(p.der_read(&parent, 0xa1, &child), 0u);
    RsaDerCursor inner;
    ASSERT_EQ(p.der_read(&child, 5, &inner), 0u);
    EXPECT_EQ(p.der_close(&parent, &child), 0u);
    // An application tag matches nothing but "any".
    EXPECT_EQ(p.der_read(&parent, 1, &child), 1u);
    EXPECT_EQ(p.der_read(&parent, 0x61, &child), 1u);
    // Tag 0 asks for any element and is used here to step over one that no other request matches.
    ASSERT_EQ(p.der_read(&parent, 0, &child), 0u);
    // A primitive [1] is not the constructed one.
    EXPECT_EQ(p.der_read(&parent, 0xa1, &child), 1u);
    ASSERT_EQ(p.der_read(&parent, 0, &child), 0u);
    // The high tag number form: 1f 10 is universal 16.
    ASSERT_EQ(p.der_read(&parent, 16, &child), 0u);
    EXPECT_EQ(parent.left, 0);
    // 2 means that nothing is left, which a caller can tell from 1, another tag, and 3, a
    // malformed element.
    EXPECT_EQ(p.der_read(&parent, 0, &child), 2u);
    const Bytes one = {0x05};
    RsaDerCursor lone = over(one);
    EXPECT_EQ(p.der_read(&lone, 0, &child), 3u);
    // In turn: a tag number spread over three bytes, one whose continuation bit promises a byte
    // that is missing, and a complete tag with no length after it.
    for (const Bytes &bad : {Bytes{0x1f, 0x81, 0x81, 0x00}, Bytes{0x1f, 0x81}, Bytes{0x1f, 0x81, 0x00}}) {
        RsaDerCursor c = over(bad);
        EXPECT_EQ(p.der_read(&c, 0, &child), 3u) << testing::PrintToString(bad);
    }
    const Bytes two_byte_tag = {0x1f, 0x81, 0x00, 0x00};
    RsaDerCursor c = over(two_byte_tag);
    // Each tag byte after 1f carries seven bits, so 81 00 is 1 * 128 + 0 = 128. The last 00 is the
    // length.
    EXPECT_EQ(p.der_read(&c, 128, &child), 0u);
}

TEST_F(DerReaderTest, ChildrenStayInsideTheirParents) {
    // A child longer than what is left, also by the length 0xffff that once
    // stood for the indefinite form.
    for (const Bytes &b : {Bytes{0x04, 0x03, 0x01, 0x02}, Bytes{0x04, 0x82, 0xff, 0xff, 0x00},
                           Bytes{0x30, 0x82, 0xff, 0xff, 0x02, 0x01, 0x00}}) {
        RsaDerCursor parent = over(b), child;
        EXPECT_EQ(p.der_read(&parent, 0, &child), 3u) << testing::PrintToString(b);
    }
    // A definite child is bounded by its own length inside a longer parent.
    const Bytes b = {0x30, 0x03, 0x02, 0x01, 0x07, 0x02, 0x01, 0x08};
    RsaDerCursor parent = over(b), child, grandchild;
    ASSERT_EQ(p.der_read(&parent, 16, &child), 0u);
    ASSERT_EQ(p.der_read(&child, 2, &grandchild), 0u);
    // The child's three bytes are used up, so it reports its end although another INTEGER follows
    // in the parent.
    EXPECT_EQ(p.der_read(&child, 2, &grandchild), 2u);
    EXPECT_EQ(p.der_close(&parent, &child), 0u);
    // 02 01 08 has not been read, and der_finish accepts a cursor only at its end.
    EXPECT_EQ(p.der_finish(&parent), 3u);
}

TEST_F(DerReaderTest, IndefiniteForm) {
    const Bytes b = {0x30, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00, 0x05, 0x00};
    RsaDerCursor parent = over(b), child, grandchild;
    ASSERT_EQ(p.der_read(&parent, 16, &child), 0u);
    EXPECT_EQ(child.indefinite, 1);
    EXPECT_EQ(child.left, 7);         // the rest of the parent
    EXPECT_EQ(parent.p, b.data() + 2);  // waiting at the content
    ASSERT_EQ(p.der_read(&child, 2, &grandchild), 0u);
    // The parent cannot know beforehand where an indefinite child ends. The child must be read to
    // its end first; der_close then moves the parent there and past the 00 00: 2 + 3 + 2 = 7.
    EXPECT_EQ(p.der_close(&parent, &child), 0u);
    EXPECT_EQ(parent.p, b.data() + 7);
    EXPECT_EQ(parent.left, 2);
    EXPECT_EQ(p.der_read(&parent, 5, &child), 0u);
    EXPECT_EQ(p.der_finish(&parent), 0u);

    // Only for SEQUENCE or any tag.
    const Bytes integer_indefinite = {0x02, 0x80, 0x01, 0x00, 0x00};
    RsaDerCursor c = over(integer_indefinite);
    EXPECT_EQ(p.der_read(&c, 2, &child), 3u);
    c = over(integer_indefinite);
    // The same bytes pass when any tag is asked for, so the rule depends on the request and not
    // only on the element.
    EXPECT_EQ(p.der_read(&c, 0, &child), 0u);
    // No end-of-contents where the child stands: refused.
    const Bytes unterminated = {0x30, 0x80, 0x02, 0x01, 0x07, 0x05, 0x00};
    parent = over(unterminated);
    ASSERT_EQ(p.der_read(&parent, 16, &child), 0u);
    ASSERT_EQ(p.der_read(&child, 2, &grandchild), 0u);
    // The child stands at 05 00 where the closing 00 00 has to be.
    EXPECT_EQ(p.der_close(&parent, &child), 3u);
    // A top-level indefinite cursor ends at exactly 00 00.
    RsaDerCursor top{};
    uint32_t element_len = 0;
    const Bytes outer = {0x30, 0x80, 0x05, 0x00, 0x00, 0x00};
    ASSERT_EQ(p.der_open_sequence(outer.data(), 6, &top, &element_len), 0u);
    EXPECT_EQ(top.indefinite, 1);
    // Too early: the cursor still stands at 05 00. Once that element is read, the same call
    // succeeds.
    EXPECT_EQ(p.der_finish(&top), 3u);
    ASSERT_EQ(p.der_read(&top, 5, &child), 0u);
    EXPECT_EQ(p.der_finish(&top), 0u);
    const Bytes outer_more = {0x30, 0x80, 0x00, 0x00, 0x00};
    ASSERT_EQ(p.der_open_sequence(outer_more.data(), 5, &top, &element_len), 0u);
    // The 00 00 is there, but one more byte follows it.
    EXPECT_EQ(p.der_finish(&top), 3u);
}

TEST_F(DerReaderTest, OpenSequence) {
    RsaDerCursor c{};
    uint32_t element_len = 0;
    const Bytes ok = {0x30, 0x03, 0x02, 0x01, 0x00};
    ASSERT_EQ(p.der_open_sequence(ok.data(), 5, &c, &element_len), 0u);
    // Counts the header too: 2 bytes of tag and length and 3 of content.
    EXPECT_EQ(element_len, 5u);
    EXPECT_EQ(c.left, 3);
    // A stated length past the bytes given: reported, but not read.
    const Bytes long_claim = {0x30, 0x82, 0x01, 0x00, 0x02};
    ASSERT_EQ(p.der_open_sequence(long_claim.data(), 5, &c, &element_len), 0u);
    // 4 header bytes and the 256 stated. What may be read is cut to the bytes really there, 5 - 4
    // = 1.
    EXPECT_EQ(element_len, 260u);
    EXPECT_EQ(c.left, 1);
    const Bytes set = {0x31, 0x00};
    EXPECT_EQ(p.der_open_sequence(set.data(), 2, &c, &element_len), 1u);
    // The first byte is a wrong tag, yet with a length of 0 the answer is 2 and not 1: the length
    // decides before the tag is looked at.
    EXPECT_EQ(p.der_open_sequence(set.data(), 0, &c, &element_len), 2u);
    EXPECT_EQ(p.der_open_sequence(ok.data(), 1, &c, &element_len), 3u);
    EXPECT_EQ(p.der_open_sequence(nullptr, 1, &c, &element_len), 4u);
}

}  // namespace
}  // namespace vesk::test::rsa
