/*
 * HMAC-SHA256 contexts: ten handle slots (0 = free), each with a 64-byte
 * MAC buffer. An update computes the MAC of its data alone under the key,
 * replacing the buffer; the end command hands out 32 bytes of it. A
 * failure after the handle was found frees the slot and clears its buffer.
 */
#include "kest.h"
#include "kest_keys.h"
#include "kest_slots.h"
#include "vesk/crypto_engine.h"
#include "vesk/mem.h"

namespace {

constexpr uint32_t kSlots = KEST_SLOTS;
constexpr uint32_t kMacBuffer = 64;
constexpr uint32_t kMacLength = 32;

uint32_t g_handles[kSlots];
uint8_t g_macs[kSlots][kMacBuffer];


void end_slot(int slot) {
    mem_fill(g_macs[slot], 0, kMacBuffer);
    g_handles[slot] = 0;
}

// The MAC of data under the key of key_id into the slot's buffer.
uint32_t mac_into(const char *name, int slot, uint32_t key_id, const uint8_t *data, uint32_t length) {
    uint8_t *key = nullptr;
    uint32_t key_len = 0;
    uint32_t st = kest_key_read_copy(name, key_id, &key, &key_len);
    if (st != KEST_OK) return st;
    mem_fill(g_macs[slot], 0, kMacBuffer);
    const int r = vesk_hmac(VESK_HMAC_SHA256, data, length, key, static_cast<uint16_t>(key_len), g_macs[slot]);
    if (r != 0) {
        KEST_LOG("%s: kvos_hmac failed    ret %d", name, r);
        st = KEST_ERR_CRYPTO;
    }
    kest_wipe_free(key, key_len);
    return st;
}

}  // namespace

VESK_BEGIN_C

uint32_t kest_hmac_slots_full(void) { return kest_slot_free(g_handles) < 0 ? 1u : 0u; }

uint32_t Kest_Hmac_Init(uint32_t handle) {
    const char *name = "Kest_Hmac_Init";
    if (handle == 0) {
        KEST_LOG("%s: invalid input data", name);
        return KEST_ERR_INPUT;
    }
    const int slot = kest_slot_free(g_handles);
    if (slot < 0) {
        KEST_LOG("%s: could not obtain a context", name);
        return KEST_ERR_CONTEXT;
    }
    mem_fill(g_macs[slot], 0, kMacBuffer);
    g_handles[slot] = handle;
    return KEST_OK;
}

uint32_t Kest_Hmac_Update(uint32_t key_id, uint32_t handle, const uint8_t *data, uint32_t length) {
    const char *name = "Kest_Hmac_Update";
    uint32_t st = kest_data_fits(name, length);
    if (st != KEST_OK) return st;
    int slot;
    st = kest_slot_lookup(name, g_handles, handle, &slot);
    if (st != KEST_OK) return st;
    if (data == nullptr) {
        KEST_LOG("%s: data NULL pointer", name);
        st = KEST_ERR_NULL;
    } else {
        st = mac_into(name, slot, key_id, data, length);
    }
    if (st != KEST_OK) end_slot(slot);
    return st;
}

uint32_t Kest_Hmac_End(uint32_t handle, uint8_t *mac, uint32_t *mac_len) {
    const char *name = "Kest_Hmac_End";
    int slot;
    const uint32_t st = kest_slot_lookup(name, g_handles, handle, &slot);
    if (st != KEST_OK) return st;
    if (mac == nullptr) {
        KEST_LOG("%s: mac NULL pointer", name);
        end_slot(slot);
        return KEST_ERR_NULL;
    }
    memcpy_bounded(mac, kMacLength, g_macs[slot], kMacLength);
    *mac_len = kMacLength;
    end_slot(slot);
    return KEST_OK;
}

VESK_END_C
