// The DER writer's value adders (km_der.h): BOOLEAN, INTEGER from a 64-bit
// value or from unsigned bytes, BIT STRING and the two time forms. Each
// owns a copy of its content, except BOOLEAN, which points at constants.
#include "km_der.h"
#include "km_der_internal.h"
#include "km_operation.h"
#include "vesk/mem.h"

namespace {

constexpr uint8_t kBooleanBytes[2] = {0x00, 0xFF};
constexpr uint32_t kUtcFirstYear = 1950;
constexpr uint32_t kUtcLastYear = 2049;
constexpr uint32_t kLastYear = 9999;

bool leap_year(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t days_in_month(uint32_t year, uint32_t month) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + (month == 2 && leap_year(year) ? 1u : 0u);
}

// The low `digits` decimal digits of value, zero-padded.
void put_decimal(uint8_t *out, uint32_t value, uint32_t digits) {
    for (uint32_t i = digits; i-- > 0;) {
        out[i] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    }
}

// The low `count` bytes of value, most significant first.
void put_uint_be(uint8_t *out, uint64_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

void add_owned(der_writer_t *writer, uint8_t universal_tag, uint8_t *content, uint32_t len) {
    der_add_node(writer, universal_tag, content, len, 1);
}

void add_time_digits(der_writer_t *writer, uint8_t tag, const der_time_t *time, uint32_t year_digits) {
    if (writer == nullptr) return;
    if (time == nullptr || !der_time_valid(time)) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    const uint32_t len = year_digits + 11;  // YY or YYYY, MMDDhhmmss, Z
    uint8_t *text = der_content_alloc(writer, len);
    if (text == nullptr) return;
    put_decimal(text, time->year, year_digits);
    uint8_t *at = text + year_digits;
    const uint8_t fields[5] = {time->month, time->day, time->hour, time->minute, time->second};
    for (uint8_t field : fields) {
        put_decimal(at, field, 2);
        at += 2;
    }
    *at = 'Z';
    add_owned(writer, tag, text, len);
}

}  // namespace

VESK_BEGIN_C

int der_time_valid(const der_time_t *time) {
    if (time->year > kLastYear) return 0;
    const uint32_t days = days_in_month(time->year, time->month);
    return days != 0 && time->day >= 1 && time->day <= days && time->hour <= 23 && time->minute <= 59 &&
           time->second <= 59;
}

void der_add_boolean(der_writer_t *writer, uint8_t flag) {
    der_add_node(writer, DER_BOOLEAN, &kBooleanBytes[flag != 0 ? 1 : 0], 1, 0);
}

void der_add_int64(der_writer_t *writer, int64_t value) {
    // Bytes of the magnitude with room for the sign bit.
    const uint64_t folded = static_cast<uint64_t>(value ^ (value >> 63)) << 1;
    const uint32_t len = der_byte_count(folded);
    uint8_t *content = der_content_alloc(writer, len);
    if (content == nullptr) return;
    put_uint_be(content, static_cast<uint64_t>(value), len);
    add_owned(writer, DER_INTEGER, content, len);
}

void der_add_uint64(der_writer_t *writer, uint64_t value) {
    if (value <= static_cast<uint64_t>(INT64_MAX)) {
        der_add_int64(writer, static_cast<int64_t>(value));
        return;
    }
    uint8_t bytes[8];
    put_uint_be(bytes, value, sizeof bytes);
    der_add_integer_bytes(writer, bytes, sizeof bytes);
}

void der_add_integer_bytes(der_writer_t *writer, const uint8_t *data, uint32_t len) {
    if (writer == nullptr) return;
    if (data == nullptr || len == 0) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    uint32_t skip = 0;
    while (skip + 1 < len && data[skip] == 0) ++skip;  // zero itself keeps one byte
    const uint32_t rest = len - skip;
    const uint32_t pad = (data[skip] & 0x80) != 0 ? 1 : 0;
    uint8_t *content = der_content_alloc(writer, rest + pad);
    if (content == nullptr) return;
    memcpy_bounded(content + pad, rest, data + skip, rest);
    add_owned(writer, DER_INTEGER, content, rest + pad);
}

void der_add_bit_string(der_writer_t *writer, uint8_t unused_bits, const uint8_t *data, uint32_t len) {
    if (writer == nullptr) return;
    if (data == nullptr) len = 0;
    const bool bad_count = unused_bits >= 8 || (unused_bits != 0 && len == 0);
    if (bad_count || (unused_bits != 0 && (data[len - 1] & ((1u << unused_bits) - 1)) != 0) || len == UINT32_MAX) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    uint8_t *content = der_content_alloc(writer, len + 1);
    if (content == nullptr) return;
    content[0] = unused_bits;
    memcpy_bounded(content + 1, len, data, len);
    add_owned(writer, DER_BIT_STRING, content, len + 1);
}

void der_add_utc_time(der_writer_t *writer, const der_time_t *time) {
    if (writer == nullptr) return;
    if (time == nullptr || time->year < kUtcFirstYear || time->year > kUtcLastYear) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    add_time_digits(writer, DER_UTC_TIME, time, 2);
}

void der_add_generalized_time(der_writer_t *writer, const der_time_t *time) {
    add_time_digits(writer, DER_GENERALIZED_TIME, time, 4);
}

void der_add_time(der_writer_t *writer, const der_time_t *time) {
    if (time != nullptr && time->year >= kUtcFirstYear && time->year <= kUtcLastYear)
        der_add_utc_time(writer, time);
    else
        der_add_generalized_time(writer, time);
}

VESK_END_C
