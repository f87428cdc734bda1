/*
 * Test hooks 0x7E02xxxx: the replay-protected partitions, the rollback
 * table, the Gatekeeper record store, the dispatcher's state, the property
 * cache and the name tables, reached directly. Requests carry u32/u64
 * little-endian arguments after the id; answers start at response offset 4
 * (the dispatcher writes the status word).
 *
 *   0x0001 state          -> 15 u32: initialised, configured, version set,
 *                            storage initialised, storage available, device
 *                            handle, KM and GK partition handles, HAL major,
 *                            HAL minor, the three other SET_VERSION words,
 *                            rollback cache present, GK cache present
 *   0x0002 u64            km_add_key_id_rpmb
 *   0x0003 u64            km_check_key_id_rpmb
 *   0x0004 u64            km_delete_key_id_rpmb
 *   0x0005                km_delete_all_keys_rpmb
 *   0x0006 u64 first, u32 n   adds first .. first+n-1, stops at a failure -> u32 added
 *   0x0007 u32 index      -> u64 cached entry, u32 cache present
 *   0x0008 u32 area, len, offset, null   km_rpmb_read_sectors -> the bytes read
 *   0x0009 u32 area, len, offset, null, fill   km_rpmb_write_sectors of fill bytes
 *   0x000A                gk_rpmb_init
 *   0x000B u32 uid, u64 sid, u32 failures, u64 last ms, u32 stored, u32 fill
 *                         fills gk_get_rpmb_data_uid(uid), gk_modify_rpmb_data -> u32 index
 *   0x000C u32 uid        gk_get_rpmb_data_uid -> u32 index, 64 record bytes
 *   0x000D u64 sid        gk_get_rpmb_data -> u32 index, 64 record bytes
 *   0x000E u32 uid        gk_delete_rpmb_data_uid
 *   0x000F                gk_delete_all_rpmb_data
 *   0x0010 u64 sid        remove_redundant_entries(gk_get_rpmb_data(sid))
 *   0x0011                sfs_rpmb_set
 *   0x0012                sfs_rpmb_get -> u32
 *   0x0013                km_check_is_sw_fuse_blown -> u32
 *   0x0014 u32 property   the numeric getter -> u32
 *   0x0015 u32 property   km_property_cache_peek -> u32 value, u32 filled
 *   0x0016 u32 kind, u32 size   kind 0 get_fp_sensor_name, else get_auth_ta_name(kind) -> text
 *   0x0017                km_rpmb_free_caches
 *   0x0018                is_secure_boot_enabled -> u32
 *   0x0019 u32 id         km_cmd_name -> text
 *   0x001A u32 tag        km_tag_name -> text
 *   0x001B u32 n, n x 12 bytes   km_dump_params
 *   0x001C                rpmb_init
 *
 * A lookup that finds no record answers -1. Requests too short for their
 * arguments answer -21.
 */
#include <string.h>

#include "km_bytes.h"
#include "km_device.h"
#include "km_dispatch.h"
#include "km_errors.h"
#include "km_hooks.h"
#include "km_hooks_args.h"
#include "km_properties.h"
#include "km_rpmb.h"
#include "km_state.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr int32_t kShort = KM_ERROR_INVALID_INPUT_LENGTH;
constexpr int32_t kNotFound = -1;
constexpr int32_t kUnknown = KM_ERROR_INVALID_TAG;
constexpr uint32_t kTextMax = 128;

using namespace km_hooks;

void put_text(out &o, const char *text) { put_bytes(o, text, static_cast<uint32_t>(strlen(text)) + 1); }

int32_t put_record(out &o, const gk_rpmb_data *r) {
    if (r == nullptr) return kNotFound;
    put_u32(o, static_cast<uint32_t>(gk_rpmb_record_index(r)));
    put_bytes(o, r->bytes, GK_RECORD_SIZE);
    return 0;
}

int32_t state(out &o) {
    put_u32(o, km_initialised);
    put_u32(o, km_configured);
    put_u32(o, km_version_set);
    put_u32(o, km_storage_initialised);
    put_u32(o, km_storage_available);
    put_u32(o, km_rpmb_device.value);
    put_u32(o, km_partition_handle_value());
    put_u32(o, gk_partition_handle_value());
    put_u32(o, hal_major_version);
    put_u32(o, hal_minor_version);
    for (uint32_t w : km_set_version_words) put_u32(o, w);
    put_u32(o, km_rollback_cache_present());
    put_u32(o, gk_rpmb_cache_present());
    return 0;
}

int32_t rollback_fill(args &a, out &o) {
    const uint64_t first = next_u64(a);
    const uint32_t count = next_u32(a);
    if (!a.ok) return kShort;
    uint32_t added = 0;
    int32_t ret = 0;
    for (; added < count; ++added) {
        ret = km_add_key_id_rpmb(first + added);
        if (ret != 0) break;
    }
    put_u32(o, added);
    return ret;
}

int32_t sectors(bool write, args &a, out &o) {
    const uint32_t area = next_u32(a);
    const uint32_t len = next_u32(a);
    const uint32_t offset = next_u32(a);
    const uint32_t null_buffer = next_u32(a);
    const uint32_t fill = write ? next_u32(a) : 0;
    if (!a.ok) return kShort;
    if (null_buffer)
        return write ? km_rpmb_write_sectors(area, nullptr, len, offset)
                     : km_rpmb_read_sectors(area, nullptr, len, offset);
    uint8_t *buffer = static_cast<uint8_t *>(malloc(len != 0 ? len : 1));
    if (buffer == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    int32_t ret;
    if (write) {
        mem_fill(buffer, static_cast<int>(fill), len);
        ret = km_rpmb_write_sectors(area, buffer, len, offset);
    } else {
        ret = km_rpmb_read_sectors(area, buffer, len, offset);
        if (ret == 0) put_bytes(o, buffer, len);
    }
    free(buffer);
    return ret;
}

int32_t gk_put(args &a, out &o) {
    const uint32_t uid = next_u32(a);
    const uint64_t sid = next_u64(a);
    const uint32_t failures = next_u32(a);
    const uint64_t last_ms = next_u64(a);
    const uint32_t stored = next_u32(a);
    const uint32_t fill = next_u32(a);
    if (!a.ok) return kShort;
    gk_rpmb_data *r = gk_get_rpmb_data_uid(uid);
    if (r == nullptr) return kNotFound;
    uint8_t signature[GK_SIGNATURE_SIZE];
    mem_fill(signature, static_cast<int>(fill), sizeof signature);
    gk_rpmb_rec_set_user_id(r, uid);
    gk_rpmb_rec_set_secure_user_id(r, sid);
    gk_rpmb_rec_set_failure_count(r, failures);
    gk_rpmb_rec_set_last_failure_ms(r, last_ms);
    gk_rpmb_rec_set_signature_stored(r, stored);
    gk_rpmb_rec_set_signature(r, signature);
    put_u32(o, static_cast<uint32_t>(gk_rpmb_record_index(r)));
    return gk_modify_rpmb_data(r);
}

int32_t property(uint32_t which, out &o) {
    typedef int32_t (*getter)(uint32_t *);
    static const getter kGetters[KM_PROP_COUNT] = {
        get_gk_timeout_config, get_allow_reprovision,    get_enable_set_bandwidth,
        get_use_128_256,       get_enable_throttle_iterations, get_gk_enable_soter_test,
        get_fp_sensor_version, get_enable_finger_id,     get_soter_enable,
    };
    if (which >= KM_PROP_COUNT) return KM_ERROR_INVALID_ARGUMENT;
    uint32_t value = 0;
    const int32_t ret = kGetters[which](&value);
    put_u32(o, value);
    return ret;
}

int32_t text_property(args &a, out &o) {
    const uint32_t kind = next_u32(a);
    const uint32_t size = next_u32(a);
    if (!a.ok) return kShort;
    if (size > kTextMax) return KM_ERROR_INVALID_ARGUMENT;
    char text[kTextMax + 1];
    mem_fill(text, 0, sizeof text);
    const int32_t ret = kind == 0 ? get_fp_sensor_name(text, size) : get_auth_ta_name(kind, text, size);
    if (ret == 0) put_text(o, text);
    return ret;
}

int32_t dump_params(args &a) {
    const uint32_t count = next_u32(a);
    if (!a.ok) return kShort;
    if (count > a.left / KM_PARAM_SIZE) return kShort;
    km_param_t *entries = static_cast<km_param_t *>(malloc(count * sizeof(km_param_t) + 1));
    if (entries == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    memcpy(entries, a.p, count * sizeof(km_param_t));
    km_dump_params(entries, count);
    free(entries);
    return 0;
}

}  // namespace

VESK_BEGIN_C

int32_t km_hooks_storage(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    args a{req + 4, req_len - 4, true};
    out o{rsp, rsp_len, 4};
    int32_t ret;
    switch (id & 0xffff) {
    case 0x0001: return state(o);
    case 0x0002:
    case 0x0003:
    case 0x0004: {
        const uint64_t key_id = next_u64(a);
        if (!a.ok) return kShort;
        if ((id & 0xffff) == 0x0002) return km_add_key_id_rpmb(key_id);
        if ((id & 0xffff) == 0x0003) return km_check_key_id_rpmb(key_id);
        return km_delete_key_id_rpmb(key_id);
    }
    case 0x0005: return km_delete_all_keys_rpmb();
    case 0x0006: return rollback_fill(a, o);
    case 0x0007: {
        const uint32_t index = next_u32(a);
        if (!a.ok) return kShort;
        put_u64(o, km_rollback_cached_entry(index));
        put_u32(o, km_rollback_cache_present());
        return 0;
    }
    case 0x0008: return sectors(false, a, o);
    case 0x0009: return sectors(true, a, o);
    case 0x000A: return gk_rpmb_init();
    case 0x000B: return gk_put(a, o);
    case 0x000C: {
        const uint32_t uid = next_u32(a);
        if (!a.ok) return kShort;
        return put_record(o, gk_get_rpmb_data_uid(uid));
    }
    case 0x000D: {
        const uint64_t sid = next_u64(a);
        if (!a.ok) return kShort;
        return put_record(o, gk_get_rpmb_data(sid));
    }
    case 0x000E: {
        const uint32_t uid = next_u32(a);
        if (!a.ok) return kShort;
        return gk_delete_rpmb_data_uid(uid);
    }
    case 0x000F: return gk_delete_all_rpmb_data();
    case 0x0010: {
        const uint64_t sid = next_u64(a);
        if (!a.ok) return kShort;
        const gk_rpmb_data *r = gk_get_rpmb_data(sid);
        return r == nullptr ? kNotFound : remove_redundant_entries(r);
    }
    case 0x0011: return sfs_rpmb_set();
    case 0x0012: {
        uint32_t flag = 0;
        ret = sfs_rpmb_get(&flag);
        put_u32(o, flag);
        return ret;
    }
    case 0x0013: {
        uint8_t blown = 0;
        ret = km_check_is_sw_fuse_blown(&blown);
        put_u32(o, blown);
        return ret;
    }
    case 0x0014: {
        const uint32_t which = next_u32(a);
        if (!a.ok) return kShort;
        return property(which, o);
    }
    case 0x0015: {
        const uint32_t which = next_u32(a);
        if (!a.ok) return kShort;
        uint32_t value = 0;
        uint8_t filled = 0;
        ret = km_property_cache_peek(which, &value, &filled);
        put_u32(o, value);
        put_u32(o, filled);
        return ret;
    }
    case 0x0016: return text_property(a, o);
    case 0x0017: km_rpmb_free_caches(); return 0;
    case 0x0018: put_u32(o, is_secure_boot_enabled()); return 0;
    case 0x0019: {
        const uint32_t cmd = next_u32(a);
        if (!a.ok) return kShort;
        put_text(o, km_cmd_name(cmd));
        return 0;
    }
    case 0x001A: {
        const uint32_t tag = next_u32(a);
        if (!a.ok) return kShort;
        put_text(o, km_tag_name(tag));
        return 0;
    }
    case 0x001B: return dump_params(a);
    case 0x001C: return rpmb_init();
    default: return kUnknown;
    }
}

VESK_END_C
