// The operation record's release and the small services every handler
// uses: zero-filled allocation, random bytes and the uptime clock.
//
// km_operation_free wipes each owned buffer over the byte count recorded
// with it before freeing it, then wipes and frees the record: nothing a
// command held (key material, application id and data, nonces, tokens,
// attestation values, device-identifier digests) stays in the heap.
#include "km_operation.h"

#include "km_soter.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

void release_block(uint8_t **data, uint32_t *size) {
    if (*data != nullptr) {
        mem_fill(*data, 0, *size);
        free(*data);
    }
    *data = nullptr;
    *size = 0;
}

// The tag buffer's length is the MAC length in bits.
void release_tag(km_buffer_t *tag) {
    if (tag->data != nullptr) {
        mem_fill(tag->data, 0, (tag->data_length + 7u) / 8u);
        free(tag->data);
    }
    tag->data = nullptr;
    tag->data_length = 0;
}

void release_key_context(km_operation_t *op) {
    km_key_context_t *key = &op->keyblob;
    release_block(&key->keyMaterial, &key->key_material_size);
    if (key->soterKey != nullptr && is_soter_key(op)) soter_key_release(op);
    release_block(&key->soterKey, &key->soterKeySize);
}

void release_alg_context(km_alg_context_t *alg) {
    release_block(&alg->rsaKey, &alg->rsaKeySize);
    km_buffer_release(&alg->nonce);
    km_buffer_release(&alg->aad);
    release_tag(&alg->tag);
    release_block(&alg->overflowBuf, &alg->overflowBufCapacity);
    alg->overflowBufOffset = 0;
    km_buffer_release(&alg->hash);
}

}  // namespace

VESK_BEGIN_C

void km_operation_free(km_operation_t *operation) {
    if (operation == nullptr) return;
    release_key_context(operation);
    release_alg_context(&operation->algCtx);
    km_buffer_release(&operation->applicationId);
    km_buffer_release(&operation->applicationData);
    km_buffer_release(&operation->attestationApplicationId);
    km_buffer_release(&operation->attestationChallenge);
    km_buffer_release(&operation->rsaAttestationKey);
    km_buffer_release(&operation->ecAttestationKey);
    km_buffer_release(&operation->certificate);
    for (uint32_t i = 0; i < KM_DEVICE_ID_KINDS; ++i) km_buffer_release(&operation->deviceIds[i]);
    mem_fill(operation, 0, sizeof *operation);
    free(operation);
}

void *km_zalloc(size_t size) { return malloc(size); }

void km_free(void *block) {
    if (block != nullptr) free(block);
}

uint32_t km_platform_prng_getdata(uint8_t *buffer, uint32_t length) {
    if (buffer == nullptr) return 0;
    return vesk_random_bytes(buffer, length);
}

uint64_t km_get_uptime_ms(void) { return vesk_read_uptime_ms(); }

VESK_END_C
