// The DER reader (km_der.h): a cursor over a caller's buffer with a sticky
// failure state. Every offset sum is formed in 64 bits, so no length in the
// input can make a check wrap.
#include "km_der.h"

namespace {

constexpr uint32_t kHighTagForm = 0x1F;
constexpr uint32_t kMaxLengthOctets = 8;

void fail(der_reader_t *r) { r->position = DER_READER_FAILED; }

bool within(const der_reader_t *r, uint64_t offset, uint64_t length) { return offset + length <= r->end; }

void empty(der_span_t *out) {
    out->data = nullptr;
    out->length = 0;
}

uint32_t expected_tag(uint8_t identifier, uint32_t number) {
    return ((static_cast<uint32_t>(identifier) << 24) & 0xE0000000u) | number;
}

}  // namespace

VESK_BEGIN_C

void der_reader_init(der_reader_t *reader, const uint8_t *base, uint32_t len) {
    reader->base = base;
    reader->end = base != nullptr ? len : 0;
    reader->position = 0;
    reader->pending = 0;
}

int der_reader_ok(const der_reader_t *reader) {
    return reader->position != DER_READER_FAILED && reader->position <= reader->end;
}

der_reader_mark_t der_reader_mark(const der_reader_t *reader) {
    return der_reader_mark_t{reader->end, reader->position, reader->pending};
}

void der_reader_restore(der_reader_t *reader, der_reader_mark_t mark) {
    reader->end = mark.end;
    reader->position = mark.position;
    reader->pending = mark.pending;
}

uint8_t der_read_byte(der_reader_t *reader, uint8_t fallback) {
    if (!der_reader_ok(reader) || reader->position >= reader->end) {
        fail(reader);
        return fallback;
    }
    return reader->base[reader->position++];
}

uint32_t der_read_tag(der_reader_t *reader) {
    const uint8_t first = der_read_byte(reader, 0);
    const uint32_t head = static_cast<uint32_t>(first & 0xE0u) << 24;
    uint32_t number = first & 0x1Fu;
    if (number == kHighTagForm) {
        const uint8_t b1 = der_read_byte(reader, 0xFF);
        if ((b1 & 0x7F) == 0) fail(reader);  // a leading zero group is not minimal
        uint8_t last = b1;
        number = b1 & 0x7Fu;
        if ((b1 & 0x80) != 0) {
            last = der_read_byte(reader, 0xFF);
            number = (number << 7) | (last & 0x7Fu);
        }
        if ((last & 0x80) != 0 || number < kHighTagForm) fail(reader);
    }
    return der_reader_ok(reader) ? head | number : 0;
}

uint32_t der_read_length(der_reader_t *reader) {
    const uint8_t first = der_read_byte(reader, 0xFF);
    if (first < 0x80) return first;
    const uint32_t count = first & 0x7Fu;
    if (count == 0 || count > kMaxLengthOctets) {
        fail(reader);
        return 0;
    }
    uint64_t length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        length = (length << 8) | der_read_byte(reader, 0xFF);
        if (length > UINT32_MAX) {
            fail(reader);
            return 0;
        }
    }
    return der_reader_ok(reader) ? static_cast<uint32_t>(length) : 0;
}

uint32_t der_expect_tag(der_reader_t *reader, uint8_t identifier, uint32_t number) {
    uint32_t expected = expected_tag(identifier, number);
    if (reader->pending != 0) {
        expected = reader->pending | ((static_cast<uint32_t>(identifier) << 24) & DER_CONSTRUCTED);
        reader->pending = 0;
    }
    const uint32_t tag = der_read_tag(reader);
    if (tag != expected) {
        fail(reader);
        return 0;
    }
    const uint32_t length = der_read_length(reader);
    if (!der_reader_ok(reader) || !within(reader, reader->position, length)) {
        fail(reader);
        return 0;
    }
    return length;
}

void der_read_element(der_reader_t *reader, uint8_t identifier, der_span_t *out) {
    const uint32_t length = der_expect_tag(reader, identifier, identifier & 0x1Fu);
    der_reader_span(reader, reader->position, length, out);
    if (!der_reader_ok(reader)) {
        empty(out);
        return;
    }
    reader->position += length;  // within the end, checked by the expect
}

void der_reader_span(const der_reader_t *reader, uint32_t offset, uint32_t length, der_span_t *out) {
    if (!der_reader_ok(reader) || reader->base == nullptr || !within(reader, offset, length)) {
        empty(out);
        return;
    }
    out->data = reader->base + offset;
    out->length = length;
}

uint32_t der_enter(der_reader_t *reader, uint8_t identifier, uint32_t number) {
    if (number >= DER_TAG_NUMBER_LIMIT) {
        fail(reader);
        return 0;
    }
    const uint32_t length = der_expect_tag(reader, identifier, number);
    if (!der_reader_ok(reader)) return 0;
    const uint32_t saved = reader->end;
    reader->end = reader->position + length;  // within the old end, checked by the expect
    return saved;
}

void der_leave(der_reader_t *reader, uint32_t saved_end) {
    if (reader->position != reader->end) fail(reader);
    reader->end = saved_end;
}

void der_reader_implicit(der_reader_t *reader, uint8_t class_octet, uint32_t number) {
    reader->pending = (number & (DER_TAG_NUMBER_LIMIT - 1)) | ((static_cast<uint32_t>(class_octet) << 24) & 0xE0000000u);
}

void der_read_int64(der_reader_t *reader, int64_t *out) {
    *out = 0;
    const uint32_t length = der_expect_tag(reader, DER_INTEGER, DER_INTEGER);
    if (!der_reader_ok(reader)) return;
    if (length < 1 || length > 8) {
        fail(reader);
        return;
    }
    uint64_t value = der_read_uint_be(reader, length);
    if (length < 8) {
        const uint64_t sign = 1ull << (8 * length - 1);
        value = (value ^ sign) - sign;
    }
    if (der_reader_ok(reader)) *out = static_cast<int64_t>(value);
}

uint64_t der_read_uint_be(der_reader_t *reader, uint32_t count) {
    if (count < 1 || count > 8) {
        fail(reader);
        return 0;
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 8) | der_read_byte(reader, 0);
    return der_reader_ok(reader) ? value : 0;
}

void der_read_bit_string(der_reader_t *reader, der_bit_string_t *out) {
    out->unused_bits = 0;
    empty(&out->bits);
    const uint32_t length = der_expect_tag(reader, DER_BIT_STRING, DER_BIT_STRING);
    if (!der_reader_ok(reader)) return;
    if (length == 0) {
        fail(reader);
        return;
    }
    out->unused_bits = der_read_byte(reader, 0);
    der_reader_span(reader, reader->position, length - 1, &out->bits);
    if (der_reader_ok(reader)) reader->position += length - 1;
}

uint32_t der_read_digits(der_reader_t *reader, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t c = der_read_byte(reader, 0);
        if (c < '0' || c > '9') {
            fail(reader);
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

void der_read_any(der_reader_t *reader, der_span_t *out) {
    const uint32_t start = reader->position;
    der_read_tag(reader);
    const uint32_t length = der_read_length(reader);
    if (!der_reader_ok(reader) || !within(reader, reader->position, length)) {
        fail(reader);
        empty(out);
        return;
    }
    reader->position += length;
    der_reader_span(reader, start, reader->position - start, out);
}

uint8_t der_read_boolean(der_reader_t *reader) {
    const uint32_t length = der_expect_tag(reader, DER_BOOLEAN, DER_BOOLEAN);
    if (der_reader_ok(reader) && length != 1) fail(reader);
    return der_read_byte(reader, 0) != 0 ? 1 : 0;
}

void der_read_null(der_reader_t *reader) {
    const uint32_t length = der_expect_tag(reader, DER_NULL, DER_NULL);
    if (length != 0) fail(reader);
}

void der_read_integer_bytes(der_reader_t *reader, der_span_t *out) {
    der_read_element(reader, DER_INTEGER, out);
    if (out->length > 1 && out->data[0] == 0x00) {
        ++out->data;
        --out->length;
    }
}

void der_read_set(der_reader_t *reader, der_span_t *out) { der_read_element(reader, DER_SET, out); }

void der_read_time_tagged(der_reader_t *reader, uint32_t number, der_time_t *out) {
    *out = der_time_t{0, 0, 0, 0, 0, 0};
    const uint32_t saved = der_enter(reader, DER_CLASS_UNIVERSAL, number);
    if (!der_reader_ok(reader)) return;
    const uint32_t year_digits = number == (DER_GENERALIZED_TIME & 0x1Fu) ? 4 : 2;
    out->year = der_read_digits(reader, year_digits);
    out->month = static_cast<uint8_t>(der_read_digits(reader, 2));
    out->day = static_cast<uint8_t>(der_read_digits(reader, 2));
    out->hour = static_cast<uint8_t>(der_read_digits(reader, 2));
    out->minute = static_cast<uint8_t>(der_read_digits(reader, 2));
    out->second = static_cast<uint8_t>(der_read_digits(reader, 2));
    if (der_read_byte(reader, 0) != 'Z') fail(reader);
    der_leave(reader, saved);
}

void der_read_time(der_reader_t *reader, der_time_t *out) {
    const der_reader_mark_t mark = der_reader_mark(reader);
    der_read_time_tagged(reader, DER_UTC_TIME, out);
    if (der_reader_ok(reader)) return;
    der_reader_restore(reader, mark);
    der_read_time_tagged(reader, DER_GENERALIZED_TIME, out);
}

VESK_END_C
