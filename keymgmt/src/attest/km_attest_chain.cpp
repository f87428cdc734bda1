// The chain table of an attestation key (km_attest.h): the bounds of every
// entry, checked in 64-bit sums when a chain is provisioned and again when
// a stored one is used, so no offset or length from an object can reach
// past the chain.
#include "km_attest.h"
#include "km_attest_key.h"
#include "km_bytes.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"

namespace {

// Where the chain record sits in an image of the algorithm.
uint32_t chain_record_at(uint32_t algorithm) {
    return algorithm == KM_ALGORITHM_RSA ? KM_ATTEST_RSA_CHAIN_RECORD_AT : KM_ATTEST_EC_CHAIN_RECORD_AT;
}

}  // namespace

VESK_BEGIN_C

int km_chain_entry(const uint8_t *chain, uint32_t length, uint32_t count, uint32_t index, der_span_t *cert) {
    *cert = der_span_t{nullptr, 0};
    const uint64_t table = static_cast<uint64_t>(count) * KM_CHAIN_ENTRY_SIZE;
    if (chain == nullptr || index >= count || table > length) return 0;
    const uint8_t *entry = chain + static_cast<uint64_t>(index) * KM_CHAIN_ENTRY_SIZE;
    const uint64_t start = static_cast<uint64_t>(index) * KM_CHAIN_ENTRY_SIZE + km_get_u32le(entry);
    const uint64_t end = start + km_get_u32le(entry + 4);
    if (start < table || end > length || end == start) return 0;
    *cert = der_span_t{chain + start, static_cast<uint32_t>(end - start)};
    return 1;
}

int32_t km_image_chain(const km_buffer_t *image, uint32_t algorithm, der_span_t *chain, uint32_t *count) {
    *chain = der_span_t{nullptr, 0};
    *count = 0;
    if (image->data == nullptr || image->data_length < KM_ATTEST_KEY_HEADER_SIZE ||
        km_get_u32le(image->data + 8) != algorithm) {
        KM_LOG_FAILURE(KM_ERROR_UNKNOWN_ERROR);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    const uint8_t *record = image->data + chain_record_at(algorithm);
    const uint32_t offset = km_get_u32le(record), length = km_get_u32le(record + 4), n = km_get_u32le(record + 8);
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    if (offset != KM_ATTEST_KEY_HEADER_SIZE || end > image->data_length || n == 0) {
        KM_LOG_BOUND(end, "<=", image->data_length);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    der_span_t cert;
    for (uint32_t i = 0; i < n; ++i) {
        if (!km_chain_entry(image->data + offset, length, n, i, &cert)) {
            vesk_log_printf(VESK_LOG_ERROR, "%s: chain entry %u out of bounds", __func__, (unsigned)i);
            return KM_ERROR_UNKNOWN_ERROR;
        }
    }
    *chain = der_span_t{image->data + offset, length};
    *count = n;
    return KM_ERROR_OK;
}

VESK_END_C
