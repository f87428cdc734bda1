/*
 * basalt_entry, the builder of the interface tables and their teardown.
 *
 * The tables live in the caller's heap: the root (nine words) and eight
 * records, allocated in root-word order, freed only by basalt_deinit.
 */
#include <string.h>

#include "core/tables.h"

namespace {

// Root words 0 and 2-8 hold the records; word 1 is the version.
constexpr unsigned kRecordWords[] = {0, 2, 3, 4, 5, 6, 7, 8};

constexpr uint32_t kRecordBytes[] = {
    sizeof(basalt_mem_ops),     sizeof(basalt_bigint_ops), sizeof(basalt_rsa_ops),  sizeof(basalt_platform_ops),
    sizeof(basalt_ecc_ops),     sizeof(basalt_cipher_ops), sizeof(basalt_hash_ops), sizeof(basalt_des_ops),
};

void **root_words(basalt_root *root) { return reinterpret_cast<void **>(root); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t basalt_entry(basalt_root **root_slot, basalt_init_args *args) {
    return basalt_init(root_slot, args);
}

int32_t basalt_init(basalt_root **root_slot, basalt_init_args *args) {
    if (args == nullptr) return 1;

    basalt_heap_ctx *ctx = args->heap_ctx;
    basalt_heap_desc *desc = args->heap_desc;
    // Ends the application on an area it refuses; leaves a live heap alone.
    basalt_heap_init(ctx, desc, args->heap_base, static_cast<uint32_t>(args->heap_size));

    if (root_slot == nullptr || *root_slot != nullptr) return -1;

    auto *root = static_cast<basalt_root *>(basalt_heap_malloc(ctx, desc, sizeof(basalt_root)));
    if (root == nullptr) {
        // Nothing was built, yet the heap is given back as after any failed build.
        basalt_heap_deinit(ctx, desc);
        return -1;
    }
    *root_slot = root;
    memset(root, 0, sizeof *root);

    void **words = root_words(root);
    for (unsigned i = 0; i < sizeof kRecordWords / sizeof kRecordWords[0]; ++i) {
        void *rec = basalt_heap_malloc(ctx, desc, kRecordBytes[i]);
        if (rec == nullptr) {
            basalt_deinit(root, ctx, desc);
            *root_slot = nullptr;
            return -1;
        }
        memset(rec, 0, kRecordBytes[i]);
        words[kRecordWords[i]] = rec;
    }

    basalt_fill_mem_ops(root->mem_ops);
    root->api_version = BASALT_API_VERSION;
    basalt_fill_bigint_ops(root->bigint_ops);
    basalt_fill_rsa_ops(root->rsa_ops);
    basalt_fill_platform_ops(root->platform_ops);
    basalt_fill_ecc_ops(root->ecc_ops);
    basalt_fill_cipher_ops(root->cipher_ops);
    basalt_fill_hash_ops(root->hash_ops);
    basalt_fill_des_ops(root->des_ops);
    return 0;
}

void basalt_deinit(basalt_root *root, basalt_heap_ctx *ctx, basalt_heap_desc *desc) {
    if (root == nullptr) return;
    void **words = root_words(root);
    for (unsigned w : kRecordWords) {
        if (words[w] != nullptr) {
            basalt_heap_free(ctx, desc, words[w]);
            words[w] = nullptr;
        }
    }
    basalt_heap_free(ctx, desc, root);
    // Ends the application when the heap still has bytes in use.
    basalt_heap_deinit(ctx, desc);
}

}  // extern "C"
