/*
 * Test hooks of the tessera_probe image: command ids 0x7Exxxxxx reach
 * internals that no real command exposes. Each area answers its own range;
 * an area that is not built answers -40 like an unknown command.
 *
 *   0x7E01xxxx  request framing, key parameters, operation record, algorithm table
 *   0x7E02xxxx  replay-protected partitions, rollback table, dispatch state
 *   0x7E03xxxx  crypto adapter, properties, device and boot state
 *   0x7E04xxxx  key derivation and key blobs
 *   0x7E05xxxx  DER, X.509, asymmetric key material, heap scan, failing allocator
 */
#ifndef KM_PROBE_H
#define KM_PROBE_H

#include "vesk/types.h"

VESK_BEGIN_C

#define KM_PROBE_FIRST 0x7E000000u
#define KM_PROBE_LAST 0x7EFFFFFFu

typedef int32_t (*km_probe_fn)(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);

/* Called by the dispatcher, in place of the command table, for probe ids. */
int32_t km_probe_command(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);

int32_t km_probe_framing(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_probe_storage(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_probe_crypto(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_probe_keyblob(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_probe_asym(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);

VESK_END_C

#endif
