/*
 * Test hooks of the tessera_probe image: command ids 0x7Exxxxxx reach
 * internals that no real command exposes. Each area answers its own range
 * of the hook table (km_hooks_table.cpp), and an id of its range that it
 * does not know with -40, like an unknown command:
 *
 *   0x7E01xxxx  request framing, key parameters, operation record, algorithm table
 *   0x7E02xxxx  replay-protected partitions, rollback table, dispatch state
 *   0x7E03xxxx  crypto adapter, properties, device and boot state
 *   0x7E04xxxx  key derivation and key blobs
 *   0x7E05xxxx  DER, X.509, asymmetric key material, heap scan, failing allocator
 *   0x7E06xxxx  attestation objects
 *   0x7E07xxxx  SOTER: the ATTK's storing step, base64, the JSON writer
 */
#ifndef KM_HOOKS_H
#define KM_HOOKS_H

#include "basalt/types.h"

VESK_BEGIN_C

int32_t km_hooks_framing(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_hooks_storage(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_hooks_crypto(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_hooks_keyblob(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_hooks_asym(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_hooks_attest(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);
int32_t km_hooks_soter(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len);

VESK_END_C

#endif
