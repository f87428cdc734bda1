// The JSON text writer (km_json.h). Texts are built by measuring first and
// writing into an exact allocation, so no operation writes past what it
// allocated whatever its input.
#include "km_json.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "km_operation.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr size_t kNumberText = 128;
constexpr int32_t kIndent = 2;
const char kHex[] = "0123456789abcdef";

char *alloc_text(size_t len, const char *failure = "Error allocating memory for JSON") {
    char *t = static_cast<char *>(km_zalloc(len + 1));
    if (t == nullptr) vesk_log_printf(VESK_LOG_ERROR, "%s", failure);
    return t;
}

// The concatenation of up to four pieces.
char *join(const char *a, const char *b = "", const char *c = "", const char *d = "") {
    const size_t la = strlen(a), lb = strlen(b), lc = strlen(c), ld = strlen(d);
    char *t = alloc_text(la + lb + lc + ld);
    if (t == nullptr) return nullptr;
    memcpy(t, a, la);
    memcpy(t + la, b, lb);
    memcpy(t + la + lb, c, lc);
    memcpy(t + la + lb + lc, d, ld);
    return t;
}

char *from_number(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *from_number(const char *format, ...) {
    char buffer[kNumberText];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return nullptr;
    return join(buffer);
}

// The escaped form of one byte into out (at least 6 bytes): its length.
size_t escape_byte(uint8_t c, bool slash, char *out) {
    static const char kShort[] = {'b', 't', 'n', 0, 'f', 'r'};  // 0x08 .. 0x0d
    if (c == '"' || c == '\\' || (slash && c == '/')) {
        out[0] = '\\';
        out[1] = static_cast<char>(c);
        return 2;
    }
    if (c >= 0x20) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c >= 0x08 && c <= 0x0d && kShort[c - 0x08] != 0) {
        out[0] = '\\';
        out[1] = kShort[c - 0x08];
        return 2;
    }
    out[0] = '\\';
    out[1] = 'u';
    out[2] = '0';
    out[3] = '0';
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 0xf];
    return 6;
}

// The escaped bytes, between quotes when quoted: two passes, the first
// measuring.
char *escape(const uint8_t *bytes, size_t len, bool slash, bool quoted, const char *failure) {
    char piece[6];
    size_t total = quoted ? 2 : 0;
    for (size_t i = 0; i < len; ++i) total += escape_byte(bytes[i], slash, piece);
    char *t = alloc_text(total, failure);
    if (t == nullptr) return nullptr;
    size_t at = 0;
    if (quoted) t[at++] = '"';
    for (size_t i = 0; i < len; ++i) at += escape_byte(bytes[i], slash, t + at);
    if (quoted) t[at++] = '"';
    return t;
}

// Adds member to a container text ("{...}" or "[...]"), consuming both.
char *container_add(char *container, char *member, char open, char close) {
    char *result = nullptr;
    if (container != nullptr && member != nullptr) {
        const size_t len = strlen(container);
        const size_t body = len != 0 ? len - 1 : 0;  // without the closing character
        const char opening[2] = {open, 0}, closing[2] = {close, 0};
        // Empty: nothing but the opening character ("[1" holds an element).
        if (body < 2) {
            result = join(opening, member, closing);
        } else {
            container[body] = '\0';
            result = join(container, ",", member, closing);
        }
    }
    json_free(container);
    json_free(member);
    return result;
}

// One pass of json_pretty: the length, and the text when out is not NULL.
size_t pretty_pass(const char *text, char *out) {
    size_t at = 0;
    int32_t level = 0;
    auto put = [&](char c) {
        if (out != nullptr) out[at] = c;
        ++at;
    };
    auto line = [&]() {
        put('\n');
        for (int32_t i = 0; i < level * kIndent; ++i) put(' ');
    };
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\n') continue;
        if (c == '}' || c == ']') {
            if (level > 0) --level;
            line();
            put(c);
        } else {
            put(c);
            if (c == '{' || c == '[') ++level;
            if (c == '{' || c == '[' || c == ',') line();
        }
    }
    return at;
}

}  // namespace

VESK_BEGIN_C

void json_free(char *text) {
    if (text != nullptr) km_free(text);
}

char *json_object_new(void) { return join("{}"); }
char *json_array_new(void) { return join("[]"); }

char *json_pair(const char *name, char *value) {
    char *result = value != nullptr && name != nullptr ? join("\"", name, "\":", value) : nullptr;
    json_free(value);
    return result;
}

char *json_object_add(char *object, char *member) { return container_add(object, member, '{', '}'); }
char *json_array_add(char *array, char *element) { return container_add(array, element, '[', ']'); }

char *json_string(const char *text) { return text != nullptr ? join("\"", text, "\"") : nullptr; }

char *json_escaped_string(const uint8_t *bytes, uint32_t len) {
    if (bytes == nullptr && len != 0) return nullptr;
    return escape(bytes, len, false, true, "Error allocating memory for JSON");
}

char *JSON_stringer(const char *text) {
    if (text == nullptr) return nullptr;
    return escape(reinterpret_cast<const uint8_t *>(text), strlen(text), true, false, "JSON_stringer failed");
}

char *json_int(int32_t value, uint32_t quoted) {
    return quoted == 1 ? from_number("\"%d\"", (int)value) : from_number("%d", (int)value);
}

char *json_u64(uint64_t value, uint32_t quoted) {
    return quoted == 1 ? from_number("\"%llu\"", (unsigned long long)value)
                       : from_number("%llu", (unsigned long long)value);
}

char *json_bool(uint32_t value) { return join(value != 0 ? "true" : "false"); }

char *json_double(double value) {
    const bool negative = value < 0;
    const double magnitude = negative ? -value : value;
    if (!(magnitude < 2147483648.0)) return nullptr;  // NaN or beyond the integer part's range
    const int32_t whole = static_cast<int32_t>(magnitude);
    const int32_t fraction = static_cast<int32_t>((magnitude - whole) * 1000000.0);
    return from_number("%s%d.%06d", negative ? "-" : "", (int)whole, (int)fraction);
}

char *json_pretty(const char *text) {
    if (text == nullptr) return nullptr;
    char *t = alloc_text(pretty_pass(text, nullptr));
    if (t != nullptr) pretty_pass(text, t);
    return t;
}

char *soter_cpu_id_hex(const uint8_t id[16]) {
    char *t = alloc_text(32, "Error allocating memory");
    if (t == nullptr) return nullptr;
    for (uint32_t i = 0; i < 16; ++i) {
        t[2 * i] = kHex[id[i] >> 4];
        t[2 * i + 1] = kHex[id[i] & 0xf];
    }
    return t;
}

VESK_END_C
