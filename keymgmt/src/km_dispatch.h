/*
 * The command layer's helpers that the rest of tessera uses: the storage
 * gate, the crypto-engine bandwidth vote, the secure-boot test, and the
 * name tables and parameter dump for logging.
 */
#ifndef KM_DISPATCH_H
#define KM_DISPATCH_H

#include "km_param_types.h"
#include "basalt/types.h"

VESK_BEGIN_C

/* The storage gate: initialises the replay-protected device and opens the
 * application's partitions once; 0, a storage result, or
 * KM_ERROR_SECBOOT_STORAGE_FAILED after which the application stays
 * uninitialised. */
int32_t rpmb_init(void);

/* Raises (on = 1) or lowers (on = 0) the crypto engine's bandwidth unless
 * the property enable_set_bandwidth is 0. */
void km_bandwidth_vote(uint32_t on);

/* 1 when the device's security state says secure boot (also when the state
 * cannot be read), else 0. */
uint32_t is_secure_boot_enabled(void);

/* Fixed texts for logging; never NULL ("INVALID" for unknown values). */
const char *km_cmd_name(uint32_t command_id);
const char *km_tag_name(uint32_t tag);

/* One level-8 line per parameter entry, chosen by the tag's type. */
void km_dump_params(const km_param_t *entries, uint32_t count);

VESK_END_C

#endif
