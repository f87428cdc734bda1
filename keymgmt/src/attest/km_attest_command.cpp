// ATTEST (attest_key): the certificate chain of an RSA or EC key blob.
//
// The attestation key and the identifier digests are read from their
// objects on every call. The stored chain's table is checked again before
// anything of it is copied (objects written by an earlier build may hold
// anything), and the response's size is summed in 64 bits before the
// first byte of the list is written.
#include "km_attest.h"
#include "km_bytes.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_key_commands.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_request_parsers.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// A date record: nine u32 words, second, minute, hour, day, month, year
// and three that are not read.
enum { kSecond = 0, kMinute = 4, kHour = 8, kDay = 12, kMonth = 16, kYear = 20 };
constexpr uint32_t kByteMax = 0xFF;

// A date record as a validity time: 0, or KM_ERROR_UNKNOWN_ERROR for a
// date that does not exist (year past 9999, month 0 or past 12, a day the
// month lacks, 24:00, minute or second 60).
int32_t validity_time(const uint8_t record[KM_ATTEST_DATE_SIZE], der_time_t *out) {
    const uint32_t fields[] = {km_get_u32le(record + kMonth), km_get_u32le(record + kDay),
                               km_get_u32le(record + kHour), km_get_u32le(record + kMinute),
                               km_get_u32le(record + kSecond)};
    for (uint32_t v : fields)
        if (v > kByteMax) return KM_ERROR_UNKNOWN_ERROR;
    *out = der_time_t{km_get_u32le(record + kYear), static_cast<uint8_t>(fields[0]), static_cast<uint8_t>(fields[1]),
                      static_cast<uint8_t>(fields[2]), static_cast<uint8_t>(fields[3]),
                      static_cast<uint8_t>(fields[4])};
    return der_time_valid(out) ? KM_ERROR_OK : KM_ERROR_UNKNOWN_ERROR;
}

// The response: the new certificate, then the chain's, behind their table.
int32_t write_response(const km_buffer_t *certificate, const der_span_t *chain, uint32_t count, uint8_t *rsp,
                       uint32_t rsp_len) {
    const uint64_t n = static_cast<uint64_t>(count) + 1;
    uint64_t needed = KM_ATTEST_LIST_AT + KM_CHAIN_ENTRY_SIZE * n + certificate->data_length;
    der_span_t cert;
    for (uint32_t i = 0; i < count; ++i) {
        km_chain_entry(chain->data, chain->length, count, i, &cert);
        needed += cert.length;
    }
    if (needed > rsp_len) {
        KM_LOG_BOUND(rsp_len, ">=", needed);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    km_put_u32le(rsp + 4, 0);
    km_put_u32le(rsp + 8, KM_ATTEST_LIST_AT);
    km_put_u32le(rsp + 12, static_cast<uint32_t>(needed - KM_ATTEST_LIST_AT));
    km_put_u32le(rsp + 16, static_cast<uint32_t>(n));
    uint8_t *entry = rsp + KM_ATTEST_LIST_AT;
    uint32_t at = static_cast<uint32_t>(KM_CHAIN_ENTRY_SIZE * n);  // from the list's start
    for (uint32_t i = 0; i < n; ++i, entry += KM_CHAIN_ENTRY_SIZE) {
        if (i == 0) cert = der_span_t{certificate->data, certificate->data_length};
        else km_chain_entry(chain->data, chain->length, count, i - 1, &cert);
        km_put_u32le(entry, at);
        km_put_u32le(entry + 4, cert.length);
        memcpy_bounded(rsp + KM_ATTEST_LIST_AT + at, cert.length, cert.data, cert.length);
        at += cert.length;
    }
    return KM_ERROR_OK;
}

int32_t attest(const uint8_t *request, uint32_t request_len, km_operation_t *op, uint8_t *rsp, uint32_t rsp_len) {
    uint8_t not_before_record[KM_ATTEST_DATE_SIZE], not_after_record[KM_ATTEST_DATE_SIZE];
    int32_t ret = deserializeAttest(request, request_len, op, not_before_record, not_after_record);
    if (ret != KM_ERROR_OK) return ret;
    const uint32_t algorithm = op->keyblob.teeParams.algorithm.value;
    if (algorithm != KM_ALGORITHM_RSA && algorithm != KM_ALGORITHM_EC) {
        vesk_log_printf(VESK_LOG_ERROR, "Attestation for alg: %u not supported", (unsigned)algorithm);
        return KM_ERROR_INCOMPATIBLE_ALGORITHM;
    }
    if (op->attestationApplicationId.data == nullptr) return KM_ERROR_ATTESTATION_APPLICATION_ID_MISSING;
    ret = km_check_rollback_key_id(op, 0);
    if (ret != KM_ERROR_OK) return ret;

    km_buffer_t *image = algorithm == KM_ALGORITHM_RSA ? &op->rsaAttestationKey : &op->ecAttestationKey;
    ret = km_read_attestation_key(km_attest_key_object(algorithm), &image->data, &image->data_length);
    if (ret != KM_ERROR_OK) return ret;
    for (uint32_t k = 0; k < KM_DEVICE_ID_KINDS && ret == KM_ERROR_OK; ++k)
        ret = validate_device_ids(&op->deviceIds[k], km_device_id_objects[k]);
    if (ret != KM_ERROR_OK) return ret;

    der_time_t not_before, not_after;
    if (validity_time(not_before_record, &not_before) != KM_ERROR_OK ||
        validity_time(not_after_record, &not_after) != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: invalid validity time", __func__);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    der_span_t chain, parent;
    uint32_t count = 0;
    ret = km_image_chain(image, algorithm, &chain, &count);
    if (ret != KM_ERROR_OK) return ret;
    km_chain_entry(chain.data, chain.length, count, 0, &parent);
    ret = write_attestation_cert(op, &parent, &not_before, &not_after);
    if (ret != KM_ERROR_OK) return ret;
    return write_response(&op->certificate, &chain, count, rsp, rsp_len);
}

}  // namespace

VESK_BEGIN_C

int32_t attest_key(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    mem_fill(op, 0, sizeof *op);
    const int32_t ret = attest(request, request_len, op, response, response_len);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_operation_free(op);
    return ret;
}

VESK_END_C
