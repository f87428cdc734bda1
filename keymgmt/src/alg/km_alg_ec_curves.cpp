// The NIST prime curves of the EC entry (km_alg_ec.h) with their published
// domain parameters (FIPS 186-4), the curve contexts, the layout of EC key
// material and the reconciliation of keySize with ecCurve.
#include "km_alg_ec.h"
#include "km_bytes.h"
#include "km_crypto_pk.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_params.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint8_t kSecp224r1[5] = {0x2B, 0x81, 0x04, 0x00, 0x21};
constexpr uint8_t kPrime256v1[8] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kSecp384r1[5] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t kSecp521r1[5] = {0x2B, 0x81, 0x04, 0x00, 0x23};

// One row per curve, with the domain parameters first as hexadecimal text, then bits, curve id,
// cofactor and object identifier. Both lookups hand out pointers into this constant table, so
// callers never free a curve and may keep the pointer. In each row a equals p - 3 and the cofactor
// is 1.
const km_ecc_curve_t kCurves[KM_EC_CURVES] = {
    {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFE",
     "B4050A850C04B3ABF54132565044B0B7D7BFD8BA270B39432355FFB4",
     "B70E0CBD6BB4BF7F321390B94A03C1D356C21122343280D6115C1D21",
     "BD376388B5F723FB4C22DFE6CD4375A05A07476444D5819985007E34",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D", 224, KM_EC_CURVE_P_224, 1, kSecp224r1,
     sizeof kSecp224r1},
    {"FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551", 256, KM_EC_CURVE_P_256, 1, kPrime256v1,
     sizeof kPrime256v1},
    {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC",
     "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF",
     "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7",
     "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973", 384,
     KM_EC_CURVE_P_384, 1, kSecp384r1, sizeof kSecp384r1},
    {"01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC",
     "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C34F1EF451FD46B503F00",
     "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66",
     "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9013FAD0761353C7086A272C24088BE94769FD16650",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409",
     521, KM_EC_CURVE_P_521, 1, kSecp521r1, sizeof kSecp521r1},
};

}  // namespace

VESK_BEGIN_C

const km_ecc_curve_t *km_ecc_curve_by_bits(uint32_t bits) {
    // Exact match only: 521 finds the last row, while 520 or 528 finds nothing, so a size already
    // rounded up to whole bytes must not be passed here.
    for (const km_ecc_curve_t &curve : kCurves)
        if (curve.bits == bits) return &curve;
    return nullptr;
}

const km_ecc_curve_t *km_ecc_curve_by_id(uint32_t curve_id) {
    for (const km_ecc_curve_t &curve : kCurves)
        if (curve.curve_id == curve_id) return &curve;
    return nullptr;
}

// Rounds up to whole bytes: 224 gives 231 / 8 = 28, and 521 gives 528 / 8 = 66. The curve is
// dereferenced unchecked, so a failed lookup must be caught first.
uint32_t km_ecc_curve_bytes(const km_ecc_curve_t *curve) { return (curve->bits + 7) / 8; }

// On success the caller owns the context and must hand it to km_ecc_context_release. On any
// failure *ctx is NULL and nothing is left to free.
int32_t km_ecc_context_load(const km_ecc_curve_t *curve, vesk_ecc_ctx **ctx) {
    *ctx = static_cast<vesk_ecc_ctx *>(km_zalloc(sizeof(vesk_ecc_ctx)));
    if (*ctx == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    const int32_t ret = km_ecc_init(*ctx, curve->p, curve->a, curve->b, curve->gx, curve->gy, curve->n, curve->cofactor);
    if (ret != 0) {
        // A failed init may have filled part of the context, so it goes through the same wipe and
        // free as a finished one.
        km_ecc_context_release(*ctx);
        *ctx = nullptr;
    }
    return ret;
}

// The size wiped is the one km_ecc_context_load allocates; the two must stay in step.
void km_ecc_context_release(vesk_ecc_ctx *ctx) { vsup_wipe_free(ctx, sizeof *ctx, km_free); }

// Copies nothing: the pointers in *out refer into material, which must outlive the view and holds
// the secret d. *out is written only on success, so it must not be read after an error.
int32_t km_ec_material_view(const uint8_t *material, uint32_t size, km_ec_material_t *out) {
    // Guards the fixed header, so that the reads of word 0 and the three pairs below stay inside
    // the buffer.
    if (material == nullptr || size < KM_EC_HEADER_SIZE) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, material, KM_EC_HEADER_SIZE, size);
    km_slice_t d = {nullptr, 0}, x = {nullptr, 0}, y = {nullptr, 0};
    // Each pair is an offset followed by a length. For a 256-bit key the pairs at 4, 12 and 20
    // hold (28, 32), (60, 32) and (92, 32), and the material ends at byte 124.
    int32_t ret = km_request_fetch_pair(&cursor, 4, &d);
    if (ret == KM_ERROR_OK) ret = km_request_fetch_pair(&cursor, 12, &x);
    if (ret == KM_ERROR_OK) ret = km_request_fetch_pair(&cursor, 20, &y);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    // Looked up after the pairs, so material with both a field out of bounds and an unknown size
    // reports the bounds error.
    const km_ecc_curve_t *curve = km_ecc_curve_by_bits(km_get_u32le(material));
    if (curve == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "Unsupported key size in %s", __func__);
        vesk_log_printf(VESK_LOG_ERROR, "key_size: %u", (unsigned)km_get_u32le(material));
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    const uint32_t length = km_ecc_curve_bytes(curve);
    // Values are fixed width: a 256-bit d with its leading zero byte dropped, 31 bytes long, is
    // refused rather than padded. This lets one length in the view serve all three.
    if (d.data_length != length || x.data_length != length || y.data_length != length) {
        KM_LOG_BOUND(d.data_length, "==", length);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    *out = km_ec_material_t{curve, d.data, x.data, y.data, length};
    return KM_ERROR_OK;
}

int32_t km_is_key_size_valid(km_operation_t *operation, const km_ecc_curve_t **curve) {
    km_tee_params_t *tee = &operation->keyblob.teeParams;
    *curve = nullptr;
    if (!tee->keySize.present && !tee->ecCurve.present) return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    // The curve id decides only when keySize is absent; otherwise keySize picks the row and
    // ecCurve is checked against it below.
    const km_ecc_curve_t *found =
        tee->ecCurve.present && !tee->keySize.present ? km_ecc_curve_by_id(tee->ecCurve.value)
                                                      : km_ecc_curve_by_bits(tee->keySize.value);
    if (found == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: Unsupported key size", __func__);
        return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    // For example, keySize 256 with the P-384 id finds the P-256 row, whose id differs, and the
    // request is refused.
    if (tee->keySize.present && tee->ecCurve.present && tee->ecCurve.value != found->curve_id) {
        KM_LOG_BOUND(tee->ecCurve.value, "==", found->curve_id);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Reached only once everything agrees, so an error leaves the operation's parameters as they
    // were. Afterwards both are present and match *curve, whichever one the caller supplied.
    tee->keySize.present = 1;
    tee->keySize.value = found->bits;
    tee->ecCurve.present = 1;
    tee->ecCurve.value = found->curve_id;
    *curve = found;
    return KM_ERROR_OK;
}

VESK_END_C
