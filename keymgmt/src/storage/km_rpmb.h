/*
 * tessera's replay-protected state (the RPMB device, id 3): the storage
 * gate that opens it, the key-management partition with its device-state
 * area and rollback table, the Gatekeeper partition with the
 * provisioning-success flag and the per-user records, and the software fuse
 * the boot commands consult.
 *
 * Key-management partition 0x4B4D5442, 40 sectors of 512 bytes:
 *
 *   sector  0        8        16                                  40
 *           +--------+--------+-----------------------------------+
 *           | area 0 | area 1 | area 2: rollback table            |
 *           | device | reserv-| 1536 x u64 key id (LE), 0 = free, |
 *           | state  | ed     | 64 per sector                     |
 *           +--------+--------+-----------------------------------+
 *
 * Gatekeeper partition 0x474B3232, 24 sectors (12288 bytes):
 *
 *   0      u32 magic 0x474B3232
 *   4      8 zero bytes
 *   12     u32 provisioning-success flag (1 once set)
 *   16     rest of sector 0, not interpreted
 *   512    184 records of 64 bytes, eight per sector (record r in sector 1 + r / 8)
 *
 * Gatekeeper record (gk_rpmb_data), little-endian:
 *
 *   0   u32 failure counter
 *   4   u64 time of the last failed attempt (ms of uptime; 0 after every load)
 *   12  u64 secure user id (0: free record)
 *   20  u32 user id
 *   24  u32 signature-stored flag
 *   28  32-byte signature recorded at the first successful verification
 *   60  4 unused bytes (zero)
 *
 * Both partitions are cached whole on first use and every change is written
 * back sector by sector: the cache is the authority while it exists. While
 * the storage-available flag is 0 everything runs against memory only and
 * succeeds.
 *
 * Names: the km_ and gk_ names are the partition's own verbs; gk_rpmb_rec_*
 * read and write one field of a cached Gatekeeper record.
 */
#ifndef KM_RPMB_H
#define KM_RPMB_H

#include "vesk/storage.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_RPMB_SECTOR_SIZE = 512,

    KM_PARTITION_ID = 0x4B4D5442,
    KM_PARTITION_SECTORS = 40,
    KM_AREA_DEVICE_STATE = 0,
    KM_AREA_RESERVED = 1,
    KM_AREA_ROLLBACK = 2,
    KM_DEVICE_STATE_BYTES = 4096,
    KM_ROLLBACK_ENTRIES = 1536,
    KM_ROLLBACK_BYTES = 12288,

    GK_PARTITION_ID = 0x474B3232,
    GK_PARTITION_SECTORS = 24,
    GK_PARTITION_BYTES = 12288,
    GK_RECORD_COUNT = 184,
    GK_RECORD_SIZE = 64,
    GK_SIGNATURE_SIZE = 32,

    /* The software fuse whose blowing closes the boot-time commands. */
    KM_MILESTONE_FUSE = 1,
};

/* One Gatekeeper record inside the partition cache; read and write it with
 * the gk_rpmb_rec_* accessors and write it back with gk_modify_rpmb_data. */
typedef struct gk_rpmb_data {
    uint8_t bytes[GK_RECORD_SIZE];
} gk_rpmb_data;

/* The storage gate: initialises the replay-protected device and opens the
 * application's partitions once; 0, a storage result, or
 * KM_ERROR_SECBOOT_STORAGE_FAILED after which the application stays
 * uninitialised. */
int32_t rpmb_init(void);

/* Partitions and sector access. */
int32_t open_add_km_partition(void);
int32_t km_query_rpmb(uint8_t *usable);
int32_t km_rpmb_read_sectors(uint32_t area, void *buffer, uint32_t len, uint32_t sector_offset);
int32_t km_rpmb_write_sectors(uint32_t area, const void *buffer, uint32_t len, uint32_t sector_offset);
/* Whole sectors of the Gatekeeper partition (used by its record store). */
int32_t km_gk_partition_read(uint32_t first, uint32_t count, void *buffer);
int32_t km_gk_partition_write(uint32_t first, uint32_t count, const void *buffer);
/* The partition handles' values (0: not opened). */
uint32_t km_partition_handle_value(void);
uint32_t gk_partition_handle_value(void);

/* Rollback table. */
int32_t km_check_key_id_rpmb(uint64_t key_id);
int32_t km_add_key_id_rpmb(uint64_t key_id);
int32_t km_delete_key_id_rpmb(uint64_t key_id);
int32_t km_delete_all_keys_rpmb(void);
/* 1 when key_id is in the rollback table, 0 when it is not, when storage is
 * not available or when the table cannot be read (a failed read is
 * logged as for every table operation). */
uint32_t km_rollback_holds_key_id(uint64_t key_id);
/* The cached entry at index (no load); 0 when there is no cache. */
uint64_t km_rollback_cached_entry(uint32_t index);
uint32_t km_rollback_cache_present(void);
void km_rollback_free_cache(void);

/* Gatekeeper records and the provisioning-success flag. */
int32_t gk_rpmb_init(void);
gk_rpmb_data *gk_get_rpmb_data_uid(uint32_t user_id);
gk_rpmb_data *gk_get_rpmb_data(uint64_t secure_user_id);
int32_t gk_modify_rpmb_data(gk_rpmb_data *record);
int32_t gk_delete_rpmb_data_uid(uint32_t user_id);
int32_t gk_delete_all_rpmb_data(void);
int32_t remove_redundant_entries(const gk_rpmb_data *record);
int32_t rpmb_sync_sector(const gk_rpmb_data *record);
int32_t sfs_rpmb_set(void);
int32_t sfs_rpmb_get(uint32_t *flag);
/* Index of a record inside the cache, or -1 when it is not one. */
int32_t gk_rpmb_record_index(const gk_rpmb_data *record);
uint32_t gk_rpmb_cache_present(void);
void gk_rpmb_free_cache(void);

uint32_t gk_rpmb_rec_failure_count(const gk_rpmb_data *r);
uint64_t gk_rpmb_rec_last_failure_ms(const gk_rpmb_data *r);
uint64_t gk_rpmb_rec_secure_user_id(const gk_rpmb_data *r);
uint32_t gk_rpmb_rec_user_id(const gk_rpmb_data *r);
uint32_t gk_rpmb_rec_signature_stored(const gk_rpmb_data *r);
const uint8_t *gk_rpmb_rec_signature(const gk_rpmb_data *r);
void gk_rpmb_rec_set_failure_count(gk_rpmb_data *r, uint32_t v);
void gk_rpmb_rec_set_last_failure_ms(gk_rpmb_data *r, uint64_t v);
void gk_rpmb_rec_set_secure_user_id(gk_rpmb_data *r, uint64_t v);
void gk_rpmb_rec_set_user_id(gk_rpmb_data *r, uint32_t v);
void gk_rpmb_rec_set_signature_stored(gk_rpmb_data *r, uint32_t v);
void gk_rpmb_rec_set_signature(gk_rpmb_data *r, const uint8_t *signature32);

/* Software fuse 1: 0 and the fuse byte (non-zero: blown), or -11 when the
 * query fails. */
int32_t km_check_is_sw_fuse_blown(uint8_t *blown);

/* Releases both partition caches (shutdown, and a memory-only Gatekeeper
 * cache when storage becomes available). */
void km_rpmb_free_caches(void);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(gk_rpmb_data) == 64, "a Gatekeeper record is 64 bytes");
static_assert(KM_ROLLBACK_ENTRIES * 8 == KM_ROLLBACK_BYTES, "the rollback table fills area 2");
static_assert(KM_RPMB_SECTOR_SIZE + GK_RECORD_COUNT * GK_RECORD_SIZE == GK_PARTITION_BYTES,
              "header sector and records fill the Gatekeeper partition");
#endif

#endif
