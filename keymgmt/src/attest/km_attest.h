/*
 * Attestation and device-identifier provisioning: the secure objects that
 * hold the attestation keys and the device-identifier digests, the chain
 * table of a provisioned key, the key-description extension, and the
 * steps the five command handlers (km_commands.h) share.
 *
 * Objects, through the secure-file adapter (vesk/objstore.h):
 *
 *   "/persist/data/rsa_attest_key"   km_attestation_key_blob_t of the RSA key
 *   "/persist/data/ecc_attest_key"   the same of the EC key (km_attest_key.h)
 *   "brand" .. "model"               64-byte HMAC-SHA512 of each identifier
 *
 * Every object is written whole in one change of the store, so a power cut
 * leaves the old content or the new one; provisioning requests are read
 * and checked completely before the first object changes.
 *
 * Chain bytes (as provisioned, after the 1588-byte key header): count
 * entries {u32 offset, u32 length}, each offset measured from its own
 * entry, then the DER certificates, certificate 0 the attestation key's.
 *
 * PROVISION_ATTEST_KEY request (offsets from the request start):
 *
 *   0  command id   4, 28  two key boxes of 24 bytes:
 *      0 algorithm (0 empty, 1 RSA, 3 EC)   4 key record offset   8 not read
 *      12 chain offset   16 chain length   20 certificate count
 *   RSA key record: modulus (offset 24, size), public exponent (offset,
 *   size), private exponent (offset, size), the values from 24.
 *   EC key record: a word not read, private scalar (offset 28, size), X
 *   (offset, size), Y (offset, size), the values from 28.
 *   Offsets inside a record are from the record's start and follow each
 *   other without gaps.
 *
 * ATTEST response: 0 status, 4 zero, 8 u32 20 (where the list starts),
 * 12 the list's size in bytes, 16 n (the chain's count + 1), 20 n entries
 * {u32 offset from 20, u32 length}, then the new certificate and the
 * chain's certificates in their stored order.
 */
#ifndef KM_ATTEST_H
#define KM_ATTEST_H

#include "km_der.h"
#include "km_operation.h"
#include "km_x509.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_PROVISION_ATTEST_HEADER = 52,
    KM_KEYBOX_AT = 4,
    KM_KEYBOX_SIZE = 24,
    KM_KEYBOX_COUNT = 2,
    KM_ATTEST_RSA_RECORD_SIZE = 24,
    KM_ATTEST_EC_RECORD_SIZE = 28,
    KM_DESTROY_DEVICE_IDS_HEADER = 8,
    KM_CHAIN_ENTRY_SIZE = 8,
    KM_ATTEST_LIST_AT = 20,
    KM_UNIQUE_ID_SIZE = 16,
    KM_ADAPTER_NOT_FOUND = 5, /* vesk_sfs_error: no such object */
};

#define KM_RSA_ATTEST_KEY_OBJECT "/persist/data/rsa_attest_key"
#define KM_EC_ATTEST_KEY_OBJECT "/persist/data/ecc_attest_key"

/* The identifier objects in tag order (brand .. model). */
extern const char *const km_device_id_objects[KM_DEVICE_ID_KINDS];

/* The attestation-key object of an algorithm (RSA or EC), else NULL. */
const char *km_attest_key_object(uint32_t algorithm);

/* ---- Objects --------------------------------------------------------------- */

/* 1 when the object opens (or fails to open for another reason than not
 * being there), 0 when it is not there. */
uint32_t km_is_attestation_key_present(const char *object);

/* The object's whole content becomes data, in one change: 0, or
 * KM_ERROR_SECURE_HW_COMMUNICATION_FAILED (the old content stays; an object
 * this call made is removed again). */
int32_t km_write_attestation_key(const char *object, const uint8_t *data, uint32_t size);

/* The whole object in a new block the caller wipes and frees: 0,
 * KM_ERROR_PROVISIONED_OBJECT_UNREADABLE when it does not open,
 * KM_ERROR_SECURE_HW_COMMUNICATION_FAILED when it is empty, cannot be sized
 * or reads short, -41; outputs cleared on failure. */
int32_t km_read_attestation_key(const char *object, uint8_t **out, uint32_t *out_size);

/* Removes the two key objects (keys 1) and the identifier objects (ids 1);
 * failures are ignored. */
void km_remove_provisioned_objects(uint32_t keys, uint32_t ids);

/* 0 while provisioning has not succeeded, or when the device allows
 * re-provisioning; else (or when the flag cannot be read)
 * KM_ERROR_REPROVISIONING_REFUSED. */
int32_t allow_reprovisioning(void);

/* Writes a given identifier digest (nothing for an absent one). */
int32_t persist_device_ids(const km_buffer_t *digest, const char *object);

/* A requested identifier must match its provisioned digest:
 * KM_ERROR_CANNOT_ATTEST_IDS when it is not provisioned or differs;
 * 0 for one not requested. */
int32_t validate_device_ids(const km_buffer_t *requested, const char *object);

/* ---- Chains ---------------------------------------------------------------- */

/* Certificate `index` of a chain of `length` bytes with `count` entries:
 * 1 and its bytes when the table fits the chain and the entry lies after
 * the table and inside the chain; 0 otherwise. */
int km_chain_entry(const uint8_t *chain, uint32_t length, uint32_t count, uint32_t index, der_span_t *cert);

/* The chain of a stored key image whose header names `algorithm`: 0 with
 * the chain and count, when the chain record matches the image and every
 * entry is in bounds; KM_ERROR_UNKNOWN_ERROR otherwise. */
int32_t km_image_chain(const km_buffer_t *image, uint32_t algorithm, der_span_t *chain, uint32_t *count);

/* ---- Certificate ------------------------------------------------------------ */

/* The KeyDescription of the operation's key as a non-critical extension
 * (x509Extensions_store). unique_id: 16 bytes, or NULL for an empty one. */
int32_t x509Extensions_writeKeyMaster(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length,
                                      const km_operation_t *operation, const uint8_t *unique_id);

/* The attestation certificate of the operation's key into
 * operation->certificate, its issuer the subject of `parent` (the chain's
 * certificate 0). */
int32_t write_attestation_cert(km_operation_t *operation, const der_span_t *parent, const der_time_t *not_before,
                               const der_time_t *not_after);

VESK_END_C

#endif
