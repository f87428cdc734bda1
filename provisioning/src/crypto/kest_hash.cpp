/*
 * The one hash kest keeps open between commands, over normal-world
 * buffers: each update registers the caller's range as a shared buffer,
 * hashes it in place and deregisters it on every path once registered.
 *
 * Codes: 2 SHA-1, 3 SHA-256, 1 when no hash is open. Any failure of an
 * update or a final ends the hash.
 */
#include "kest.h"
#include "vesk/crypto_engine.h"
#include "vesk/device_services.h"

namespace {

constexpr uint32_t kNoHash = 1;
constexpr uint32_t kSha1Length = 20;
constexpr uint32_t kSha256Length = 32;

vesk_crypto_holder *g_hash;
uint32_t g_hash_code = kNoHash;

void end_hash(void) {
    if (g_hash != nullptr) vesk_hash_free_ctx(g_hash);
    g_hash = nullptr;
    g_hash_code = kNoHash;
}

// The update's steps on a registered buffer; the first failure's status.
uint32_t hash_shared(const char *name, void *address, uint32_t length) {
    int r = vesk_prepare_shared_buf_for_secure_read(address, length);
    if (r < 0) {
        KEST_LOG("%s: vesk_prepare_shared_buf_for_secure_read failed    ret %d", name, r);
        return KEST_ERR_SHARED_BUFFER;
    }
    r = vesk_hash_update(g_hash, address, length);
    if (r < 0) {
        KEST_LOG("%s: vesk_hash_update failed    ret %d", name, r);
        return KEST_ERR_CRYPTO;
    }
    r = vesk_prepare_shared_buf_for_nosecure_read(address, length);
    if (r < 0) {
        KEST_LOG("%s: vesk_prepare_shared_buf_for_nosecure_read failed    ret %d", name, r);
        return KEST_ERR_SHARED_BUFFER;
    }
    return KEST_OK;
}

}  // namespace

VESK_BEGIN_C

uint32_t Kest_HashInit(uint32_t algorithm) {
    const char *name = "Kest_HashInit";
    uint32_t code;
    if (algorithm == 1)
        code = VESK_HASH_SHA1;
    else if (algorithm == 2 || algorithm == 0x100)
        code = VESK_HASH_SHA256;
    else {
        KEST_LOG("%s: invalid input data", name);
        return KEST_ERR_INPUT;
    }
    end_hash();
    if (vesk_hash_init(code, &g_hash) != 0) {
        g_hash = nullptr;
        KEST_LOG("%s: could not obtain a context", name);
        return KEST_ERR_CONTEXT;
    }
    g_hash_code = code;
    return KEST_OK;
}

uint32_t Kest_HashUpdate(void *address, uint32_t length) {
    const char *name = "Kest_HashUpdate";
    if (g_hash_code == kNoHash) {
        KEST_LOG("%s: could not find context (%x)", name, 0u);
        return KEST_ERR_CONTEXT;
    }
    uint32_t st = KEST_OK;
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    if (address == nullptr) {
        KEST_LOG("%s: data NULL pointer", name);
        st = KEST_ERR_NULL;
    } else if (length > UINTPTR_MAX - start || !vesk_is_nonsecure_range(address, length)) {
        KEST_LOG("%s: illegal secure access attempt", name);
        st = KEST_ERR_NOT_NONSECURE;
    } else if (length != 0) {  // nothing to share or hash for an empty range
        const int r = vesk_register_shared_buffer(address, length);
        if (r < 0) {
            KEST_LOG("%s: vesk_register_shared_buffer failed    ret %d", name, r);
            st = KEST_ERR_SHARED_BUFFER;
        } else {
            st = hash_shared(name, address, length);
            const int d = vesk_deregister_shared_buffer(address);
            if (d < 0) {
                KEST_LOG("%s: vesk_deregister_shared_buffer failed    ret %d", name, d);
                if (st == KEST_OK) st = KEST_ERR_SHARED_BUFFER;
            }
        }
    }
    if (st != KEST_OK) end_hash();
    return st;
}

uint32_t Kest_HashFinal(uint8_t *digest, uint32_t digest_len) {
    const char *name = "Kest_HashFinal";
    if (digest == nullptr) {
        KEST_LOG("%s: data NULL pointer", name);
        return KEST_ERR_NULL;
    }
    if (g_hash_code == kNoHash) {
        KEST_LOG("%s: could not find context (%x)", name, 0u);
        return KEST_ERR_CONTEXT;
    }
    uint32_t st = KEST_OK;
    const uint32_t want = g_hash_code == VESK_HASH_SHA1 ? kSha1Length : kSha256Length;
    if (digest_len != want) {
        KEST_LOG("%s: invalid input data", name);
        st = KEST_ERR_INPUT;
    } else {
        const int r = vesk_hash_final(g_hash, digest, digest_len);
        if (r < 0) {
            KEST_LOG("%s: vesk_hash_final failed    ret %d", name, r);
            st = KEST_ERR_CRYPTO;
        }
    }
    end_hash();
    return st;
}

VESK_END_C
