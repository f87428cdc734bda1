/*
 * The biometric type-length-value serializer: writing items into a message
 * buffer and reading an authentication result back out of one. Layout in
 * vesk/bulletin.h. The serializer logs its own failures.
 */
#ifndef VESK_RUNTIME_BIO_TLV_H
#define VESK_RUNTIME_BIO_TLV_H

#include "vesk/bulletin.h"

namespace vesk_rt {

struct BioWriter {
    uint8_t *buf;
    uint32_t size;
    uint32_t pos;
};

// Clears the buffer and writes the serializer version.
void bio_tlv_begin(BioWriter *w, uint8_t *buf, uint32_t size);
// One item; false (nothing written) for an empty item or one that does not fit.
bool bio_tlv_append(BioWriter *w, uint8_t type, const void *value, uint32_t len);
bool bio_tlv_append_u64(BioWriter *w, uint8_t type, uint64_t value);

// Where the parser puts the value of one item type.
struct BioSlot {
    void *dest;        // null: the type is skipped
    uint32_t capacity;
    uint32_t length;   // bytes read
    bool seen;
};
constexpr unsigned kBioSlots = BIO_ITEM_OPERATION_ID + 1;  // types 0 to 8; 0 never has a destination

// Reads the items of an authentication result into slots[1..8] and checks
// that every mandatory item was read with its size.
bool bio_tlv_parse_auth_result(const uint8_t *buf, uint32_t len, BioSlot slots[kBioSlots]);

}  // namespace vesk_rt

#endif
