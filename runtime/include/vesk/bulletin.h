/*
 * The biometric bulletin-board client ("bio-lib"): biometric applications
 * post their authentication results on the kernel's bulletin board as
 * type-length-value messages, and readers take the latest note of a
 * category ("finger", "iris") back. A third call reports an event to the
 * normal-world biometric listener (VESK_LISTENER_ZIS).
 *
 * Naming: the client's calls read bio_<verb>_<what>; the kernel-call
 * wrappers vesk_bulletin_<verb>.
 *
 * Message (little-endian, no alignment):
 *
 *   +---------+------+--------+----------------+------+-----
 *   | version | type | length | value          | type | ...
 *   | u8 = 2  | u8   | u16    | length bytes   |      |
 *   +---------+------+--------+----------------+------+-----
 *
 * It ends at the end of the data or at an item whose type byte is 0.
 */
#ifndef VESK_BULLETIN_H
#define VESK_BULLETIN_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    BIO_KIND_FINGER = 0,
    BIO_KIND_IRIS = 1,
};

/* Results of bio_set_auth_result, bio_get_auth_result and
 * bio_wait_for_ns_event. The listener's replies also map to 5 and 6. */
enum {
    BIO_RESULT_OK = 0,
    BIO_RESULT_NO_RESULT = 1,
    BIO_RESULT_INVALID_INPUT = 2,
    BIO_RESULT_SERIALIZATION = 3,
    BIO_RESULT_VERSION_MISMATCH = 4,
};

/* Item types of a message. */
enum {
    BIO_ITEM_END = 0,
    BIO_ITEM_FIRST_VALUE = 1,
    BIO_ITEM_SECOND_VALUE = 2,
    BIO_ITEM_EXTRA_DATA = 3,
    BIO_ITEM_RESULT = 4,
    BIO_ITEM_TIMESTAMP = 5,
    BIO_ITEM_LIB_VERSION = 6,
    BIO_ITEM_MESSAGE_KIND = 7,
    BIO_ITEM_OPERATION_ID = 8,
    BIO_ITEM_EVENT_TYPE = 9,
    BIO_ITEM_EVENT_VALUE = 10,
    BIO_ITEM_EVENT_TEXT = 11,
};

#define BIO_SERIALIZER_VERSION 2u
#define BIO_LIB_VERSION 2u
#define BIO_MESSAGE_SIZE 256u
#define BIO_CATEGORY_SIZE 9u
#define BIO_POSTER_NAME_SIZE 33u
#define BIO_EVENT_TEXT_MAX 128u

typedef struct bio_auth_result {
    uint32_t kind;         /* BIO_KIND_FINGER or BIO_KIND_IRIS */
    uint8_t result;        /* 0 failed, non-zero succeeded */
    uint64_t first_value;  /* item 1 */
    uint64_t second_value; /* item 2 (SOTER: the finger id) */
    uint64_t operation_id; /* item 8 */
} bio_auth_result;

/* A note as the kernel takes it. */
typedef struct bio_note {
    uint8_t *data;
    uint32_t length;
    char category[BIO_CATEGORY_SIZE];
} bio_note;

/* A caller's buffer: {address, length} or {address, capacity}. */
typedef struct bio_data_desc {
    void *data;
    uint32_t length;
} bio_data_desc;

int32_t bio_set_auth_result(const bio_auth_result *result, bio_data_desc *extra);
int32_t bio_get_auth_result(bio_auth_result *result, uint64_t *timestamp, bio_data_desc *extra,
                            bio_data_desc *poster_name);
int32_t bio_set_note_category(bio_note *note, uint32_t kind);
int32_t bio_wait_for_ns_event(uint32_t event_type, const char *text, uint32_t value);

/* Kernel calls VESK_SYS_BULLETIN_POST and VESK_SYS_BULLETIN_READ. */
int32_t vesk_bulletin_post(const bio_note *note);
int32_t vesk_bulletin_read(bio_note *note, char *poster_name);

VESK_END_C

#endif
