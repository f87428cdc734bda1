// The EC entry's key handling (km_alg_ec.h): generation, import of the raw
// material layout, public-key export, the protection of d, the certificate
// records and the ECDSA signature of to-be-signed certificates.
//
// Every private scalar and curve context is wiped on every path. An
// imported key is accepted only as a key: d in [1, n - 1] whose public
// point is the X and Y given, stored in the layout generation writes.
#include "km_alg_ec.h"
#include "km_alg_table.h"
#include "km_attest_key.h"
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_crypto_pk.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_x509.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// The certificate records below carry these OIDs as a pointer and a length, not as a copy, so the
// arrays must outlive the call that fills a record. At namespace scope they do.
constexpr uint8_t kEcPublicKeyOid[7] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kEcdsaWithSha256Oid[8] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr uint32_t kSha256Bytes = 32;
// The curve size (4 bytes) and the entry of d (8 bytes) come before the entries of X and Y, which
// gives 4 + 8 = 12.
constexpr uint32_t kRawEntriesAt = 12;  // the X and Y entries of the raw export

// The 28-byte header of material on `curve` with D-byte values.
void write_header(uint8_t *material, const km_ecc_curve_t *curve) {
    // After the curve size come three {offset, length} entries in the order d, X, Y, with offsets
    // counted from the start of the material. On a 256-bit curve length is 32, so the header reads
    // 256, {28, 32}, {60, 32}, {92, 32}.
    const uint32_t length = km_ecc_curve_bytes(curve);
    km_put_u32le(material, curve->bits);
    for (uint32_t i = 0; i < 3; ++i) {
        km_put_u32le(material + 4 + 8 * i, KM_EC_HEADER_SIZE + i * length);
        km_put_u32le(material + 8 + 8 * i, length);
    }
}

// New material holding the header and d || X || Y, replacing the key's.
int32_t store_material(km_key_context_t *key, const km_ecc_curve_t *curve, const uint8_t *d, const uint8_t *x,
                       const uint8_t *y) {
    const uint32_t length = km_ecc_curve_bytes(curve);
    // With 32-byte values this is 28 + 3 * 32 = 124 bytes.
    const uint32_t size = KM_EC_HEADER_SIZE + 3 * length;
    uint8_t *material = static_cast<uint8_t *>(km_zalloc(size));
    if (material == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    write_header(material, curve);
    const uint8_t *values[3] = {d, x, y};
    for (uint32_t i = 0; i < 3; ++i)
        memcpy_bounded(material + KM_EC_HEADER_SIZE + i * length, length, values[i], length);
    // The old material goes only once the new one is complete. A failed allocation therefore
    // leaves the key as it was, and d, x and y could even point into the old buffer, as they are
    // not read after this line.
    km_key_material_release(key);
    key->keyMaterial = material;
    key->key_material_size = size;
    return KM_ERROR_OK;
}

// d, Q = d G: the generated pair written into new material.
int32_t serialize_key(km_key_context_t *key, const km_ecc_curve_t *curve, const vesk_ecc_bigval *d,
                      const vesk_ecc_point *pub, vesk_ecc_ctx *ctx) {
    const uint32_t length = km_ecc_curve_bytes(curve);
    // The scratch buffer takes d, X and Y side by side in the fixed-width form that store_material
    // copies. It holds d in clear, which is why it is wiped before it is freed.
    uint8_t *values = static_cast<uint8_t *>(km_zalloc(3 * length));
    if (values == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    // Each conversion runs only if the one before gave 0, so store_material sees a complete set of
    // values or is not called, and a failure leaves the key's present material in place.
    int32_t ret = km_ecc_bigval_to_binary(values, length, d, ctx, KM_EC_VALUE_PRIVATE);
    if (ret == 0) ret = km_ecc_bigval_to_binary(values + length, length, &pub->x, ctx, KM_EC_VALUE_X);
    if (ret == 0) ret = km_ecc_bigval_to_binary(values + 2 * length, length, &pub->y, ctx, KM_EC_VALUE_Y);
    if (ret != 0)
        vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_SW_GENERIC_ECC_bigval_to_binary failed keysize:%u", "ecc_generate",
                        (unsigned)curve->bits);
    else
        ret = store_material(key, curve, values, values + length, values + 2 * length);
    vsup_wipe_free(values, 3 * length, km_free);
    return ret;
}

// d in [1, n - 1] with d G = (X, Y).
int32_t check_key_pair(const km_ec_material_t *view) {
    vesk_ecc_ctx *ctx = nullptr;
    int32_t ret = km_ecc_context_load(view->curve, &ctx);
    // Lack of memory keeps its own code and any other load failure becomes a hardware error. No
    // secret has been copied yet, so this early return skips no wiping.
    if (ret != 0) return ret == KM_ERROR_MEMORY_ALLOCATION_FAILED ? ret : KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    vesk_ecc_bigval d;
    vesk_ecc_point derived;
    mem_fill(&d, 0, sizeof d);
    mem_fill(&derived, 0, sizeof derived);
    // Room for the derived X followed by the derived Y, 64 bytes on a 256-bit curve.
    uint8_t *coordinates = static_cast<uint8_t *>(km_zalloc(2 * view->length));
    ret = coordinates != nullptr ? KM_ERROR_OK : KM_ERROR_MEMORY_ALLOCATION_FAILED;
    // The chain stops at the first failure, since each step needs the one before: load d, compute
    // d G, write both coordinates, compare them. Writing them at the key's own width makes a plain
    // byte comparison valid even when a coordinate has leading zeros. A library failure in the
    // chain is reported as a bad key too, while a failed allocation skips the chain and keeps its
    // code.
    if (ret == KM_ERROR_OK &&
        (km_ecc_binary_to_bigval(&d, view->d, view->length, ctx, KM_EC_VALUE_PRIVATE) != 0 ||
         km_ecc_pubkey_from_privkey(&d, &derived, ctx) != 0 ||
         km_ecc_bigval_to_binary(coordinates, view->length, &derived.x, ctx, KM_EC_VALUE_X) != 0 ||
         km_ecc_bigval_to_binary(coordinates + view->length, view->length, &derived.y, ctx, KM_EC_VALUE_Y) != 0 ||
         ct_memcmp(coordinates, view->x, view->length) != 0 ||
         ct_memcmp(coordinates + view->length, view->y, view->length) != 0)) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: the private key does not give the public point", "ecc_import");
        ret = KM_ERROR_INVALID_KEY_BLOB;
    }
    if (coordinates != nullptr) km_free(coordinates);
    // Reached on success and on failure alike, so no copy of d stays on the stack.
    mem_fill(&d, 0, sizeof d);
    mem_fill(&derived, 0, sizeof derived);
    km_ecc_context_release(ctx);
    return ret;
}

// The view points into the operation's key material instead of copying it, so it must not be used
// once that material is replaced. Every parse failure becomes INVALID_KEY_BLOB, because here the
// input is a stored key and not a caller's argument.
int32_t stored_view(const km_operation_t *op, km_ec_material_t *view) {
    if (km_ec_material_view(op->keyblob.keyMaterial, op->keyblob.key_material_size, view) != KM_ERROR_OK)
        return KM_ERROR_INVALID_KEY_BLOB;
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t ecc_generate(km_operation_t *operation) {
    const km_ecc_curve_t *curve = nullptr;
    // The size check also yields the curve that all later steps work on; until it succeeds, curve
    // is null.
    int32_t ret = km_is_key_size_valid(operation, &curve);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    vesk_ecc_ctx *ctx = nullptr;
    vesk_ecc_bigval d;
    vesk_ecc_point pub;
    mem_fill(&d, 0, sizeof d);
    mem_fill(&pub, 0, sizeof pub);
    // The steps form one else-if chain, so the first failure sets ret, the later steps are skipped
    // and control still reaches the wiping below. When all three succeed, ret keeps the
    // KM_ERROR_OK of the size check.
    if (km_ecc_context_load(curve, &ctx) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_SW_GENERIC_ECC_init failed keySize: %u", __func__,
                        (unsigned)curve->bits);
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    } else if (km_ecc_keypair_generate(&d, &pub, ctx) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_SW_GENERIC_ECC_keypair_generate failed keysize: %u", __func__,
                        (unsigned)curve->bits);
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    } else if (serialize_key(&operation->keyblob, curve, &d, &pub, ctx) != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: km_ecc_serialize_key failed keysize: %u", __func__, (unsigned)curve->bits);
        // The code from serialize_key is replaced, so even a failed allocation there reaches the
        // caller as a hardware error.
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    mem_fill(&d, 0, sizeof d);
    mem_fill(&pub, 0, sizeof pub);
    km_ecc_context_release(ctx);
    return ret;
}

// Import parses the caller's buffer, reconciles it with the key parameters, proves that the pair
// belongs together and only then replaces the key material. The view points into the caller's
// buffer, which must stay unchanged until the values are copied.
int32_t ecc_import(uint32_t key_format, km_operation_t *operation, const uint8_t *key, uint32_t key_len) {
    if (operation == nullptr || key == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    if (key_format != KM_KEY_FORMAT_PKCS8) return KM_ERROR_INCOMPATIBLE_KEY_FORMAT;
    if (key_len < KM_EC_HEADER_SIZE) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_ec_material_t view;
    int32_t ret = km_ec_material_view(key, key_len, &view);
    if (ret != KM_ERROR_OK) return ret;
    km_tee_params_t *tee = &operation->keyblob.teeParams;
    // A missing size is taken from the key; a given one must agree with it. A 256-bit key imported
    // with a stated size of 384 ends in IMPORT_PARAMETER_MISMATCH.
    if (!tee->keySize.present) {
        tee->keySize.present = 1;
        tee->keySize.value = view.curve->bits;
    } else if (tee->keySize.value != view.curve->bits) {
        KM_LOG_BOUND(tee->keySize.value, "==", view.curve->bits);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    // The curve follows the same rule as the size and is compared by its id.
    if (!tee->ecCurve.present) {
        tee->ecCurve.present = 1;
        tee->ecCurve.value = view.curve->curve_id;
    } else if (tee->ecCurve.value != view.curve->curve_id) {
        KM_LOG_BOUND(tee->ecCurve.value, "==", view.curve->curve_id);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    ret = check_key_pair(&view);
    // The material is rebuilt from the three values rather than copied whole, so the stored
    // offsets are those of write_header wherever the caller's buffer had its values.
    if (ret == KM_ERROR_OK) ret = store_material(&operation->keyblob, view.curve, view.d, view.x, view.y);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

// The record borrows the OIDs and the coordinates: x and y point into the operation's key material
// and are valid only while it is. d is not handed out.
int32_t ecc_get_cert_key_info(km_operation_t *operation, x509CertKeyInfo_t *out) {
    const km_ecc_curve_t *curve = km_ecc_curve_by_id(operation->keyblob.teeParams.ecCurve.value);
    if (curve == nullptr) return KM_ERROR_UNSUPPORTED_EC_CURVE;
    km_ec_material_t view;
    const int32_t ret = stored_view(operation, &view);
    if (ret != KM_ERROR_OK) return ret;
    // The curve named by the parameters and the one in the material must be the same table entry,
    // otherwise the record would pair one curve's OID with another curve's point.
    if (view.curve != curve) return KM_ERROR_UNSUPPORTED_EC_CURVE;
    *out = x509CertKeyInfo_t{kEcPublicKeyOid, sizeof kEcPublicKeyOid, 1, curve->oid, curve->oid_length,
                             X509_KEY_EC, view.x, view.length, view.y, view.length};
    return KM_ERROR_OK;
}

// The algorithm does not depend on the operation. It must match the digest sign_ecc_tbscert
// computes, so a change to one needs the same change to the other.
int32_t ecc_get_cert_sig_alg(km_operation_t *operation, x509SigAlg_t *out) {
    (void)operation;
    *out = x509SigAlg_t{kEcdsaWithSha256Oid, sizeof kEcdsaWithSha256Oid, 0, {0, 0}};
    return KM_ERROR_OK;
}

int32_t ecc_export(uint32_t key_format, km_operation_t *operation, uint8_t *output, uint32_t capacity,
                   uint32_t *output_len) {
    if (operation == nullptr || output == nullptr || capacity == 0 || output_len == nullptr)
        return KM_ERROR_INVALID_ARGUMENT;
    *output_len = 0;
    int32_t ret = km_key_format_only(KM_KEY_FORMAT_X509, key_format, __func__);
    if (ret != KM_ERROR_OK) return ret;
    if (km_alg_exports_spki()) {
        uint8_t *der = nullptr;
        uint32_t der_len = 0;
        // ecc_get_cert_key_info is passed as the source of the key record, so the exported key and
        // the certificate key are described by the same code.
        ret = km_alg_public_key_der(operation, ecc_get_cert_key_info, capacity, &der, &der_len);
        if (ret == KM_ERROR_OK) ret = km_alg_copy_out(output, capacity, der, der_len, output_len, __func__);
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
        km_free(der);
        return ret;
    }
    km_ec_material_t view;
    ret = stored_view(operation, &view);
    if (ret != KM_ERROR_OK) return ret;
    // Computed in 64 bits so that the sum cannot wrap before it is compared with capacity. For
    // 32-byte values it is 28 + 64 = 92.
    const uint64_t needed = KM_EC_HEADER_SIZE + 2ull * view.length;
    if (capacity < needed) {
        KM_LOG_BOUND(capacity, ">=", needed);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    // The material's layout without d: only the X and Y entries are set.
    mem_fill(output, 0, kRawEntriesAt);
    // X starts right behind the header and Y follows it, at 28 and 60 for 32-byte values. The
    // curve size and the entry of d stay zero, so a reader cannot take the curve from this header.
    km_put_u32le(output + 12, KM_EC_HEADER_SIZE);
    km_put_u32le(output + 16, view.length);
    km_put_u32le(output + 20, KM_EC_HEADER_SIZE + view.length);
    km_put_u32le(output + 24, view.length);
    memcpy_bounded(output + KM_EC_HEADER_SIZE, view.length, view.x, view.length);
    memcpy_bounded(output + KM_EC_HEADER_SIZE + view.length, view.length, view.y, view.length);
    *output_len = static_cast<uint32_t>(needed);
    return KM_ERROR_OK;
}

// Only the bytes of d are transformed, in place. The header and the public point stay readable,
// which lets the view be built in both directions and lets the public key be exported while d is
// encrypted.
int32_t ecc_encrypt_decrypt_secret(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                   uint8_t *tag, uint32_t tag_len) {
    km_ec_material_t view;
    int32_t ret = stored_view(operation, &view);
    if (ret == KM_ERROR_OK) {
        uint8_t *material = operation->keyblob.keyMaterial;
        // The view gives d as a pointer for reading; adding its distance to the start of the
        // material yields a writable pointer to the same bytes.
        ret = encryptDecryptKeyBlob(direction, material + (view.d - material), view.length, iv, iv_len, tag, tag_len,
                                    operation);
    }
    if (ret != KM_ERROR_OK) vesk_log_printf(VESK_LOG_ERROR, "%s: encryptDecryptKeyBlob failed with ret: %d", __func__, (int)ret);
    return ret;
}

// On success r and s are buffers from km_zalloc that pass to the caller. On failure both are
// released here and the structure is returned empty.
int32_t sign_ecc_tbscert(const km_attest_ec_key_t *key, const uint8_t *data, uint32_t data_len,
                         km_ecdsa_sig_t *signature) {
    *signature = km_ecdsa_sig_t{nullptr, 0, nullptr, 0};
    uint8_t digest[kSha256Bytes];
    int32_t ret = km_alg_library_result(km_hash(KM_DIGEST_SHA_2_256, data, data_len, digest, sizeof digest));
    // The curve is found from the key's byte length: 32 bytes ask for the 256-bit curve. The
    // lookup waits for a good hash so that the next test cannot replace a hash error with a key
    // size error.
    const km_ecc_curve_t *curve = ret == KM_ERROR_OK ? km_ecc_curve_by_bits(8 * key->private_key_length) : nullptr;
    if (ret == KM_ERROR_OK && curve == nullptr) ret = KM_ERROR_UNSUPPORTED_KEY_SIZE;
    vesk_ecc_ctx *ctx = nullptr;
    vesk_ecc_bigval d;
    vesk_ecc_signature sig;
    mem_fill(&d, 0, sizeof d);
    mem_fill(&sig, 0, sizeof sig);
    if (ret == KM_ERROR_OK &&
        (km_ecc_context_load(curve, &ctx) != 0 ||
         km_ecc_binary_to_bigval(&d, key->private_key, key->private_key_length, ctx, KM_EC_VALUE_PRIVATE) != 0 ||
         km_ecdsa_sign(digest, sizeof digest, &d, &sig, ctx) != 0))
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    // d is needed only for signing, so it is wiped before the output buffers are allocated.
    mem_fill(&d, 0, sizeof d);
    const uint32_t length = key->private_key_length;
    if (ret == KM_ERROR_OK) {
        signature->r = static_cast<uint8_t *>(km_zalloc(length));
        signature->s = static_cast<uint8_t *>(km_zalloc(length));
        if (signature->r == nullptr || signature->s == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (ret == KM_ERROR_OK && (km_ecc_bigval_to_binary(signature->r, length, &sig.r, ctx, KM_EC_VALUE_R) != 0 ||
                               km_ecc_bigval_to_binary(signature->s, length, &sig.s, ctx, KM_EC_VALUE_S) != 0))
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    // The lengths are set only when both values are written, so a nonzero length goes with a
    // complete signature.
    if (ret == KM_ERROR_OK) {
        signature->r_length = length;
        signature->s_length = length;
    } else {
        KM_LOG_FAILURE(ret);
        km_free(signature->r);
        km_free(signature->s);
        *signature = km_ecdsa_sig_t{nullptr, 0, nullptr, 0};
    }
    mem_fill(&sig, 0, sizeof sig);
    mem_fill(digest, 0, sizeof digest);
    km_ecc_context_release(ctx);
    return ret;
}

VESK_END_C
