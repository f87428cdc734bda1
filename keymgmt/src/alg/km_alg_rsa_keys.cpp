// The RSA entry's key handling (km_alg_rsa.h): the key material's layout
// and its checks, generation, PKCS#8 import, public-key export, the upgrade
// of old material, the protection of the secret part, the certificate
// records and the RSA signature of to-be-signed certificates.
#include "km_alg_rsa.h"
#include "km_alg_table.h"
#include "km_attest_key.h"
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_crypto_pk.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_soter.h"
#include "km_x509.h"
#include "vesk/basalt_stubs.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint8_t kRsaEncryptionOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t kSha256WithRsaOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
// The two exponents rsa_generate accepts. Import is wider: reconcile_exponent takes any e with at
// most eight significant bytes.
constexpr uint64_t kExponent3 = 3;
constexpr uint64_t kExponentF4 = 65537;
constexpr uint32_t kExponentBytes = 5;      // the exponent as the library takes it
constexpr uint32_t kMaxExponentBytes = 8;   // what rsaPublicExponent holds
// Import's upper limit as well: the parser takes its length as a uint16_t, so a longer input would
// be truncated by the cast in rsa_import.
constexpr uint32_t kMaxPkcs8Length = 0xFFFF;
constexpr uint32_t kSha256Bytes = 32;
constexpr uint32_t kAttestSaltLength = 20;

// Entries are 8 bytes each, so d (entry 2) has its offset at bytes 16 to 19 and its length at 20
// to 23. Neither reader checks bounds: the caller must know that the 64 header bytes exist, and
// may use the result as a position only after km_rsa_material_check or on a header it has just
// laid out.
uint32_t entry_offset(const uint8_t *material, uint32_t entry) { return km_get_u32le(material + 8 * entry); }
uint32_t entry_length(const uint8_t *material, uint32_t entry) { return km_get_u32le(material + 8 * entry + 4); }

// The header for values of these lengths, back to back from offset 64;
// the total size, in 64 bits.
uint64_t layout_header(uint8_t *material, const uint32_t lengths[KM_RSA_ENTRIES]) {
    // Callers run this twice: with null to learn the size, then with the allocated buffer to write
    // the header. Lengths 256, 3 and 256 for n, e and d give offsets 64, 320 and 323 and a total
    // of 579. An empty entry still gets the running offset, here 579, not 0; code that wants
    // absent entries to be all zero clears them afterwards.
    uint64_t at = KM_RSA_HEADER_SIZE;
    for (uint32_t i = 0; i < KM_RSA_ENTRIES; ++i) {
        if (material != nullptr) {
            // The cast keeps the low 32 bits only, so a caller with lengths it does not control
            // has to test the returned total first, as build_material does.
            km_put_u32le(material + 8 * i, static_cast<uint32_t>(at));
            km_put_u32le(material + 8 * i + 4, lengths[i]);
        }
        at += lengths[i];
    }
    return at;
}

// New material holding the values back to back (empty ones included as
// length 0), replacing the key's.
int32_t build_material(km_key_context_t *key, const km_rsa_value_t values[KM_RSA_ENTRIES]) {
    uint32_t lengths[KM_RSA_ENTRIES];
    for (uint32_t i = 0; i < KM_RSA_ENTRIES; ++i) lengths[i] = values[i].length;
    const uint64_t size = layout_header(nullptr, lengths);
    // The lengths may come from a parsed import, so the total is tested while still in 64 bits.
    // Past this line the narrowing casts and the 32-bit offsets lose nothing.
    if (size > UINT32_MAX) return KM_ERROR_INVALID_ARGUMENT;
    uint8_t *material = static_cast<uint8_t *>(km_zalloc(static_cast<uint32_t>(size)));
    if (material == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    layout_header(material, lengths);
    for (uint32_t i = 0; i < KM_RSA_ENTRIES; ++i)
        memcpy_bounded(material + entry_offset(material, i), lengths[i], values[i].data, lengths[i]);
    // The old material goes only after the copy is complete, because values may point into it:
    // rsa_key_upgrade passes pointers taken from the key's current material. The failure returns
    // above leave the old material in place.
    km_key_material_release(key);
    key->keyMaterial = material;
    key->key_material_size = static_cast<uint32_t>(size);
    return KM_ERROR_OK;
}

// The results point into material and own nothing, so they die with it. Material must have passed
// km_rsa_material_check.
void material_values(const uint8_t *material, km_rsa_value_t values[KM_RSA_ENTRIES]) {
    for (uint32_t i = 0; i < KM_RSA_ENTRIES; ++i) values[i] = km_rsa_material_value(material, i);
}

// Covers a key without material too, since km_rsa_material_check refuses a null pointer.
int32_t checked_material(const km_operation_t *op) {
    return km_rsa_material_check(op->keyblob.keyMaterial, op->keyblob.key_material_size);
}

// Expects a zeroed record. On failure the numbers made so far stay in it and the rest are still
// null, which lets the caller clean up with one rsa_free_key_values call.
int32_t make_numbers(vesk_rsa_key *key) {
    vesk_bigint **numbers[KM_RSA_ENTRIES] = {&key->n, &key->e, &key->d, &key->p, &key->q, &key->qInv, &key->dP, &key->dQ};
    for (vesk_bigint **number : numbers) {
        if (km2_util_init_s_bigint(number) != 0 || *number == nullptr) {
            vesk_log_printf(VESK_LOG_ERROR, "km2_util_init_s_bigint failed");
            return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        }
    }
    return KM_ERROR_OK;
}

// The generated key's values in header order as new material (log name
// km_rsa_serialize_key).
int32_t serialize_generated(km_key_context_t *key, const vesk_rsa_key *rsa) {
    // The index here is the header entry number, so this order must stay that of KM_RSA_N to
    // KM_RSA_DQ.
    const vesk_bigint *numbers[KM_RSA_ENTRIES] = {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->qInv, rsa->dP, rsa->dQ};
    // KM_RSA_P serves as a count here: without CRT values only entries 0 to 2 (n, e, d) are
    // written, and the other five keep length 0.
    const uint32_t produced = rsa->type == VESK_RSA_KEY_GENERATED_CRT ? KM_RSA_ENTRIES : KM_RSA_P;
    uint32_t lengths[KM_RSA_ENTRIES] = {0};
    for (uint32_t i = 0; i < produced; ++i)
        lengths[i] = numbers[i]->used > 0 ? 4 * static_cast<uint32_t>(numbers[i]->used) : 0;
    // Sizes are whole 32-bit words: a modulus of 64 used words takes 256 bytes, and an exponent of
    // 65537 in one word takes 4, stored as 00 01 00 01.
    uint8_t *material = static_cast<uint8_t *>(km_zalloc(static_cast<uint32_t>(layout_header(nullptr, lengths))));
    if (material == nullptr) {
        KM_LOG_FAILURE_IN("km_rsa_serialize_key", KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    const uint32_t size = static_cast<uint32_t>(layout_header(material, lengths));
    for (uint32_t i = 0; i < produced; ++i) {
        uint32_t written = 0;
        // The number of bytes written must equal the length already in the header. A shorter value
        // would leave a gap and a longer one would run into its neighbour, so either fails the
        // whole key.
        if (km2_bigint_to_be_bytes(material + entry_offset(material, i), &written, numbers[i], KM_RSA_VALUE_MAX) != 0 ||
            written != lengths[i]) {
            KM_LOG_FAILURE_IN("km_rsa_serialize_key", -1);
            // d or a prime may already be in the buffer, so it is wiped before it is freed. The
            // key's previous material is untouched at this point.
            vsup_wipe_free(material, size, km_free);
            return -1;
        }
    }
    km_key_material_release(key);
    key->keyMaterial = material;
    key->key_material_size = size;
    return KM_ERROR_OK;
}

// e without its leading zeros as a u64: false when it has more than eight
// significant bytes.
bool exponent_value(const uint8_t *e, uint32_t len, uint64_t *value) {
    // Zeros are dropped before the length test, so an e of nine bytes whose first is 0 still fits.
    // An empty or all-zero e gives the value 0.
    while (len > 0 && *e == 0) {
        ++e;
        --len;
    }
    if (len > kMaxExponentBytes) return false;
    *value = 0;
    // Big-endian accumulation: 01 00 01 goes through 1 and 256 to 65537.
    for (uint32_t i = 0; i < len; ++i) *value = (*value << 8) | e[i];
    return true;
}

// The parse record as the material values, or KM_ERROR_IMPORT_PARAMETER_MISMATCH
// for a key that is not RSA.
int32_t parsed_values(const vesk_pkcs8_key *parsed, km_rsa_value_t values[KM_RSA_ENTRIES]) {
    if (parsed->kind != VESK_PKCS8_KIND_RSA) return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    values[KM_RSA_N] = {parsed->n, parsed->n_len};
    values[KM_RSA_E] = {parsed->e, parsed->e_len};
    values[KM_RSA_D] = {parsed->d, parsed->d_len};
    values[KM_RSA_P] = {parsed->p, parsed->p_len};
    values[KM_RSA_Q] = {parsed->q, parsed->q_len};
    values[KM_RSA_QINV] = {parsed->qInv, parsed->qInv_len};
    values[KM_RSA_DP] = {parsed->dP, parsed->dP_len};
    values[KM_RSA_DQ] = {parsed->dQ, parsed->dQ_len};
    // An optional value the parser did not find must count as empty, or build_material would copy
    // from a null pointer with a non-zero length.
    for (uint32_t i = KM_RSA_P; i < KM_RSA_ENTRIES; ++i)
        if (values[i].data == nullptr) values[i].length = 0;
    return KM_ERROR_OK;
}

// The imported e against rsaPublicExponent, compared as integers; an absent
// or zero parameter takes e's value.
int32_t reconcile_exponent(km_tee_params_t *tee, const km_rsa_value_t *e) {
    uint64_t value = 0;
    // Integers are compared, not bytes, because the encoding may carry leading zeros: 00 01 00 01
    // matches a parameter of 65537.
    if (!exponent_value(e->data, e->length, &value)) {
        KM_LOG_BOUND(e->length, "<=", kMaxExponentBytes);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    if (tee->rsaPublicExponent.present && tee->rsaPublicExponent.value != 0) {
        if (tee->rsaPublicExponent.value == value) return KM_ERROR_OK;
        KM_LOG_FAILURE_IN("rsa_import", KM_ERROR_IMPORT_PARAMETER_MISMATCH);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    tee->rsaPublicExponent.present = 1;
    tee->rsaPublicExponent.value = value;
    return KM_ERROR_OK;
}

// Steps run from the key kind through the modulus size and the new material to the exponent. The
// exponent comes last, so on a mismatch there the key already holds the imported material although
// the import fails.
int32_t import_parsed(km_operation_t *op, const vesk_pkcs8_key *parsed) {
    km_tee_params_t *tee = &op->keyblob.teeParams;
    km_rsa_value_t values[KM_RSA_ENTRIES];
    int32_t ret = parsed_values(parsed, values);
    if (ret != KM_ERROR_OK) return ret;
    vesk_log_printf(VESK_LOG_ERROR, "operation->keyblob.teeParams.keySize: %u", (unsigned)tee->keySize.value);
    vesk_log_printf(VESK_LOG_ERROR, "imp_parsed_key.key.rsa.mod_len: %u", (unsigned)values[KM_RSA_N].length);
    // The key size follows the modulus length in bytes: 256 bytes set 2048 bits when the caller
    // gave no size, and a given 2048 requires exactly 256 bytes.
    if (!tee->keySize.present) {
        tee->keySize.present = 1;
        tee->keySize.value = 8 * values[KM_RSA_N].length;
    } else if (values[KM_RSA_N].length != tee->keySize.value / 8) {
        KM_LOG_BOUND(values[KM_RSA_N].length, "==", tee->keySize.value / 8);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    ret = build_material(&op->keyblob, values);
    // Memory exhaustion keeps its own code; any other failure to build counts as a bad import.
    if (ret != KM_ERROR_OK) return ret == KM_ERROR_MEMORY_ALLOCATION_FAILED ? ret : KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    return reconcile_exponent(tee, &values[KM_RSA_E]);
}

}  // namespace

VESK_BEGIN_C

int32_t km_rsa_material_check(const uint8_t *material, uint32_t size) {
    if (material == nullptr || size < KM_RSA_HEADER_SIZE) return KM_ERROR_INVALID_KEY_BLOB;
    for (uint32_t i = 0; i < KM_RSA_ENTRIES; ++i) {
        // In 64 bits an offset of 0xFFFFFFF0 with length 0x20 stays above size and is refused; a
        // 32-bit sum would wrap to 0x10 and pass.
        const uint64_t offset = entry_offset(material, i), length = entry_length(material, i);
        // Only a non-empty value must start behind the header. An empty entry may have offset 0,
        // as rsa_key_upgrade leaves it, or the running offset layout_header writes.
        if (length > KM_RSA_VALUE_MAX || offset + length > size || (length != 0 && offset < KM_RSA_HEADER_SIZE))
            return KM_ERROR_INVALID_KEY_BLOB;
    }
    // d and the CRT values that are there form one run.
    uint64_t next = static_cast<uint64_t>(entry_offset(material, KM_RSA_D)) + entry_length(material, KM_RSA_D);
    for (uint32_t i = KM_RSA_P; i < KM_RSA_ENTRIES; ++i) {
        const uint32_t length = entry_length(material, i);
        if (length == 0) continue;
        // With d at 323 and 256 bytes long, the next value present must start at 579.
        // rsa_encrypt_decrypt_secret relies on this: it handles the secret values as one block
        // starting at d.
        if (entry_offset(material, i) != next) return KM_ERROR_INVALID_KEY_BLOB;
        next += length;
    }
    return KM_ERROR_OK;
}

km_rsa_value_t km_rsa_material_value(const uint8_t *material, uint32_t entry) {
    const uint32_t length = entry_length(material, entry);
    // An empty value comes back as a null pointer, so its stored offset is never turned into an
    // address.
    return km_rsa_value_t{length != 0 ? material + entry_offset(material, entry) : nullptr, length};
}

int km_rsa_blob_at_least(const km_key_context_t *key, uint32_t major, uint32_t minor) {
    // The minor version counts only when the majors are equal: 4.0 is at least 3.1, while 3.0 is
    // not.
    return key->majorVersion > major || (key->majorVersion == major && key->minorVersion >= minor);
}

uint32_t rsa_crt_available(const km_operation_t *operation) {
    const km_key_context_t *key = &operation->keyblob;
    // The version test comes first, so older blobs answer 0 without a look at their material.
    // Material that fails its check also answers 0, not an error.
    if (!km_rsa_blob_at_least(key, 3, 1) || key->teeParams.keySize.value < KM_RSA_MIN_CRT_BITS ||
        km_rsa_material_check(key->keyMaterial, key->key_material_size) != KM_ERROR_OK)
        return 0;
    // All five values are needed together; a single missing one turns CRT off.
    for (uint32_t i = KM_RSA_P; i < KM_RSA_ENTRIES; ++i)
        if (entry_offset(key->keyMaterial, i) == 0 || entry_length(key->keyMaterial, i) == 0) return 0;
    return 1;
}

int32_t km_rsa_load_numbers(vesk_rsa_key *key, const km_rsa_value_t values[KM_RSA_ENTRIES], uint32_t crt) {
    struct Load {
        vesk_bigint **number;
        uint32_t entry;
    };
    // e, d and n stand first so that a count of 3 loads exactly the numbers a key without CRT
    // needs. The entry field maps each back to its header position, which is in a different order.
    const Load loads[] = {{&key->e, KM_RSA_E},   {&key->d, KM_RSA_D},       {&key->n, KM_RSA_N},
                          {&key->p, KM_RSA_P},   {&key->q, KM_RSA_Q},       {&key->qInv, KM_RSA_QINV},
                          {&key->dP, KM_RSA_DP}, {&key->dQ, KM_RSA_DQ}};
    const uint32_t count = crt ? KM_RSA_ENTRIES : 3;
    for (uint32_t i = 0; i < count; ++i) {
        const km_rsa_value_t *v = &values[loads[i].entry];
        if (km2_rsa_init_key(loads[i].number, v->data, v->length) != 0) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    // Taken from the stored length, not from the number itself: a modulus of 256 bytes gives 2048
    // even if its top bits are 0.
    key->bits = 8 * values[KM_RSA_N].length;
    return KM_ERROR_OK;
}

// The record must have been zeroed before its numbers were made, since every pointer is handed to
// the release call. The pointers are cleared afterwards, so a second call does not release a
// number twice. The record itself is not freed.
void rsa_free_key_values(vesk_rsa_key *key) {
    if (key == nullptr) return;
    vesk_bigint **numbers[KM_RSA_ENTRIES] = {&key->n, &key->e, &key->d, &key->p, &key->q, &key->qInv, &key->dP, &key->dQ};
    for (vesk_bigint **number : numbers) {
        km2_bigint_release(*number);
        *number = nullptr;
    }
}

// Goes by the purpose of the running operation, not by the purposes the key allows. Without a
// purpose *is_public is left unwritten.
int32_t rsa_is_public_operation(km_operation_t *operation, uint8_t *is_public) {
    const km_opt_u32_t *purpose = &operation->algCtx.purpose;
    if (!purpose->present) return KM_ERROR_INCOMPATIBLE_PURPOSE;
    *is_public = purpose->value == KM_PURPOSE_ENCRYPT || purpose->value == KM_PURPOSE_VERIFY ? 1 : 0;
    return KM_ERROR_OK;
}

int32_t rsa_generate(km_operation_t *operation) {
    km_tee_params_t *tee = &operation->keyblob.teeParams;
    const uint32_t bits = tee->keySize.value;
    // Sizes go in steps of 64 bits from 256: 320 passes, 1000 does not because 1000 % 64 is 40.
    if (!tee->keySize.present || bits % 64 != 0 || bits < 256) {
        KM_LOG_FAILURE(KM_ERROR_UNSUPPORTED_KEY_SIZE);
        return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    const uint64_t exponent = tee->rsaPublicExponent.value;
    if (!tee->rsaPublicExponent.present || (exponent != kExponent3 && exponent != kExponentF4)) {
        vesk_log_printf(VESK_LOG_ERROR, "rsaPublicExponent error: %llu", (unsigned long long)exponent);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint8_t e[kExponentBytes];
    // Big-endian with leading zeros: 65537 becomes 00 00 01 00 01 and 3 becomes 00 00 00 00 03.
    for (uint32_t i = 0; i < kExponentBytes; ++i) e[i] = static_cast<uint8_t>(exponent >> (8 * (kExponentBytes - 1 - i)));

    vesk_rsa_key key;
    mem_fill(&key, 0, sizeof key);
    int32_t ret = make_numbers(&key);
    if (ret == KM_ERROR_OK) {
        // The type set here also tells serialize_generated how many values to store. From 512 bits
        // on that is all eight, the same limit rsa_crt_available applies when the key is used.
        key.type = bits < KM_RSA_MIN_CRT_BITS ? VESK_RSA_KEY_GENERATED : VESK_RSA_KEY_GENERATED_CRT;
        ret = km2_util_rsa_keypair_generate(&key, bits / 8, e, kExponentBytes);
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    }
    if (ret == KM_ERROR_OK) ret = serialize_generated(&operation->keyblob, &key);
    // Reached on every path once the record is zeroed, including a make_numbers that stopped
    // halfway. The key material holds its own copy by now.
    rsa_free_key_values(&key);
    return ret;
}

int32_t rsa_import(uint32_t key_format, km_operation_t *operation, const uint8_t *key, uint32_t key_len) {
    if (key_format != KM_KEY_FORMAT_PKCS8) {
        KM_LOG_FAILURE(KM_ERROR_INCOMPATIBLE_KEY_FORMAT);
        return KM_ERROR_INCOMPATIBLE_KEY_FORMAT;
    }
    if (key == nullptr || key_len > kMaxPkcs8Length) {
        KM_LOG_BOUND(key_len, "<=", kMaxPkcs8Length);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    vesk_pkcs8_key parsed;
    mem_fill(&parsed, 0, sizeof parsed);
    int32_t ret = km2_util_rsa_pkcs8_parse(key, static_cast<uint16_t>(key_len), &parsed);
    // The parser's own codes are only logged; the caller sees one mismatch error for input that
    // does not parse.
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        ret = KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    } else {
        ret = import_parsed(operation, &parsed);
    }
    // The record describes private values, so it is cleared on success and failure alike. This has
    // to stay after import_parsed, which reads through it.
    mem_fill(&parsed, 0, sizeof parsed);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

// The record borrows n and e from the key material. It must not be used after the material is
// released or replaced.
int32_t rsa_get_cert_key_info(km_operation_t *operation, x509CertKeyInfo_t *out) {
    const int32_t ret = checked_material(operation);
    if (ret != KM_ERROR_OK) return ret;
    const km_rsa_value_t n = km_rsa_material_value(operation->keyblob.keyMaterial, KM_RSA_N);
    const km_rsa_value_t e = km_rsa_material_value(operation->keyblob.keyMaterial, KM_RSA_E);
    *out = x509CertKeyInfo_t{kRsaEncryptionOid, sizeof kRsaEncryptionOid, 1, nullptr, 0, X509_KEY_RSA,
                             n.data, n.length, e.data, e.length};
    return KM_ERROR_OK;
}

// The answer is fixed and does not depend on the operation or its key. It names the same digest
// and padding that sign_rsa_tbscert signs with.
int32_t rsa_get_cert_sig_alg(km_operation_t *operation, x509SigAlg_t *out) {
    (void)operation;
    *out = x509SigAlg_t{kSha256WithRsaOid, sizeof kSha256WithRsaOid, X509_ALG_NULL_PARAMETER, {0, 0}};
    return KM_ERROR_OK;
}

int32_t rsa_export(uint32_t key_format, km_operation_t *operation, uint8_t *output, uint32_t capacity,
                   uint32_t *output_len) {
    if (operation == nullptr || output == nullptr || output_len == nullptr || capacity == 0) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_ARGUMENT);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    *output_len = 0;
    int32_t ret = km_key_format_only(KM_KEY_FORMAT_X509, key_format, __func__);
    if (ret != KM_ERROR_OK) return ret;
    ret = checked_material(operation);
    if (ret != KM_ERROR_OK) return ret;
    const km_rsa_value_t n = km_rsa_material_value(operation->keyblob.keyMaterial, KM_RSA_N);
    const km_rsa_value_t e = km_rsa_material_value(operation->keyblob.keyMaterial, KM_RSA_E);

    // Two output forms exist. Without SPKI export the caller gets the material layout itself,
    // holding n and e only; otherwise a DER public key.
    if (!km_alg_exports_spki()) {
        // For n of 256 bytes and e of 3 this is 64 + 256 + 3 = 323.
        const uint64_t needed = static_cast<uint64_t>(KM_RSA_HEADER_SIZE) + n.length + e.length;
        if (capacity < needed) {
            vesk_log_printf(VESK_LOG_ERROR, "*exp_key_length: %u", (unsigned)capacity);
            vesk_log_printf(VESK_LOG_ERROR, "*sizeof(km_rsa_key_blob_new_type_t): %u", (unsigned)KM_RSA_HEADER_SIZE);
            return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        }
        const uint32_t lengths[KM_RSA_ENTRIES] = {n.length, e.length, 0, 0, 0, 0, 0, 0};
        layout_header(output, lengths);
        // layout_header gave the six empty entries the end offset, 323 in that example. Bytes 16
        // to 63 are cleared so that absent entries read as 0 in both fields.
        mem_fill(output + 8 * KM_RSA_D, 0, 8 * (KM_RSA_ENTRIES - KM_RSA_D));  // only n and e leave
        memcpy_bounded(output + KM_RSA_HEADER_SIZE, n.length, n.data, n.length);
        memcpy_bounded(output + KM_RSA_HEADER_SIZE + n.length, e.length, e.data, e.length);
        *output_len = static_cast<uint32_t>(needed);
        return KM_ERROR_OK;
    }

    uint8_t *der = nullptr;
    uint32_t der_len = 0;
    // rsa_get_cert_key_info is passed as the source of n and e, so the exported key and a
    // certificate's key record are built from the same values.
    ret = km_alg_public_key_der(operation, rsa_get_cert_key_info, capacity, &der, &der_len);
    if (ret == KM_ERROR_OK)
        ret = is_soter_key(operation) ? export_soter_key(operation, der, der_len, output, capacity, output_len)
                                      : km_alg_copy_out(output, capacity, der, der_len, output_len, __func__);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_free(der);
    return ret;
}

int32_t rsa_key_upgrade(km_operation_t *operation) {
    km_key_context_t *key = &operation->keyblob;
    // Blobs from 3.1 on are left as they are, without even a check of their material.
    if (km_rsa_blob_at_least(key, 3, 1)) return KM_ERROR_OK;
    if (key->keyMaterial == nullptr || checked_material(operation) != KM_ERROR_OK) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    km_rsa_value_t values[KM_RSA_ENTRIES];
    material_values(key->keyMaterial, values);
    // Dropping the CRT entries before the rebuild leaves n, e and d. The remaining pointers still
    // refer to the old material, which build_material frees only after copying.
    for (uint32_t i = KM_RSA_P; i < KM_RSA_ENTRIES; ++i) values[i] = km_rsa_value_t{nullptr, 0};
    const int32_t ret = build_material(key, values);
    if (ret != KM_ERROR_OK) {
        // The old material goes all the same: a blob that cannot be rebuilt
        // keeps nothing the operation could free twice.
        KM_LOG_FAILURE(ret);
        km_key_material_release(key);
        return ret;
    }
    // This covers bytes 24 to 63, where layout_header had put the end offset with length 0.
    mem_fill(key->keyMaterial + 8 * KM_RSA_P, 0, 8 * (KM_RSA_ENTRIES - KM_RSA_P));  // absent CRT entries are 0
    return KM_ERROR_OK;
}

int32_t rsa_encrypt_decrypt_secret(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                   uint8_t *tag, uint32_t tag_len) {
    int32_t ret = checked_material(operation);
    if (ret == KM_ERROR_OK) {
        uint8_t *material = operation->keyblob.keyMaterial;
        // The header, n and e are not part of the encrypted range, so the offset and lengths can
        // be read in either direction. With d of 256 bytes and five CRT values of 128, a 3.1 blob
        // covers 256 bytes and a 3.2 blob 256 + 640 = 896. Changing the range for an existing
        // version would make its stored blobs undecryptable.
        uint32_t secret_len = entry_length(material, KM_RSA_D);
        if (km_rsa_blob_at_least(&operation->keyblob, 3, 2))
            for (uint32_t i = KM_RSA_P; i < KM_RSA_ENTRIES; ++i) secret_len += entry_length(material, i);
        ret = encryptDecryptKeyBlob(direction, material + entry_offset(material, KM_RSA_D), secret_len, iv, iv_len, tag,
                                    tag_len, operation);
    }
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

// Signs with the attestation key's plain n, e and d: the data is hashed with SHA-256 and the
// digest is signed with PKCS #1 v1.5 padding. Each step runs only if the one before succeeded, and
// the cleanup at the end runs in all cases.
int32_t sign_rsa_tbscert(const km_attest_rsa_key_t *key, const uint8_t *data, uint32_t data_len,
                         uint8_t *signature, uint32_t *signature_len) {
    vesk_rsa_key rsa;
    // Only three of the eight numbers are loaded below; zeroing leaves the other pointers null for
    // rsa_free_key_values.
    mem_fill(&rsa, 0, sizeof rsa);
    km_rsa_value_t values[KM_RSA_ENTRIES] = {};
    values[KM_RSA_N] = {key->modulus, key->modulus_length};
    values[KM_RSA_E] = {key->public_exponent, key->public_exponent_length};
    values[KM_RSA_D] = {key->private_exponent, key->private_exponent_length};
    int32_t ret = km_rsa_load_numbers(&rsa, values, 0);
    uint8_t digest[kSha256Bytes];
    if (ret == KM_ERROR_OK) ret = km_hash(KM_DIGEST_SHA_2_256, data, data_len, digest, sizeof digest);
    if (ret == KM_ERROR_OK) {
        rsa.type = VESK_RSA_KEY_PRIVATE;
        ret = km2_rsa_sign_hash(&rsa, KM_PAD_RSA_PKCS1_1_5_SIGN, KM_DIGEST_SHA_2_256, kAttestSaltLength, digest,
                                sizeof digest, signature, signature_len);
    }
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    mem_fill(digest, 0, sizeof digest);
    rsa_free_key_values(&rsa);
    return ret;
}

VESK_END_C
