/*
 * ECIES on the NIST prime curves: an ephemeral key pair, ECDH with the
 * recipient's key, a KDF giving an AES-CBC key, its IV and an HMAC key,
 * and one self-describing output block (no point-format byte):
 *
 *   0            W          2W     2W+4     2W+4+Lb  2W+8+Lb    2W+8+Lb+Lc
 *   +------------+----------+------+--------+--------+----------+-----+
 *   | E.x (W)    | E.y (W)  | Lb   | label  | Lc     | AES-CBC  | tag |
 *   +------------+----------+------+--------+--------+----------+-----+
 *                            u32 BE          u32 BE   PKCS#7     HMAC over
 *                                                     padded     2W .. tag
 *
 * Decryption validates the whole frame against the input length (in 64-bit
 * sums) before it reads any field beyond the length it checked, checks the
 * tag in constant time before decrypting, and hands the label back as a
 * pointer into the input only once the frame is sound. The ephemeral
 * scalar, the shared x, the derived keys, the IV and the computed tag are
 * wiped on every path.
 */
#include "sym/cipher_iface.h"
#include "ec/ecc_iface.h"
#include "ec/ecc_ostra.h"
#include "ec/ecies.h"
#include "hash/hash_core.h"
#include "core/sw_support.h"

namespace {

// Encrypts and decrypts ECIES messages over one of four built-in curves. Init loads the curve
// chosen by the descriptor and stores the descriptor in the context; the combined entry point
// needs both, turns the descriptor into sizes and algorithm ids, and dispatches on the operation.
// Both directions then share the same steps: agree derives the key material from an ECDH result,
// mac covers the frame after the ephemeral point, and run_cbc handles the data. Encryption runs
// the cipher before the MAC, decryption the MAC before the cipher. Secrets live in one structure
// that is zeroed as a whole.
struct builtin_curve {
    const char *p, *a, *b, *gx, *gy, *n;
};

// FIPS 186-4, D.1.2.
const builtin_curve kCurves[4] = {
    {"ffffffffffffffffffffffffffffffff000000000000000000000001",
     "fffffffffffffffffffffffffffffffefffffffffffffffffffffffe",
     "b4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4",
     "b70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21",
     "bd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34",
     "ffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d"},
    {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc",
     "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"},
    {"fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000fffffffc",
     "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
     "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
     "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f",
     "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973"},
    {"01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffc",
     "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109"
     "e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00",
     "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3d"
     "baa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66",
     "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e66"
     "2c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650",
     "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409"},
};

// Room for the longest derivation: a 32-byte AES key, the IV, and an HMAC key as long as the
// largest digest. A longer key size or tag size must raise this too, since agree passes the
// requested length without comparing it to the buffer.
constexpr uint32_t kMaxMaterial = 32 + ECIES_IV_SIZE + BASALT_HASH_MAX_DIGEST;
// The largest prime in the table has 132 hex digits, which is 66 bytes.
constexpr uint32_t kMaxCoord = 66;

// Sizes of one descriptor, and the derived key material.
struct ecies_params {
    // W is the byte width of one coordinate and K the AES key length. T serves twice, as the tag
    // length in the frame and as the HMAC key length.
    uint32_t W, T, K, hash, alg, kdf;
};

struct ecies_secrets {
    uint8_t z[kMaxCoord];
    uint8_t material[kMaxMaterial]; /* AES key || IV || HMAC key */
    uint8_t tag[BASALT_HASH_MAX_DIGEST];
    // Holds the last plaintext bytes with their padding, which is why it sits among the secrets
    // and is wiped with them.
    uint8_t block[16];
    // The ephemeral private key when encrypting, a copy of the recipient's key when decrypting.
    uint32_t scalar[OSTRA_LIMBS];
    uint32_t shared[OSTRA_LIMBS];
};

ecies_params params_of(const vesk_ecies_desc *d) {
    return {ecies_coord_size(d), ecies_tag_size(d), ecies_key_size(d),
            ecies_mac_hash(d),   ecies_cipher_alg(d), d->kdf};
}

void wipe_secrets(ecies_secrets *s) { vesk_SW_memset(s, 0, sizeof *s); }

// Z = x of d Q as W bytes, and the key material from it.
uint32_t agree(const vesk_ecc_ctx *ctx, const ecies_params &p, const uint32_t *d, const vesk_ecc_point *q,
               ecies_secrets *s) {
    // The shared x is written at the full width W, leading zeros included, because the KDF hashes
    // bytes: a shortened value would give the two sides different keys.
    if (ostra_ecdh(s->shared, d, q, ctx, OSTRA_IMPORT_XY) != 0 ||
        ostra_to_bytes(s->z, p.W, s->shared, static_cast<uint32_t>(ctx->p_mod.limbs)) != 0)
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    // The parts are packed without gaps, so the IV starts at K and the HMAC key at K +
    // ECIES_IV_SIZE. With K = 16 the IV begins at byte 16, not at 32. mac and run_cbc rely on
    // these same offsets.
    return ecies_kdf(p.kdf, s->z, p.W, s->material, p.K + ECIES_IV_SIZE + p.T);
}

uint32_t mac(const ecies_params &p, const ecies_secrets *s, const uint8_t *data, uint32_t len, uint8_t *tag) {
    vesk_iovec in{const_cast<uint8_t *>(data), len};
    // The capacity is stated as the largest digest whatever the hash, so tag must point to a
    // buffer of that size. Both callers pass the one in ecies_secrets and then use its first T
    // bytes.
    vesk_iovec dst{tag, BASALT_HASH_MAX_DIGEST};
    vesk_SW_iovec_list list{&dst, 1};
    return vesk_SW_Hmac(s->material + p.K + ECIES_IV_SIZE, p.T, &in, 1, &list, p.hash);
}

// One AES-CBC pass through the cipher interface: `parts` input pieces,
// each written to its place; the produced length must be the total.
struct cbc_piece {
    const uint8_t *in;
    uint8_t *out;
    uint32_t len;
};

// Feeds the pieces through one cipher context, so the CBC chain runs on from one piece to the next
// and the IV is set once. Each setup step runs only if the one before it succeeded. Pieces should
// be whole blocks, as both callers arrange, because padding is added and removed outside this
// function.
uint32_t run_cbc(const ecies_params &p, const ecies_secrets *s, uint32_t direction, const cbc_piece *pieces,
                 uint32_t count, uint32_t expected) {
    vesk_SW_cipher_ctx *cipher = nullptr;
    const uint32_t mode = SW_CIPHER_MODE_CBC;
    uint32_t rc = vesk_SW_Cipher_Init(&cipher, p.alg);
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Cipher_SetParam(cipher, SW_CIPHER_PARAM_DIRECTION, &direction, 4);
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Cipher_SetParam(cipher, SW_CIPHER_PARAM_KEY, s->material, p.K);
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Cipher_SetParam(cipher, SW_CIPHER_PARAM_MODE, &mode, 4);
    if (rc == SW_CRYPTO_SUCCESS)
        rc = vesk_SW_Cipher_SetParam(cipher, SW_CIPHER_PARAM_IV, s->material + p.K, ECIES_IV_SIZE);
    uint64_t produced = 0;
    for (uint32_t i = 0; rc == SW_CRYPTO_SUCCESS && i < count; ++i) {
        // A plaintext under 16 bytes has no whole blocks, so its first piece is empty and is
        // skipped here.
        if (pieces[i].len == 0) continue;
        vesk_iovec in{const_cast<uint8_t *>(pieces[i].in), pieces[i].len};
        vesk_iovec dst{pieces[i].out, pieces[i].len};
        vesk_SW_iovec_list list{&dst, 1};
        rc = vesk_SW_CipherData(cipher, &in, 1, &list);
        // The length is read back after the call and summed in 64 bits; a total other than the
        // expected one fails the pass even when each call reported success.
        produced += dst.len;
    }
    // Runs after failed setup or data calls too, so a created context is released before any
    // return.
    if (cipher != nullptr) vesk_SW_Cipher_DeInit(&cipher, p.alg);
    if (rc != SW_CRYPTO_SUCCESS) return SW_CRYPTO_FAILURE;
    return produced == expected ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_OPERATION_FAILED;
}

// Builds the frame directly in out. E and the label are written there before the plaintext is
// read, so in must not overlap those areas. On success *cap becomes the frame length; once writing
// has begun, a failure zeroes the frame and leaves *cap as it was.
uint32_t encrypt(const vesk_ecc_ctx *ctx, const ecies_params &p, const vesk_ecc_point *q, const uint8_t *in,
                 uint32_t lp, const uint8_t *label, uint32_t lb, uint8_t *out, uint32_t *cap) {
    if (q == nullptr || in == nullptr || out == nullptr || cap == nullptr || lp == 0 || lp > ECIES_MAX_LENGTH ||
        lb > ECIES_MAX_LENGTH || (label == nullptr && lb != 0))
        return SW_CRYPTO_ERR_INVALID_ARG;
    // The imported copy is not used further; the import serves to reject an unusable recipient key
    // before anything is written. Infinity is tested on the flags as well.
    ostra_point check;
    const int32_t valid = ostra_point_import(&check, q, ctx, OSTRA_IMPORT_XY);
    if (valid != 0 || (q->flags & VESK_ECC_POINT_INFINITY)) return SW_CRYPTO_ERR_INVALID_ARG;

    // Padding adds 1 to 16 bytes, never none: 20 bytes become 32, and 16 bytes also become 32.
    // Decryption depends on there being at least one padding byte.
    const uint32_t lc = lp + (16 - lp % 16);
    // The leading 2ull makes the whole sum 64-bit, so an oversized frame is caught by the next
    // test instead of wrapping. With W = 32, T = 32, a 5-byte label and 20 bytes of plaintext it
    // is 64 + 8 + 5 + 32 + 32 = 141.
    const uint64_t total = 2ull * p.W + 8 + lb + lc + p.T;
    if (total > 0xffffffffu) return SW_CRYPTO_ERR_INVALID_ARG;
    // Doubles as the size query: the needed length goes into *cap and nothing is written to out.
    // The other arguments, out included, must already be valid.
    if (*cap < total) {
        *cap = static_cast<uint32_t>(total);
        return SW_CRYPTO_ERR_BUFFER_TOO_SMALL;
    }
    // For the 141-byte example, body is 64, the ciphertext starts at 77 and the tag at 109.
    const uint32_t W = p.W, body = 2 * W, ct_at = body + 8 + lb, tag_at = ct_at + lc;
    vsup_store_be32(out + body, lb);
    if (lb != 0) vesk_SW_memcpy(out + body + 4, label, lb);
    vsup_store_be32(out + body + 4 + lb, lc);

    ecies_secrets s;
    vesk_SW_memset(&s, 0, sizeof s);
    vesk_ecc_point e;
    uint32_t rc = SW_CRYPTO_SUCCESS;
    const uint32_t L = static_cast<uint32_t>(ctx->p_mod.limbs);
    // The coordinates are padded to W bytes each, since the decrypting side finds them by position
    // alone.
    if (ostra_keypair(s.scalar, &e, ctx) != 0 || ostra_to_bytes(out, W, e.x.limbs, L) != 0 ||
        ostra_to_bytes(out + W, W, e.y.limbs, L) != 0)
        rc = SW_CRYPTO_ERR_OPERATION_FAILED;
    if (rc == SW_CRYPTO_SUCCESS) rc = agree(ctx, p, s.scalar, q, &s);
    if (rc == SW_CRYPTO_SUCCESS) {
        // Splits the input so that the caller's buffer is never written for padding. With 20
        // bytes, 16 go straight from in, and the block takes the other 4 plus twelve bytes of
        // value 12. With 16 bytes, rest is 0 and the block is sixteen bytes of value 16.
        const uint32_t whole = lp - lp % 16, rest = lp % 16;
        vesk_SW_memcpy(s.block, in + whole, rest);
        vesk_SW_memset(s.block + rest, 16 - rest, 16 - rest);  // PKCS#7
        const cbc_piece pieces[2] = {{in, out + ct_at, whole}, {s.block, out + ct_at + whole, 16}};
        rc = run_cbc(p, &s, SW_CIPHER_DIR_ENCRYPT, pieces, 2, lc);
    }
    if (rc == SW_CRYPTO_SUCCESS &&
        mac(p, &s, out + body, 8 + lb + lc, s.tag) != SW_CRYPTO_SUCCESS)
        rc = SW_CRYPTO_ERR_OPERATION_FAILED;
    if (rc == SW_CRYPTO_SUCCESS) {
        vesk_SW_memcpy(out + tag_at, s.tag, p.T);
        *cap = static_cast<uint32_t>(total);
    } else {
        // Takes back the whole frame, including the header and label written earlier, so a failed
        // call leaves no usable fragment.
        vesk_SW_memset(out, 0, static_cast<uint32_t>(total));
    }
    wipe_secrets(&s);
    vesk_SW_memset(&e, 0, sizeof e);
    return rc;
}

uint32_t decrypt(const vesk_ecc_ctx *ctx, const ecies_params &p, const vesk_ecc_bigval *d, const uint8_t *in,
                 uint32_t n, const uint8_t **label, uint32_t *label_len, uint8_t *out, uint32_t *cap) {
    const uint32_t W = p.W, body = 2 * W;
    // At least T bytes must follow the point, which covers the 4-byte label length read next as
    // long as T is 4 or more.
    if (d == nullptr || in == nullptr || out == nullptr || cap == nullptr || n < body + p.T)
        return SW_CRYPTO_ERR_INVALID_ARG;
    // Each length is read only once the bytes it sits in are known to be
    // there; the sums run in 64 bits.
    const uint32_t lb = vsup_load_be32(in + body);
    if (lb > ECIES_MAX_LENGTH) return SW_CRYPTO_ERR_INVALID_ARG;
    // The 8 includes the ciphertext length field, so passing this test also makes the read on the
    // next line stay inside the input.
    if (static_cast<uint64_t>(body) + 8 + lb > n) return SW_CRYPTO_ERR_MALFORMED;
    const uint32_t lc = vsup_load_be32(in + body + 4 + lb);
    if (lc > ECIES_MAX_LENGTH || static_cast<uint64_t>(body) + 8 + lb + lc + p.T > n)
        return SW_CRYPTO_ERR_MALFORMED;
    // Points into the caller's input, so the label lives only as long as that buffer. It is set
    // ahead of the capacity test, so a call that only asks for the size gets the label as well.
    if (label != nullptr) *label = in + body + 4;
    if (label_len != nullptr) *label_len = lb;
    // Room for the padded length is required, because the padding is decrypted into out before it
    // is removed: 20 bytes of plaintext need 32 here, although *cap ends as 20. Note that the code
    // differs from the one encrypt returns for a short buffer.
    if (*cap < lc) {
        *cap = lc;
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    const uint32_t ct_at = body + 8 + lb, tag_at = ct_at + lc;

    vesk_ecc_point e;
    vesk_SW_memset(&e, 0, sizeof e);
    ostra_point check;
    // The ephemeral point comes from the message, so it is imported as a check before the private
    // key is used with it. The bytes are taken from the two fixed W-byte positions.
    if (ostra_from_bytes(e.x.limbs, in, OSTRA_LIMBS, W) != 0 || ostra_from_bytes(e.y.limbs, in + W, OSTRA_LIMBS, W) != 0 ||
        ostra_point_import(&check, &e, ctx, OSTRA_IMPORT_XY) != 0)
        return SW_CRYPTO_ERR_INVALID_ARG;

    ecies_secrets s;
    vesk_SW_memset(&s, 0, sizeof s);
    ostra_copy(s.scalar, d->limbs, OSTRA_LIMBS);
    uint32_t rc = agree(ctx, p, s.scalar, &e, &s);
    if (rc == SW_CRYPTO_SUCCESS) {
        // A failed HMAC computation and a wrong tag give the same code. In both cases out has not
        // been written yet.
        if (mac(p, &s, in + body, 8 + lb + lc, s.tag) != SW_CRYPTO_SUCCESS ||
            vesk_SW_memcmp(s.tag, in + tag_at, p.T) != 0)
            rc = SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    // A ciphertext that is not whole blocks is reported only after the tag matched, so a message
    // changed on the way fails as a bad tag first.
    if (rc == SW_CRYPTO_SUCCESS && lc % 16 != 0) rc = SW_CRYPTO_ERR_INVALID_ARG;
    if (rc == SW_CRYPTO_SUCCESS) {
        const cbc_piece piece = {in + ct_at, out, lc};
        // Folds the length mismatch code of run_cbc into SW_CRYPTO_FAILURE, the same code that bad
        // padding gets below.
        rc = run_cbc(p, &s, SW_CIPHER_DIR_DECRYPT, &piece, 1, lc) == SW_CRYPTO_SUCCESS ? SW_CRYPTO_SUCCESS
                                                                                    : SW_CRYPTO_FAILURE;
        if (rc == SW_CRYPTO_SUCCESS) {
            // PKCS#7: the last byte says how many bytes of that value end
            // the message. Checked in full, whatever the first mismatch.
            const uint32_t pad = lc != 0 ? out[lc - 1] : 0;
            uint32_t bad = static_cast<uint32_t>(pad == 0 || pad > 16 || pad > lc);
            // With lc = 32 and a last byte of 12, out[31] down to out[20] must all be 12, and the
            // message length becomes 20. The loop still visits 16 positions, with those past the
            // padding adding nothing to bad.
            for (uint32_t i = 0; i < 16 && i < lc; ++i) bad |= static_cast<uint32_t>(i < pad && out[lc - 1 - i] != pad);
            if (bad) rc = SW_CRYPTO_FAILURE;
            else *cap = lc - pad;
        }
        // Removes decrypted bytes when the cipher or the padding check failed, so plaintext stays
        // in out only with a success code.
        if (rc != SW_CRYPTO_SUCCESS) vesk_SW_memset(out, 0, lc);
    }
    wipe_secrets(&s);
    return rc;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_ECIES_init(vesk_ecc_ctx *ctx, const vesk_ecies_desc *desc) {
    if (ctx == nullptr || desc == nullptr || !ecies_desc_valid(desc)) return SW_CRYPTO_ERR_INVALID_ARG;
    // The descriptor check must come first, because the curve number indexes a table of four; the
    // order of kCurves has to follow the descriptor's numbering.
    const builtin_curve &c = kCurves[desc->curve];
    if (vesk_SW_GENERIC_ECC_init(ctx, c.p, c.a, c.b, c.gx, c.gy, c.n, 1) != SW_CRYPTO_SUCCESS)
        return SW_CRYPTO_FAILURE;
    // The descriptor is copied, so the caller's may go away after this call. It is stored only
    // once the curve has loaded.
    ctx->ecies = *desc;
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_ECIES_encrypt_decrypt(vesk_ecc_ctx *ctx, void **key, uint32_t op, const uint8_t *in, uint32_t in_len,
                                       const uint8_t **label, uint32_t *label_len, uint8_t *out, uint32_t *out_len) {
    if (ctx == nullptr || key == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    if (op != VESK_ECIES_OP_ENCRYPT && op != VESK_ECIES_OP_DECRYPT) return SW_CRYPTO_ERR_BUFFER_TOO_SMALL;
    if (!ecies_desc_valid(&ctx->ecies) || !ostra_curve_ready(ctx)) return SW_CRYPTO_ERR_INVALID_ARG;
    // Sizes are worked out afresh from the stored descriptor on each call, so no separate copy has
    // to be kept in step with it.
    const ecies_params p = params_of(&ctx->ecies);
    if (op == VESK_ECIES_OP_ENCRYPT) {
        // The label arguments change direction with the operation: encryption reads through them,
        // decryption writes through them. Either may be null, but a non-zero length without a
        // label is refused by encrypt.
        const uint8_t *lab = label != nullptr ? *label : nullptr;
        const uint32_t lb = label_len != nullptr ? *label_len : 0;
        // What *key points to depends on op: the recipient's public point here, the private value
        // for decryption. A null *key is refused inside the two functions.
        return encrypt(ctx, p, static_cast<const vesk_ecc_point *>(*key), in, in_len, lab, lb, out, out_len);
    }
    return decrypt(ctx, p, static_cast<const vesk_ecc_bigval *>(*key), in, in_len, label, label_len, out, out_len);
}

}  // extern "C"
