/*
 * The two tables of running state, 16 entries each, zero at load:
 *
 *   operation handles   random u64 handle (0 = free), two words (0), and
 *                       the km_operation_t the table owns after BEGIN
 *   velocity records    random u64 handle (0 = free), the key id, and an
 *                       owned use record of a key with a rate or use limit
 *                       (its counters and what the key's limits are)
 *
 * Commands arrive one at a time, so the tables are plain globals.
 */
#ifndef KM_HANDLES_H
#define KM_HANDLES_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum { KM_HANDLE_TABLE_ENTRIES = 16 };

/* One key's uses since load (milliseconds since boot), with what the key
 * demands of them, so that the purge can tell a record that still holds a
 * limit from one that no longer does. */
typedef struct km_velocity_checks_t {
    km_u64_t keyId;
    km_u64_t time_last_op;
    uint32_t num_uses;
    uint8_t has_use_limit;    /* the key has maxUsesPerBoot */
    km_u64_t min_interval_ms; /* minSecondsBetweenOps x 1000, 0 without */
} km_velocity_checks_t;

/* Registers the operation under a fresh random handle: the handle, or 0
 * when the table is full or no random bytes came. */
uint64_t km_add_handle(uint32_t word0, uint32_t word1, km_operation_t *operation);

/* The running operation registered under the handle, or NULL (also for
 * handle 0). */
km_operation_t *km_lookup_handle(uint64_t handle);

/* Removal empties every matching entry; the record is not freed. */
void km_remove_handle(uint64_t handle);

/* Ends a running operation: removes its handle, releases the algorithm
 * state through the algorithm's abort and frees the record. */
void km_end_operation(km_operation_t *operation);

uint64_t km_add_handle_velocity(uint64_t key_id, km_velocity_checks_t *checks);
km_velocity_checks_t *km_lookup_velocity(uint64_t key_id);

/* Drops, of any key, every record that no longer limits anything: its key
 * has no use limit and its minimum interval has fully passed since a
 * recorded use (time_last_op non-zero, now - time_last_op >= interval).
 * Such a record would let the next BEGIN pass exactly as no record does,
 * so the purge never resets a limit. Records with a use limit stay. */
void km_purge_velocity(uint64_t now);

/* Empties every entry of the key and frees its records. */
void km_remove_velocity(uint64_t key_id);

/* UPGRADE: the new key id carries on the old id's record. While the old
 * blob stays usable (old_blob_lives) the counters are copied to a record of
 * their own, so the old blob keeps its count; when the old blob died with
 * its retired id, or no record can be made, the old record moves to the new
 * id instead. Nothing happens when the old id has no record. */
void km_inherit_velocity(uint64_t old_key_id, uint64_t new_key_id, uint8_t old_blob_lives);

/* The key id of velocity entry index, 0 when the entry is free. */
uint64_t km_velocity_key_at(uint32_t index);

/* DELETE_ALL_KEYS: ends every running operation; velocity records stay. */
void km_end_all_operations(void);

/* Shutdown: ends every running operation and frees every velocity
 * record. */
void km_clear_handles(void);

VESK_END_C

#endif
