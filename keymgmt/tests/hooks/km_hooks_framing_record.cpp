/*
 * Framing hooks for the operation record and the algorithm table (ids in
 * km_hooks_framing.h; answers are raw words from response offset 8).
 *
 * The record hook fills a fresh record the way the parsers and back ends
 * would (every buffer member set and filled with 0xA5, or only the key
 * material), frees it with km_operation_free, and then reads the freed
 * blocks back: the library heap rewrites only block headers on a free, so
 * a byte that is not zero there is one the release did not wipe.
 */
#include "km_hooks_framing.h"
#include "km_hooks_framing_writer.h"
#include "km_operation.h"
#include "km_soter.h"
#include "vesk/runtime_state.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kMaxBlocks = 24;
constexpr uint8_t kFill = 0xA5;

struct block_list {
    uint8_t *at[kMaxBlocks];
    uint32_t size[kMaxBlocks];
    uint32_t count;
};

uint8_t *attach(block_list *blocks, uint32_t size) {
    uint8_t *p = static_cast<uint8_t *>(malloc(size));
    if (p == nullptr || blocks->count == kMaxBlocks) return p;
    mem_fill(p, kFill, size);
    blocks->at[blocks->count] = p;
    blocks->size[blocks->count] = size;
    ++blocks->count;
    return p;
}

void attach_buffer(block_list *blocks, km_buffer_t *b, uint32_t size) {
    b->data = attach(blocks, size);
    b->data_length = size;
}

void fill_record(km_operation_t *op, block_list *blocks, bool material_only) {
    op->keyblob.keyMaterial = attach(blocks, 40);
    op->keyblob.key_material_size = 40;
    mem_fill(op->authToken, kFill, sizeof op->authToken);
    mem_fill(&op->rootOfTrust, kFill, sizeof op->rootOfTrust);
    op->operationHandle = 0xA5A5A5A5A5A5A5A5ull;
    op->keyblob.teeParams.algorithm.present = 1;
    op->keyblob.teeParams.algorithm.value = 32;
    if (material_only) return;

    // A SOTER record with its magic, owning a common key.
    auto *soter = reinterpret_cast<soter_key_record_t *>(attach(blocks, sizeof(soter_key_record_t)));
    soter->magic = KM_SOTER_MAGIC;
    soter->word = 0;
    soter->key.width = 0;
    soter->key.data = attach(blocks, 6);
    soter->key_length = 6;
    op->keyblob.soterKey = reinterpret_cast<uint8_t *>(soter);
    op->keyblob.soterKeySize = sizeof(soter_key_record_t);
    km_alg_context_t *alg = &op->algCtx;
    alg->rsaKey = attach(blocks, 24);
    alg->rsaKeySize = 24;
    attach_buffer(blocks, &alg->nonce, 12);
    attach_buffer(blocks, &alg->aad, 10);
    alg->tag.data = attach(blocks, 16);
    alg->tag.data_length = 128;  // bits
    alg->overflowBuf = attach(blocks, 16);
    alg->overflowBufCapacity = 16;
    alg->overflowBufOffset = 5;
    attach_buffer(blocks, &alg->hash, 32);
    attach_buffer(blocks, &op->applicationId, 7);
    attach_buffer(blocks, &op->applicationData, 9);
    attach_buffer(blocks, &op->attestationApplicationId, 11);
    attach_buffer(blocks, &op->attestationChallenge, 5);
    attach_buffer(blocks, &op->rsaAttestationKey, 20);
    attach_buffer(blocks, &op->ecAttestationKey, 21);
    attach_buffer(blocks, &op->certificate, 33);
    for (uint32_t k = 0; k < KM_DEVICE_ID_KINDS; ++k) attach_buffer(blocks, &op->deviceIds[k], 3 + k);
}

bool all_zero(const uint8_t *p, uint32_t n) {
    uint8_t acc = 0;
    for (uint32_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

}  // namespace

// Answers [8 heap in use before][12 with the record filled][16 after the
// free][20 blocks attached][24 blocks not wiped][28 1 when the record's own
// bytes were wiped].
int32_t km_hooks_record_free(const uint8_t *req, uint32_t req_len, km_hooks_writer *w) {
    const uint32_t flags = req_len >= 8 ? km_get_u32le(req + 4) : 0;
    const uint32_t before = vesk_heap_ctx.bytes_in_use;
    if (flags & KM_HOOK_FREE_NULL) {
        km_operation_free(nullptr);
        const uint32_t words[6] = {before, before, vesk_heap_ctx.bytes_in_use, 0, 0, 1};
        for (uint32_t v : words) km_hooks_put(w, v);
        return 0;
    }
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) return -41;
    block_list blocks = {{nullptr}, {0}, 0};
    fill_record(op, &blocks, (flags & KM_HOOK_FREE_MATERIAL_ONLY) != 0);
    const uint32_t filled = vesk_heap_ctx.bytes_in_use;

    km_operation_free(op);
    const uint32_t after = vesk_heap_ctx.bytes_in_use;
    uint32_t not_wiped = 0;
    for (uint32_t i = 0; i < blocks.count; ++i) not_wiped += all_zero(blocks.at[i], blocks.size[i]) ? 0 : 1;
    const uint32_t record_wiped = all_zero(reinterpret_cast<const uint8_t *>(op), sizeof(km_operation_t));

    const uint32_t words[6] = {before, filled, after, blocks.count, not_wiped, record_wiped};
    for (uint32_t v : words) km_hooks_put(w, v);
    return 0;
}

// Answers [8 1 when found][12 the entry's algorithm][16 bit i set for each
// non-empty slot, generate = bit 0 .. upgrade = bit 11].
void km_hooks_alg_ops(const uint8_t *req, uint32_t req_len, km_hooks_writer *w) {
    const km_alg_ops_t *ops = req_len >= 8 ? km_get_alg_ops(km_get_u32le(req + 4)) : nullptr;
    uint32_t slots = 0;
    if (ops != nullptr) {
        const bool set[12] = {ops->generate != nullptr,
                              ops->begin != nullptr,
                              ops->update != nullptr,
                              ops->finish != nullptr,
                              ops->abort != nullptr,
                              ops->import != nullptr,
                              ops->export_key != nullptr,
                              ops->is_public_operation != nullptr,
                              ops->encrypt_decrypt_secret != nullptr,
                              ops->get_cert_key_info != nullptr,
                              ops->get_cert_sig_alg != nullptr,
                              ops->upgrade != nullptr};
        for (uint32_t i = 0; i < 12; ++i) slots |= set[i] ? 1u << i : 0u;
    }
    km_hooks_put(w, ops != nullptr);
    km_hooks_put(w, ops != nullptr ? ops->algorithm : 0);
    km_hooks_put(w, slots);
}
