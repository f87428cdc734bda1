/*
 * Translates keys and ECDSA signatures between the forms OpenSSL reads and the raw layouts tessera
 * uses, and lets OpenSSL check certificates and signatures. Private key files go through one
 * reader, PEM first and then DER, and become an import payload or a set of attestation values.
 * Exported keys take the opposite way: they are brought to SubjectPublicKeyInfo DER, the form that
 * the PEM writer and the signature check expect. Nothing is kept between calls, and results are
 * returned as copies. Unusable key material raises `Failure`, while the two yes-or-no checks
 * answer false for a certificate or signature that does not match.
 */
#include "asym_keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "client/km_client.h"
#include "io.h"

namespace vesk::cli {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr size_t kRsaHeader = 64;
// 4 bytes of key size plus three 8-byte {offset, length} entries for d, X and Y: 4 + 3 * 8 = 28.
constexpr size_t kEcHeader = 28;

struct Curve {
    const char *group;  // OpenSSL's name
    uint32_t id, bits;
};
// Looked up by `bits`, so no two entries may share a size.
constexpr Curve kCurves[] = {
    {"secp224r1", 0, 224}, {"prime256v1", 1, 256}, {"secp384r1", 2, 384}, {"secp521r1", 3, 521}};

// Returns null for a size without a curve, and callers have to test for it.
const Curve *curve_of_bits(uint32_t bits) {
    for (const Curve &c : kCurves)
        if (c.bits == bits) return &c;
    return nullptr;
}

// Tries PEM and then takes the whole file as DER, where OpenSSL works out the key type itself. No
// passphrase callback is given, so for an encrypted PEM OpenSSL's default one asks on the
// terminal. The key returned is never null.
Pkey read_private_key(const Bytes &file) {
    Bio bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())), BIO_free);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) {
        // The DER reader moves the pointer it is given, hence a copy of it.
        const unsigned char *p = file.data();
        key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(file.size()));
    }
    if (key == nullptr) throw Failure("no private key that OpenSSL reads (PKCS#8 PEM or DER)");
    return Pkey(key, EVP_PKEY_free);
}

// Gives the number at a fixed width, padded with zeros in front: a value of 5 at width 32 becomes
// 31 zero bytes and 0x05. The layouts need this, since a value with leading zeros would otherwise
// come out short.
Bytes bn_bytes(EVP_PKEY *key, const char *name, size_t width) {
    BIGNUM *bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) throw Failure(std::string("the key has no ") + name);
    Bytes out(width);
    const bool fits = BN_bn2binpad(bn, out.data(), static_cast<int>(width)) >= 0;
    // Cleared as well as freed because `name` may be the private value, and done before the throw
    // so that both paths release it.
    BN_clear_free(bn);
    if (!fits) throw Failure(std::string("the key's ") + name + " is longer than its curve");
    return out;
}

Bytes i2d_of(EVP_PKEY *key) {
    unsigned char *der = nullptr;
    // With a null `der` OpenSSL allocates the buffer, which is why it is copied and then released
    // with `OPENSSL_free`.
    const int n = i2d_PUBKEY(key, &der);
    if (n <= 0) throw Failure("OpenSSL could not write the public key");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// A public key OpenSSL builds from its parameters.
Bytes spki_from_params(const char *type, OSSL_PARAM_BLD *bld) {
    // Takes over `bld` and frees it whether or not the key can be built, so a caller must not
    // touch it afterwards. Big numbers pushed into the builder are only referenced, so they have
    // to live until this conversion is done.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY *key = nullptr;
    const bool ok = params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    // Thrown only after the three frees, which accept null, so a failure at any step of the chain
    // releases the same things.
    if (!ok) throw Failure("the exported key is not a public key OpenSSL accepts");
    Pkey owned(key, EVP_PKEY_free);
    return i2d_of(key);
}

// The curve of an EC key, when tessera has it.
const Curve *curve_of_key(EVP_PKEY *key) {
    // Starts as an empty string, so a key that reports no group name matches no curve and is
    // refused below.
    char group[64] = {0};
    size_t group_len = 0;
    EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_len);
    const Curve *curve = curve_of_bits(static_cast<uint32_t>(EVP_PKEY_get_bits(key)));
    // Size alone is not enough: secp256k1 also has 256 bits and would pass for prime256v1, so the
    // name has to agree too.
    if (curve == nullptr || std::string(group) != curve->group)
        throw Failure(std::string("tessera has no curve ") + group + " (P-224, P-256, P-384 and P-521 only)");
    return curve;
}

// d, X and Y of an EC key, each `width` bytes.
void ec_values(EVP_PKEY *key, size_t width, Bytes *d, Bytes *x, Bytes *y) {
    *d = bn_bytes(key, OSSL_PKEY_PARAM_PRIV_KEY, width);
    *x = bn_bytes(key, OSSL_PKEY_PARAM_EC_PUB_X, width);
    *y = bn_bytes(key, OSSL_PKEY_PARAM_EC_PUB_Y, width);
}

// An RSA number without leading zeros.
Bytes rsa_number(EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) throw Failure(std::string("the RSA key has no ") + name);
    // Sized by the number itself, so the exponent 65537 takes 3 bytes, 01 00 01.
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

// Value `entry` of a layout of {u32 offset, u32 length} entries.
Bytes layout_value(const Bytes &layout, size_t entry_at) {
    // `entry_at` is the byte position of the entry, not its index.
    if (layout.size() < entry_at + 8) throw Failure("the exported key is too short");
    const uint32_t at = km::wire::get32(layout.data() + entry_at), len = km::wire::get32(layout.data() + entry_at + 4);
    // The offset counts from the start of the layout and is checked first, so the subtraction
    // cannot wrap. With 100 bytes, offset 90 and length 20, 20 is more than the 10 left and the
    // key is refused. An empty value is refused as well.
    if (at > layout.size() || len > layout.size() - at || len == 0) throw Failure("the exported key is damaged");
    return Bytes(layout.begin() + at, layout.begin() + at + len);
}

}  // namespace

// The payload's form depends on the algorithm: PKCS#8 DER for RSA, the raw layout for EC.
// `ec_curve` is assigned only for EC.
ImportableKey importable_key(const Bytes &file) {
    Pkey key = read_private_key(file);
    ImportableKey out;
    out.key_size = static_cast<uint32_t>(EVP_PKEY_get_bits(key.get()));
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
        out.algorithm = km::kAlgRsa;
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key.get());
        unsigned char *der = nullptr;
        // A failed conversion leaves `p8` null and `n` 0, so one test covers both steps.
        const int n = p8 != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : 0;
        PKCS8_PRIV_KEY_INFO_free(p8);
        if (n <= 0) throw Failure("OpenSSL could not write the key as PKCS#8");
        out.payload.assign(der, der + n);
        // This buffer held the private key in the clear, so it is wiped on release once the
        // payload has its copy.
        OPENSSL_clear_free(der, static_cast<size_t>(n));
        return out;
    }
    if (!EVP_PKEY_is_a(key.get(), "EC")) throw Failure("only RSA and EC keys can be imported");
    const Curve *curve = curve_of_key(key.get());
    out.algorithm = km::kAlgEc;
    out.ec_curve = curve->id;
    const size_t width = ec_value_bytes(out.key_size);
    Bytes d, x, y;
    ec_values(key.get(), width, &d, &x, &y);
    // tessera's raw layout: the size, {offset, length} of d, X and Y, then
    // the values.
    out.payload.assign(kEcHeader, 0);
    km::wire::put32(out.payload, 0, out.key_size);
    // For P-256 the width is 32, so d starts at 28, X at 60 and Y at 92, and the payload is 124
    // bytes. The values must be appended in this same order.
    for (uint32_t i = 0; i < 3; ++i) {
        km::wire::put32(out.payload, 4 + 8 * i, static_cast<uint32_t>(kEcHeader + i * width));
        km::wire::put32(out.payload, 8 + 8 * i, static_cast<uint32_t>(width));
    }
    for (const Bytes *v : {&d, &x, &y})
        out.payload.insert(out.payload.end(), v->begin(), v->end());
    // Clears only the working copy of d; the payload still carries the private value for the
    // caller.
    wipe(d);
    return out;
}

// The order in `values` depends on the algorithm: n, e, d for RSA, but d, X, Y for EC.
AttestationKeyValues attestation_key_values(const Bytes &file) {
    Pkey key = read_private_key(file);
    AttestationKeyValues out;
    out.bits = static_cast<uint32_t>(EVP_PKEY_get_bits(key.get()));
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
        out.algorithm = km::kAlgRsa;
        out.values[0] = rsa_number(key.get(), OSSL_PKEY_PARAM_RSA_N);
        out.values[1] = rsa_number(key.get(), OSSL_PKEY_PARAM_RSA_E);
        out.values[2] = rsa_number(key.get(), OSSL_PKEY_PARAM_RSA_D);
        return out;
    }
    if (!EVP_PKEY_is_a(key.get(), "EC")) throw Failure("an attestation key is an RSA or an EC key");
    // Called only for its exception when tessera lacks the curve; the result is not needed.
    curve_of_key(key.get());
    // P-384 values take 48 bytes, while those of P-521 take 66 and exceed the 64.
    if (out.bits > 384) throw Failure("an EC attestation key is on P-224, P-256 or P-384 (its values must fit 64 bytes)");
    out.algorithm = km::kAlgEc;
    ec_values(key.get(), ec_value_bytes(out.bits), &out.values[0], &out.values[1], &out.values[2]);
    return out;
}

// A certificate that does not parse gives false, but a key file that does not parse throws.
bool certificate_holds_key(const Bytes &certificate, const Bytes &key_file) {
    Pkey key = read_private_key(key_file);
    const unsigned char *p = certificate.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    const bool holds = cert != nullptr && X509_check_private_key(cert, key.get()) == 1;
    X509_free(cert);
    return holds;
}

// Accepts both export forms: a SubjectPublicKeyInfo is returned unchanged, anything else is read
// as the raw layout that `algorithm` and `key_size` describe.
Bytes public_key_der(uint32_t algorithm, uint32_t key_size, const Bytes &exported) {
    {
        const unsigned char *p = exported.data();
        EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, static_cast<long>(exported.size()));
        if (key != nullptr) {
            Pkey owned(key, EVP_PKEY_free);
            // The parser leaves `p` behind what it read. Unless that is the very end, the bytes
            // are not purely a SubjectPublicKeyInfo and are tried as a layout.
            if (p == exported.data() + exported.size()) return exported;
        }
    }
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    if (algorithm == km::kAlgRsa) {
        if (exported.size() < kRsaHeader) throw Failure("the exported key is too short");
        // The entries for n and e stand at bytes 0 and 8, with no key size in front as in the EC
        // layout.
        const Bytes n = layout_value(exported, 0), e = layout_value(exported, 8);
        BIGNUM *bn_n = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
        BIGNUM *bn_e = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
        Bytes out = spki_from_params("RSA", bld);
        BN_free(bn_n);
        BN_free(bn_e);
        return out;
    }
    const Curve *curve = curve_of_bits(key_size);
    if (algorithm != km::kAlgEc || curve == nullptr) {
        OSSL_PARAM_BLD_free(bld);
        throw Failure("the exported key is neither RSA nor EC");
    }
    if (exported.size() < kEcHeader) {
        OSSL_PARAM_BLD_free(bld);
        throw Failure("the exported key is too short");
    }
    // 0x04 marks an uncompressed point, followed by X and Y: 65 bytes for P-256. Their entries
    // stand at 12 and 20, because the size takes bytes 0 to 3 and the entry for d comes before
    // them.
    Bytes point = {0x04};
    const Bytes x = layout_value(exported, 12), y = layout_value(exported, 20);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    // Length 0 makes OpenSSL measure the string itself.
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve->group, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    return spki_from_params("EC", bld);
}

std::string public_key_pem(const Bytes &spki) {
    const unsigned char *p = spki.data();
    Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
    if (!key) throw Failure("not a SubjectPublicKeyInfo");
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) throw Failure("OpenSSL could not write the PEM text");
    char *text = nullptr;
    // The text belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO goes away.
    const long n = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<size_t>(n));
}

// `padding` counts only for RSA. An EC signature has to be DER here, so r || s goes through
// `ecdsa_der` first. An unreadable key or a digest outside the list gives false, not an exception.
bool openssl_verifies(const Bytes &spki, uint32_t padding, uint32_t digest, const Bytes &message,
                      const Bytes &signature) {
    const unsigned char *p = spki.data();
    Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
    const EVP_MD *md = digest == km::kDigestSha1     ? EVP_sha1()
                       : digest == km::kDigestSha224 ? EVP_sha224()
                       : digest == km::kDigestSha256 ? EVP_sha256()
                       : digest == km::kDigestSha384 ? EVP_sha384()
                       : digest == km::kDigestSha512 ? EVP_sha512()
                                                     : nullptr;
    if (!key || md == nullptr) return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key.get()) == 1;
    if (ok && EVP_PKEY_is_a(key.get(), "RSA")) {
        // PSS must have a salt as long as the digest, 32 bytes for SHA-256. Any padding other than
        // PSS and PKCS#1 signing ends as false.
        if (padding == km::kPadRsaPss)
            ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
        else
            ok = padding == km::kPadPkcs1Sign && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
    }
    ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

void wipe(Bytes &b) {
    // `OPENSSL_cleanse` is used because a plain fill of memory that is not read again may be
    // optimised away. The size of `b` stays the same.
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

// Rounds up to whole bytes: 256 bits give 32, and 521 give 528 / 8 = 66.
size_t ec_value_bytes(uint32_t key_size) { return (key_size + 7) / 8; }

// Expects r and s at equal width, one after the other; the DER form drops their zero padding.
Bytes ecdsa_der(const Bytes &rs) {
    ECDSA_SIG *sig = ECDSA_SIG_new();
    const int half = static_cast<int>(rs.size() / 2);
    // `ECDSA_SIG_set0` takes over both numbers, so freeing `sig` frees them as well.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), half, nullptr), BN_bin2bn(rs.data() + half, half, nullptr));
    unsigned char *der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (n <= 0) throw Failure("OpenSSL could not write the signature");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// The reverse of `ecdsa_der`: `width` is the curve's value size and brings back the padding that
// DER leaves out.
Bytes ecdsa_raw(const Bytes &der, size_t width) {
    const unsigned char *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    // Bytes left over after the DER structure are refused too, not ignored.
    if (sig == nullptr || p != der.data() + der.size()) {
        ECDSA_SIG_free(sig);
        throw Failure("the signature is no DER ECDSA signature (--raw reads r || s)");
    }
    Bytes out(2 * width);
    const bool fits = BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), static_cast<int>(width)) >= 0 &&
                      BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + width, static_cast<int>(width)) >= 0;
    ECDSA_SIG_free(sig);
    if (!fits) throw Failure("the signature's values are longer than the key's curve");
    return out;
}

// Puts two {offset, length} entries in front of r || s. For 64 bytes they are {16, 32} and {48,
// 32}, and the result is 80 bytes long.
Bytes ecdsa_verify_form(const Bytes &rs) {
    const uint32_t half = static_cast<uint32_t>(rs.size() / 2);
    Bytes out(16, 0);
    km::wire::put32(out, 0, 16);
    km::wire::put32(out, 4, half);
    km::wire::put32(out, 8, 16 + half);
    km::wire::put32(out, 12, half);
    out.insert(out.end(), rs.begin(), rs.end());
    return out;
}

}  // namespace vesk::cli
