// PROVISION_ATTEST_KEY (km_attest.h has the request): both key boxes are
// read, checked and turned into the images they will be stored as before
// the first object changes, so a request that is wrong anywhere leaves
// the keys provisioned before it as they were.
//
// What is checked: every record, value and chain inside the request and
// within the byte budget after the header; each value of 1 to the field's
// capacity bytes; the chain table in bounds, each entry exactly one DER
// certificate, and certificate 0 holding the key being provisioned. An EC
// key's curve is certificate 0's (P-224, P-256 or P-384: a P-521
// coordinate does not fit its field), and d, X and Y are stored at the
// curve's length; RSA values are stored without leading zeros.
#include "km_alg_ec.h"
#include "km_attest.h"
#include "km_attest_key.h"
#include "km_bytes.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_x509.h"
#include "vesk/objstore.h"
#include "support/checked.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kValues = 3;  // RSA n, e, d; EC d, X, Y
constexpr uint32_t kRsaModulus = 0, kRsaExponent = 1, kRsaPrivate = 2;
constexpr uint32_t kEcPrivate = 0, kEcX = 1, kEcY = 2;

struct value_t {
    const uint8_t *data;
    uint32_t length;
};

// One key box as the request holds it.
struct keybox_t {
    uint32_t algorithm;  // 0: an empty box
    value_t values[kValues];
    const uint8_t *chain;
    uint32_t chain_length;
    uint32_t count;
};

// What a key box becomes: an object's whole content.
struct staged_t {
    uint32_t algorithm;
    uint8_t *image;
    uint32_t size;
};

// The shape of each algorithm's key record.
struct record_shape_t {
    uint32_t size;      // the record's fixed part; the first value starts here
    uint32_t pairs_at;  // the first (offset, size) pair
    uint32_t capacity;  // of each value's field in the image
    const char *names[kValues];
};

const record_shape_t kRsaShape = {KM_ATTEST_RSA_RECORD_SIZE, 0, KM_ATTEST_RSA_FIELD_SIZE,
                                  {"rsa->modulus", "rsa->public_exponent", "rsa->private_exponent"}};
const record_shape_t kEcShape = {KM_ATTEST_EC_RECORD_SIZE, 4, KM_ATTEST_EC_FIELD_SIZE,
                                 {"ecc->privkey", "ecc->pubkey_x", "ecc->pubkey_y"}};

int32_t refuse(const char *what, uint64_t value) {
    vesk_log_printf(VESK_LOG_ERROR, "%s: %u", what, (unsigned)value);
    return KM_ERROR_INVALID_INPUT_LENGTH;
}

// The key record at key_at: each value where the one before it ends, of 1
// to the field's capacity bytes, inside the request and the budget.
int32_t read_key_record(const uint8_t *req, uint32_t req_len, uint32_t key_at, uint64_t *budget, keybox_t *box) {
    const record_shape_t &shape = box->algorithm == KM_ALGORITHM_EC ? kEcShape : kRsaShape;
    if (key_at > req_len) return refuse("keyprov_req->keybox[i].key.key_material", key_at);
    if (*budget < shape.size || static_cast<uint64_t>(key_at) + shape.size > req_len) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid input for alg: %u cmdlen_temp: %u", (unsigned)box->algorithm,
                        (unsigned)*budget);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    uint64_t left = *budget - shape.size;
    uint64_t expected = shape.size;
    for (uint32_t k = 0; k < kValues; ++k) {
        const uint8_t *pair = req + key_at + shape.pairs_at + 8 * k;
        const uint32_t offset = km_get_u32le(pair), size = km_get_u32le(pair + 4);
        if (offset != expected) return refuse(shape.names[k], offset);
        if (size == 0 || size > shape.capacity || size > left ||
            static_cast<uint64_t>(key_at) + offset + size > req_len) {
            vesk_log_printf(VESK_LOG_ERROR, "%s_size: %u", shape.names[k], (unsigned)size);
            return KM_ERROR_INVALID_INPUT_LENGTH;
        }
        box->values[k] = value_t{req + key_at + offset, size};
        left -= size;
        expected += size;
    }
    *budget = left;
    return KM_ERROR_OK;
}

// Key box i: its record, then its chain, inside the request and the budget.
int32_t read_keybox(const uint8_t *req, uint32_t req_len, uint32_t i, uint64_t *budget, keybox_t *box) {
    const uint8_t *entry = req + KM_KEYBOX_AT + KM_KEYBOX_SIZE * i;
    *box = keybox_t{};
    box->algorithm = km_get_u32le(entry);
    if (box->algorithm == 0) return KM_ERROR_OK;
    if (box->algorithm != KM_ALGORITHM_RSA && box->algorithm != KM_ALGORITHM_EC)
        return refuse("Unknown Alg", box->algorithm);
    const uint32_t chain_at = km_get_u32le(entry + 12), chain_length = km_get_u32le(entry + 16);
    if (chain_length > req_len) return refuse("keyprov_req->keybox[i].cert_chain.entries.data_length", chain_length);
    int32_t ret = read_key_record(req, req_len, km_get_u32le(entry + 4), budget, box);
    if (ret != KM_ERROR_OK) return ret;
    if (chain_length > *budget || static_cast<uint64_t>(chain_at) + chain_length > req_len)
        return refuse("keyprov_req->keybox[i].cert_chain.entries.data_length", chain_length);
    *budget -= chain_length;
    box->chain = req + chain_at;
    box->chain_length = chain_length;
    box->count = km_get_u32le(entry + 20);
    return KM_ERROR_OK;
}

// Every entry of the table in bounds and exactly one certificate; the
// parsed certificate 0 for the caller to free.
int32_t check_chain(const keybox_t *box, x509ParsedCert_t **first) {
    *first = nullptr;
    if (box->count == 0) return refuse("keyprov_req->keybox[i].cert_chain.entries.count", 0);
    for (uint32_t i = 0; i < box->count; ++i) {
        der_span_t cert;
        x509ParsedCert_t *parsed = nullptr;
        if (km_chain_entry(box->chain, box->chain_length, box->count, i, &cert))
            parsed = x509Cert_readInit(cert.data, cert.length);
        if (parsed == nullptr) return refuse("chain certificate", i);
        if (i == 0) *first = parsed;
        else x509Cert_readFree(parsed);
    }
    return KM_ERROR_OK;
}

// A value without its leading zeros (empty when it is all zeros).
value_t stripped(value_t v) {
    while (v.length > 0 && v.data[0] == 0) {
        ++v.data;
        --v.length;
    }
    return v;
}

bool same(value_t a, const der_span_t &b) { return a.length == b.length && ct_memcmp(a.data, b.data, a.length) == 0; }

// A value at exactly `width` bytes into its field: left-padded with zeros,
// or losing leading bytes that are zero.
bool put_at_width(uint8_t *field, value_t v, uint32_t width) {
    const value_t s = stripped(v);
    if (s.length > width) return false;
    memcpy_bounded(field + (width - s.length), s.length, s.data, s.length);
    return true;
}

const km_ecc_curve_t *curve_of_oid(const der_span_t &oid) {
    for (uint32_t id = KM_EC_CURVE_P_224; id <= KM_EC_CURVE_P_521; ++id) {
        const km_ecc_curve_t *curve = km_ecc_curve_by_id(id);
        if (curve != nullptr && curve->oid_length == oid.length && ct_memcmp(curve->oid, oid.data, oid.length) == 0)
            return curve;
    }
    return nullptr;
}

int32_t fill_rsa(const keybox_t *box, const x509PublicKey_t *cert_key, uint8_t *image) {
    const value_t n = stripped(box->values[kRsaModulus]), e = stripped(box->values[kRsaExponent]),
                  d = stripped(box->values[kRsaPrivate]);
    if (n.length == 0 || e.length == 0 || d.length == 0) return refuse("rsa key value of zero", 0);
    if (!same(n, cert_key->first) || !same(e, cert_key->second)) return refuse("certificate 0 holds another key", 0);
    const struct {
        value_t value;
        uint32_t at, len_at;
    } fields[] = {{n, KM_ATTEST_RSA_MODULUS_AT, KM_ATTEST_RSA_MODULUS_LEN_AT},
                  {e, KM_ATTEST_RSA_EXPONENT_AT, KM_ATTEST_RSA_EXPONENT_LEN_AT},
                  {d, KM_ATTEST_RSA_PRIVATE_AT, KM_ATTEST_RSA_PRIVATE_LEN_AT}};
    for (const auto &f : fields) {
        memcpy_bounded(image + f.at, KM_ATTEST_RSA_FIELD_SIZE, f.value.data, f.value.length);
        km_put_u32le(image + f.len_at, f.value.length);
    }
    return KM_ERROR_OK;
}

int32_t fill_ec(const keybox_t *box, const x509PublicKey_t *cert_key, uint8_t *image) {
    const km_ecc_curve_t *curve = curve_of_oid(cert_key->parameter);
    const uint32_t width = curve != nullptr ? km_ecc_curve_bytes(curve) : 0;
    if (curve == nullptr || width > KM_ATTEST_EC_FIELD_SIZE) return refuse("ecc curve of certificate 0", width);
    const struct {
        value_t value;
        uint32_t at, len_at;
    } fields[] = {{box->values[kEcX], KM_ATTEST_EC_X_AT, KM_ATTEST_EC_X_LEN_AT},
                  {box->values[kEcY], KM_ATTEST_EC_Y_AT, KM_ATTEST_EC_Y_LEN_AT},
                  {box->values[kEcPrivate], KM_ATTEST_EC_PRIVATE_AT, KM_ATTEST_EC_PRIVATE_LEN_AT}};
    for (const auto &f : fields) {
        if (!put_at_width(image + f.at, f.value, width)) return refuse("ecc value longer than its curve", width);
        km_put_u32le(image + f.len_at, width);
    }
    const value_t x = {image + KM_ATTEST_EC_X_AT, width}, y = {image + KM_ATTEST_EC_Y_AT, width};
    if (!same(x, cert_key->first) || !same(y, cert_key->second)) return refuse("certificate 0 holds another key", 0);
    return KM_ERROR_OK;
}

// The image of a checked key box: header, key, chain record and chain.
int32_t build_image(const keybox_t *box, staged_t *out) {
    x509ParsedCert_t *first = nullptr;
    int32_t ret = check_chain(box, &first);
    x509PublicKey_t cert_key;
    if (ret == KM_ERROR_OK && x509PublicKey_read(first, &cert_key) != KM_ERROR_OK)
        ret = refuse("certificate 0 holds no RSA or EC key", 0);
    const uint32_t cert_type = box->algorithm == KM_ALGORITHM_RSA ? X509_KEY_RSA : X509_KEY_EC;
    if (ret == KM_ERROR_OK && cert_key.key_type != cert_type) ret = refuse("certificate 0 holds another key", 0);
    uint32_t size = 0;
    if (ret == KM_ERROR_OK && vsup_add_u32(KM_ATTEST_KEY_HEADER_SIZE, box->chain_length, &size) != 0)
        ret = refuse("keyprov_req->keybox[i].cert_chain.entries.data_length", box->chain_length);
    uint8_t *image = nullptr;
    if (ret == KM_ERROR_OK) {
        image = static_cast<uint8_t *>(km_zalloc(size));
        if (image == nullptr) {
            vesk_log_printf(VESK_LOG_ERROR, "Failed in allocation of km_attestation_key_blob_t if size: %u",
                            (unsigned)size);
            ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
        } else {
            mem_fill(image, 0, size);
        }
    }
    if (ret == KM_ERROR_OK) {
        km_put_u32le(image, KM_ATTEST_KEY_MAGIC);
        km_put_u32le(image + 4, KM_ATTEST_KEY_VERSION);
        km_put_u32le(image + 8, box->algorithm);
        ret = box->algorithm == KM_ALGORITHM_RSA ? fill_rsa(box, &cert_key, image) : fill_ec(box, &cert_key, image);
    }
    if (ret == KM_ERROR_OK) {
        uint8_t *record = image + (box->algorithm == KM_ALGORITHM_RSA ? KM_ATTEST_RSA_CHAIN_RECORD_AT
                                                                      : KM_ATTEST_EC_CHAIN_RECORD_AT);
        km_put_u32le(record, KM_ATTEST_KEY_HEADER_SIZE);
        km_put_u32le(record + 4, box->chain_length);
        km_put_u32le(record + 8, box->count);
        memcpy_bounded(image + KM_ATTEST_KEY_HEADER_SIZE, box->chain_length, box->chain, box->chain_length);
        *out = staged_t{box->algorithm, image, size};
    } else {
        vsup_wipe_free(image, size, km_free);
    }
    if (first != nullptr) x509Cert_readFree(first);
    return ret;
}

// Writes an image and reads it back.
int32_t store_image(const staged_t *s) {
    const char *object = km_attest_key_object(s->algorithm);
    int32_t ret = km_write_attestation_key(object, s->image, s->size);
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "km_write_attestation_key failed for file: %s of size:%u", object,
                        (unsigned)s->size);
        return ret;
    }
    uint8_t *copy = nullptr;
    uint32_t copy_size = 0;
    ret = km_read_attestation_key(object, &copy, &copy_size);
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "km_read_attestation_key failed for file: %s", object);
        return ret;
    }
    vsup_wipe_free(copy, copy_size, km_free);
    if (copy_size != s->size) {
        vesk_log_printf(VESK_LOG_ERROR, "File written and read not the same attes_key_size: %u read_attes_key_size: %u",
                        (unsigned)s->size, (unsigned)copy_size);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    vesk_log_printf(VESK_LOG_ERROR, "attes key saved: for filename %s of size: %u", object, (unsigned)s->size);
    return KM_ERROR_OK;
}

int32_t provision(const uint8_t *req, uint32_t req_len) {
    int32_t ret = allow_reprovisioning();
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    staged_t staged[KM_KEYBOX_COUNT] = {};
    uint64_t budget = req_len - KM_PROVISION_ATTEST_HEADER;
    for (uint32_t i = 0; i < KM_KEYBOX_COUNT && ret == KM_ERROR_OK; ++i) {
        keybox_t box;
        ret = read_keybox(req, req_len, i, &budget, &box);
        if (ret == KM_ERROR_OK && box.algorithm != 0) ret = build_image(&box, &staged[i]);
    }
    if (ret == KM_ERROR_OK && staged[0].image == nullptr && staged[1].image == nullptr)
        ret = refuse("keyprov_req: no key box carries a key", 0);
    // Only now does anything change: each key written whole, then the
    // object of an algorithm the request leaves out removed.
    for (uint32_t i = 0; i < KM_KEYBOX_COUNT && ret == KM_ERROR_OK; ++i) {
        if (staged[i].image == nullptr) continue;
        ret = store_image(&staged[i]);
    }
    static const uint32_t kAlgorithms[] = {KM_ALGORITHM_RSA, KM_ALGORITHM_EC};
    for (uint32_t algorithm : kAlgorithms) {
        if (ret != KM_ERROR_OK || staged[0].algorithm == algorithm || staged[1].algorithm == algorithm) continue;
        const char *object = km_attest_key_object(algorithm);
        vesk_sfs_rm(object);
        if (km_is_attestation_key_present(object)) {
            vesk_log_printf(VESK_LOG_ERROR, "Attes key file already present after deletion");
            ret = KM_ERROR_REPROVISIONING_REFUSED;
        }
    }
    for (staged_t &s : staged) vsup_wipe_free(s.image, s.size, km_free);
    return ret;
}

}  // namespace

VESK_BEGIN_C

int32_t km_provision_attestation_key(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                     uint32_t response_len) {
    int32_t ret;
    if (request_len < KM_PROVISION_ATTEST_HEADER || response_len < 4) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid input length cmdlen:%d, rsplen:%d", (int)request_len,
                        (int)response_len);
        ret = KM_ERROR_INVALID_INPUT_LENGTH;
    } else {
        ret = provision(request, request_len);
    }
    if (response_len >= 4) km_put_u32le(response, static_cast<uint32_t>(ret));
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

VESK_END_C
