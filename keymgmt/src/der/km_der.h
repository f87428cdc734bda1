/*
 * tessera's ASN.1 DER codec: a writer that collects elements with their
 * nesting levels, sizes everything in one pass and emits it in a second,
 * and a reader: a cursor with a sticky failure state that walks a DER
 * buffer without allocating. The X.509 code is its user.
 *
 * Tag word (writer and reader): bits 31-30 the class, bit 29 the
 * constructed flag (the top three bits of the identifier octet), bits 13-0
 * the tag number (0 to 16383). 0xFFFFFFFF marks a raw node of the writer
 * (pre-encoded bytes, no header). An identifier octet handed to
 * der_add_primitive becomes (octet AND 0x1F) | ((octet AND 0xE0) << 24), so
 * 0x30 and 0x31 given that way make a SEQUENCE or SET whose content is the
 * caller's pre-encoded bytes.
 *
 * Writer: the adders report nothing; a refused input (a bad tag number,
 * an empty INTEGER, an invalid date, a bad BIT STRING, a size past
 * 2^32 - 1) sets the sticky error to DER_WRITER_REFUSED and adds nothing, a
 * failed content or node allocation sets DER_WRITER_NO_CONTENT or
 * DER_WRITER_NO_NODE. A writer with an error set never encodes. Content a
 * node does not own (primitive and raw data) must outlive the writer.
 *
 * Reader: a failure sets the position to DER_READER_FAILED; byte reads then
 * give their default, spans come back empty and every later read fails. A
 * caller checks der_reader_ok once after a group of reads.
 */
#ifndef KM_DER_H
#define KM_DER_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    DER_TAG_RAW = 0xFFFFFFFFu,
    DER_TAG_NUMBER_LIMIT = 16384u, /* tag numbers are below this */
    DER_CLASS_MASK = 0xC0000000u,
    DER_CONSTRUCTED = 0x20000000u,
    DER_READER_FAILED = 0xFFFFFFFFu,
};

/* Universal tags and identifier octets. */
enum {
    DER_BOOLEAN = 0x01,
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OID = 0x06,
    DER_UTF8_STRING = 0x0C,
    DER_PRINTABLE_STRING = 0x13,
    DER_UTC_TIME = 0x17,
    DER_GENERALIZED_TIME = 0x18,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
    DER_CLASS_UNIVERSAL = 0x00,
    DER_CLASS_CONTEXT = 0x80,
    DER_CONTEXT_CONSTRUCTED = 0xA0,
};

/* Writer errors. */
enum {
    DER_WRITER_OK = 0,
    DER_WRITER_REFUSED = 1,
    DER_WRITER_NO_CONTENT = 2,
    DER_WRITER_NO_NODE = 3,
};

/* der_encode results. */
enum {
    DER_ENCODED = 0,
    DER_ENCODE_OPEN = 1,      /* an element is still open; total 0 */
    DER_ENCODE_SHORT = 2,     /* the buffer is smaller than the total (total set) */
    DER_ENCODE_REFUSED = 3,   /* the writer's error is set; total 0 */
};

typedef struct der_node_t der_node_t;
struct der_node_t {
    der_node_t *older;
    der_node_t *newer;
    uint32_t tag;
    uint32_t content_length; /* a constructed header's: its direct children's sizes */
    const uint8_t *data;
    uint32_t data_length;
    uint8_t owns_data;
    uint32_t level;
    uint32_t encoded_size;
};

typedef struct der_writer_t {
    der_node_t *newest;
    uint32_t level;
    uint32_t error;
} der_writer_t;

/* UTC. */
typedef struct der_time_t {
    uint32_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} der_time_t;

typedef struct der_reader_t {
    const uint8_t *base;
    uint32_t end;      /* one past the last byte the reader may consume */
    uint32_t position; /* DER_READER_FAILED once a read failed */
    uint32_t pending;  /* implicit tag word for the next expect, 0 for none */
} der_reader_t;

/* A piece of the reader's buffer; empty is (NULL, 0). */
typedef struct der_span_t {
    const uint8_t *data;
    uint32_t length;
} der_span_t;

typedef struct der_bit_string_t {
    uint8_t unused_bits;
    der_span_t bits;
} der_bit_string_t;

/* ---- Writer ------------------------------------------------------------ */

der_writer_t *der_writer_new(void);
void der_writer_free(der_writer_t *writer);
uint32_t der_writer_error(const der_writer_t *writer);

void der_add_primitive(der_writer_t *writer, uint8_t identifier, const uint8_t *data, uint32_t len);
void der_add_raw(der_writer_t *writer, const uint8_t *data, uint32_t len);
void der_add_boolean(der_writer_t *writer, uint8_t flag);
/* Minimal two's complement. */
void der_add_int64(der_writer_t *writer, int64_t value);
/* Unsigned: values of 2^63 and more get a leading 00. */
void der_add_uint64(der_writer_t *writer, uint64_t value);
/* Unsigned big-endian bytes, leading zeros dropped (all zeros: 02 01 00);
 * an empty input is refused. */
void der_add_integer_bytes(der_writer_t *writer, const uint8_t *data, uint32_t len);
void der_add_bit_string(der_writer_t *writer, uint8_t unused_bits, const uint8_t *data, uint32_t len);
/* UTCTime for 1950-2049, else GeneralizedTime; invalid dates are refused. */
void der_add_time(der_writer_t *writer, const der_time_t *time);
void der_add_utc_time(der_writer_t *writer, const der_time_t *time);
void der_add_generalized_time(der_writer_t *writer, const der_time_t *time);
void der_begin_constructed(der_writer_t *writer, uint8_t class_octet, uint32_t number);
void der_end_constructed(der_writer_t *writer);
/* Retags the newest element (IMPLICIT tagging): the class bits are ORed in,
 * the constructed bit stays. */
void der_set_implicit_tag(der_writer_t *writer, uint8_t class_octet, uint32_t number);

int32_t der_encode(der_writer_t *writer, uint8_t *out, uint32_t size, uint32_t *total);

/* Both passes into a new km_zalloc block of exactly the total (NULL for an
 * empty encoding): 0, a der_encode result, or
 * KM_ERROR_MEMORY_ALLOCATION_FAILED (also for a writer that ran out of
 * memory while elements were added). */
int32_t der_encode_alloc(der_writer_t *writer, uint8_t **out, uint32_t *len);

/* 1 when the date exists (year 0-9999, the month's days with leap years,
 * hh:mm:ss up to 23:59:59). */
int der_time_valid(const der_time_t *time);

/* ---- Reader ------------------------------------------------------------ */

void der_reader_init(der_reader_t *reader, const uint8_t *base, uint32_t len);
/* 1 while no read has failed and the position is within the end. */
int der_reader_ok(const der_reader_t *reader);

/* What an optional element's miss must undo: position, end, pending tag. */
typedef struct der_reader_mark_t {
    uint32_t end;
    uint32_t position;
    uint32_t pending;
} der_reader_mark_t;
der_reader_mark_t der_reader_mark(const der_reader_t *reader);
void der_reader_restore(der_reader_t *reader, der_reader_mark_t mark);

uint8_t der_read_byte(der_reader_t *reader, uint8_t fallback);
uint32_t der_read_tag(der_reader_t *reader);
uint32_t der_read_length(der_reader_t *reader);
uint32_t der_expect_tag(der_reader_t *reader, uint8_t identifier, uint32_t number);
void der_read_element(der_reader_t *reader, uint8_t identifier, der_span_t *out);
void der_reader_span(const der_reader_t *reader, uint32_t offset, uint32_t length, der_span_t *out);
uint32_t der_enter(der_reader_t *reader, uint8_t identifier, uint32_t number);
void der_leave(der_reader_t *reader, uint32_t saved_end);
void der_reader_implicit(der_reader_t *reader, uint8_t class_octet, uint32_t number);
void der_read_int64(der_reader_t *reader, int64_t *out);
uint64_t der_read_uint_be(der_reader_t *reader, uint32_t count);
void der_read_bit_string(der_reader_t *reader, der_bit_string_t *out);
uint32_t der_read_digits(der_reader_t *reader, uint32_t count);

/* The whole next element, header included, of any tag. */
void der_read_any(der_reader_t *reader, der_span_t *out);
uint8_t der_read_boolean(der_reader_t *reader);
void der_read_null(der_reader_t *reader);
/* INTEGER content as magnitude bytes (a leading 00 dropped). */
void der_read_integer_bytes(der_reader_t *reader, der_span_t *out);
void der_read_set(der_reader_t *reader, der_span_t *out);
/* UTCTime, else GeneralizedTime (years as written, no century added). */
void der_read_time(der_reader_t *reader, der_time_t *out);
void der_read_time_tagged(der_reader_t *reader, uint32_t number, der_time_t *out);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(der_time_t) == 12, "der_time_t: u32 year and five bytes");
#endif

#endif
