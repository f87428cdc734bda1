/*
 * The two tables of running state, 16 entries each, zero at load:
 *
 *   operation handles   random u64 handle (0 = free), two words (0), and
 *                       the km_operation_t the table owns after BEGIN
 *   velocity records    random u64 handle (0 = free), the key id, and an
 *                       owned use record of a key with a rate or use limit
 *
 * Commands arrive one at a time, so the tables are plain globals.
 */
#ifndef KM_HANDLES_H
#define KM_HANDLES_H

#include "km_operation.h"
#include "vesk/types.h"

VESK_BEGIN_C

enum { KM_HANDLE_TABLE_ENTRIES = 16 };

/* One key's uses since load (milliseconds since boot). */
typedef struct km_velocity_checks_t {
    km_u64_t keyId;
    km_u64_t time_last_op;
    uint32_t num_uses;
} km_velocity_checks_t;

/* Registers the operation under a fresh random handle: the handle, or 0
 * when the table is full or no random bytes came. */
uint64_t km_add_handle(uint32_t word0, uint32_t word1, km_operation_t *operation);

/* km_lookup_handle is declared with the request parsers. Removal empties
 * every matching entry; the record is not freed. */
void km_remove_handle(uint64_t handle);

/* Ends a running operation: removes its handle, releases the algorithm
 * state through the algorithm's abort and frees the record. */
void km_end_operation(km_operation_t *operation);

uint64_t km_add_handle_velocity(uint64_t key_id, km_velocity_checks_t *checks);
km_velocity_checks_t *km_lookup_velocity(uint64_t key_id);

/* Drops the records of key_id whose time_last_op is non-zero and earlier
 * than now; records of other keys are never touched. */
void km_purge_velocity(uint64_t key_id, uint64_t now);

/* Empties every entry of the key and frees its records. */
void km_remove_velocity(uint64_t key_id);

/* DELETE_ALL_KEYS and shutdown: ends every running operation and frees
 * every velocity record. */
void km_clear_handles(void);

VESK_END_C

#endif
