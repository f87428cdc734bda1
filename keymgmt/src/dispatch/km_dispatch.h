/*
 * The command layer's helpers that the rest of tessera uses: the
 * crypto-engine bandwidth vote, and the name tables and parameter dump for
 * logging.
 */
#ifndef KM_DISPATCH_H
#define KM_DISPATCH_H

#include "km_param_types.h"
#include "basalt/types.h"

VESK_BEGIN_C

/* Raises (on = 1) or lowers (on = 0) the crypto engine's bandwidth unless
 * the property enable_set_bandwidth is 0. */
void km_bandwidth_vote(uint32_t on);

/* Fixed texts for logging; never NULL ("INVALID" for unknown values). */
const char *km_cmd_name(uint32_t command_id);
const char *km_tag_name(uint32_t tag);

/* One level-8 line per parameter entry, chosen by the tag's type. */
void km_dump_params(const km_param_t *entries, uint32_t count);

VESK_END_C

#endif
