/*
 * The lenient DER reader under PKCS#8 parsing: tag-length-value elements
 * read through cursors, each a window on the caller's bytes.
 *
 *   tag     one byte; low five bits 11111 take one or two more bytes
 *           (base 128, a set top bit continuing), a third is refused
 *   length  < 0x80 itself; 0x81 nn; 0x82 nn nn; 0x80 indefinite (until
 *           00 00); anything longer is refused
 *
 * Lenient: non-minimal lengths and, for SEQUENCEs and elements of any tag,
 * the indefinite form are accepted. Bounded: every element must end within
 * its parent, an indefinite one gets the rest of its parent as its window
 * and carries its own flag (a definite length of 0xFFFF stays a length), so
 * no read ever leaves the bytes the caller gave.
 *
 * Tags are compared the way the parser asks for them: universal ones by
 * number alone (constructed bit ignored), context-specific ones as the whole
 * first byte, application and private ones never (they read as 0).
 */
#include "rsa/rsa.h"

namespace {

constexpr uint8_t kClassMask = 0xc0, kUniversal = 0x00, kContext = 0x80;
constexpr uint8_t kHighTagNumber = 0x1f;
constexpr uint8_t kMore = 0x80;
constexpr uint8_t kIndefinite = 0x80, kOneByte = 0x81, kTwoBytes = 0x82;

bool take(vesk_der_cursor *c, uint8_t *byte) {
    if (c->left == 0) return false;
    *byte = *c->p++;
    --c->left;
    return true;
}

// The tag at c as the parser compares it. 0 or 3.
uint32_t read_tag(vesk_der_cursor *c, uint32_t *value) {
    uint8_t first = 0, b = 0;
    if (!take(c, &first)) return VESK_DER_MALFORMED;
    uint32_t number = first & kHighTagNumber;
    if (number == kHighTagNumber) {
        if (!take(c, &b)) return VESK_DER_MALFORMED;
        number = b & 0x7fu;
        if (b & kMore) {
            if (!take(c, &b) || (b & kMore)) return VESK_DER_MALFORMED;
            number = (number << 7) | b;
        }
    }
    const uint8_t cls = first & kClassMask;
    *value = cls == kUniversal ? number : cls == kContext ? first : 0;
    return VESK_DER_OK;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_der_read_length(vesk_der_cursor *c, uint16_t *len, uint8_t *indefinite) {
    if (c == nullptr || len == nullptr || indefinite == nullptr) return VESK_DER_MISSING_ARG;
    uint8_t b = 0, hi = 0, lo = 0;
    if (!take(c, &b)) return VESK_DER_MALFORMED;
    *indefinite = 0;
    if (b < 0x80) {
        *len = b;
    } else if (b == kIndefinite) {
        *len = 0;
        *indefinite = 1;
    } else if (b == kOneByte) {
        if (!take(c, &lo)) return VESK_DER_MALFORMED;
        *len = lo;
    } else if (b == kTwoBytes) {
        if (!take(c, &hi) || !take(c, &lo)) return VESK_DER_MALFORMED;
        *len = static_cast<uint16_t>((hi << 8) | lo);
    } else {
        return VESK_DER_MALFORMED;
    }
    return VESK_DER_OK;
}

uint32_t vesk_SW_der_open_sequence(const uint8_t *der, uint16_t len, vesk_der_cursor *content,
                                   uint32_t *element_len) {
    if (der == nullptr || content == nullptr || element_len == nullptr) return VESK_DER_MISSING_ARG;
    vesk_der_cursor c = {der, len, 0};
    if (c.left == 0) return VESK_DER_NOTHING_LEFT;
    uint32_t tag = 0;
    if (read_tag(&c, &tag) != VESK_DER_OK) return VESK_DER_MALFORMED;
    if (tag != VESK_DER_SEQUENCE) return VESK_DER_TAG_MISMATCH;
    uint16_t content_len = 0;
    uint8_t indefinite = 0;
    if (vesk_SW_der_read_length(&c, &content_len, &indefinite) != VESK_DER_OK) return VESK_DER_MALFORMED;
    const uint32_t header = static_cast<uint32_t>(len) - c.left;
    if (indefinite) {
        // The content runs to the end-of-contents pair; its length is unknown.
        *content = {c.p, c.left, 1};
        *element_len = 0;
    } else {
        *content = {c.p, content_len < c.left ? content_len : c.left, 0};
        *element_len = header + content_len;
    }
    return VESK_DER_OK;
}

uint32_t vesk_SW_der_read(vesk_der_cursor *parent, uint32_t tag, vesk_der_cursor *child) {
    if (parent == nullptr || child == nullptr) return VESK_DER_MISSING_ARG;
    if (parent->left == 0) return VESK_DER_NOTHING_LEFT;
    if (parent->left < 2) return VESK_DER_MALFORMED;
    vesk_der_cursor c = *parent;
    uint32_t value = 0;
    if (read_tag(&c, &value) != VESK_DER_OK) return VESK_DER_MALFORMED;
    if (tag != VESK_DER_ANY && value != tag) return VESK_DER_TAG_MISMATCH;
    uint16_t len = 0;
    uint8_t indefinite = 0;
    if (vesk_SW_der_read_length(&c, &len, &indefinite) != VESK_DER_OK) return VESK_DER_MALFORMED;
    if (indefinite) {
        if (tag != VESK_DER_SEQUENCE && tag != VESK_DER_ANY) return VESK_DER_MALFORMED;
        // The parent waits at the content until the child is closed.
        *child = {c.p, c.left, 1};
        *parent = c;
        return VESK_DER_OK;
    }
    if (len > c.left) return VESK_DER_MALFORMED;
    *child = {c.p, len, 0};
    parent->p = c.p + len;
    parent->left = static_cast<uint16_t>(c.left - len);
    return VESK_DER_OK;
}

uint32_t vesk_SW_der_close(vesk_der_cursor *parent, const vesk_der_cursor *child) {
    if (parent == nullptr || child == nullptr) return VESK_DER_MISSING_ARG;
    if (!child->indefinite) return child->left == 0 && child->p == parent->p ? VESK_DER_OK : VESK_DER_MALFORMED;
    // An indefinite child shares its parent's end; the parent skips the
    // child's content and its 00 00.
    const bool shares_end = child->p >= parent->p && child->left <= parent->left &&
                            child->p + child->left == parent->p + parent->left;
    if (!shares_end || child->left < 2 || child->p[0] != 0 || child->p[1] != 0) return VESK_DER_MALFORMED;
    parent->p = child->p + 2;
    parent->left = static_cast<uint16_t>(child->left - 2);
    return VESK_DER_OK;
}

uint32_t vesk_SW_der_finish(const vesk_der_cursor *c) {
    if (c == nullptr) return VESK_DER_MISSING_ARG;
    if (!c->indefinite) return c->left == 0 ? VESK_DER_OK : VESK_DER_MALFORMED;
    return c->left == 2 && c->p[0] == 0 && c->p[1] == 0 ? VESK_DER_OK : VESK_DER_MALFORMED;
}

}  // extern "C"
