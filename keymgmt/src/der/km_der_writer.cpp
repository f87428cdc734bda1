// The DER writer's list of elements (km_der.h): nodes with their nesting
// levels, constructed elements closed over their children, implicit
// retagging, and the two-pass encoding.
//
// Sizes are summed in 64 bits; an element that would not fit a u32 length
// is refused like any bad input, and a writer with its error set encodes
// nothing, so a caller never gets bytes that leave something out.
#include "km_der.h"
#include "km_der_internal.h"
#include "km_errors.h"
#include "km_operation.h"
#include "support/wipe.h"
#include "vesk/mem.h"

namespace {

constexpr uint32_t kLowTagLimit = 31;
constexpr uint32_t kTwoOctetTagLimit = 128;
constexpr uint32_t kShortLengthLimit = 128;

uint32_t tag_number(uint32_t tag) { return tag & (DER_TAG_NUMBER_LIMIT - 1); }

uint32_t identifier_octets(uint32_t tag) {
    const uint32_t number = tag_number(tag);
    if (number < kLowTagLimit) return 1;
    return number < kTwoOctetTagLimit ? 2 : 3;
}

uint32_t length_octets(uint32_t length) { return length < kShortLengthLimit ? 1 : 1 + der_byte_count(length); }

// Header plus content, or 0 with the writer refused when it passes a u32.
uint32_t node_size(der_writer_t *writer, const der_node_t *node) {
    if (node->tag == DER_TAG_RAW) return node->data_length;
    const uint64_t size = static_cast<uint64_t>(identifier_octets(node->tag)) + length_octets(node->content_length) +
                          node->content_length;
    if (size > UINT32_MAX) {
        writer->error = DER_WRITER_REFUSED;
        return 0;
    }
    return static_cast<uint32_t>(size);
}

// A bounded output cursor: bytes past the end are dropped.
struct Cursor {
    uint8_t *at;
    uint8_t *end;
};

void put_byte(Cursor *c, uint8_t byte) {
    if (c->at < c->end) *c->at++ = byte;
}

void put_bytes(Cursor *c, const uint8_t *data, uint32_t len) {
    const size_t copied = memcpy_bounded(c->at, static_cast<size_t>(c->end - c->at), data, len);
    c->at += copied;
}

void emit_node(Cursor *c, const der_node_t *node) {
    if (node->tag != DER_TAG_RAW) {
        const uint8_t head = static_cast<uint8_t>(node->tag >> 24) & 0xE0;
        const uint32_t number = tag_number(node->tag);
        if (number < kLowTagLimit) {
            put_byte(c, static_cast<uint8_t>(head | number));
        } else if (number < kTwoOctetTagLimit) {
            put_byte(c, head | 0x1F);
            put_byte(c, static_cast<uint8_t>(number));
        } else {
            put_byte(c, head | 0x1F);
            put_byte(c, static_cast<uint8_t>(0x80 | (number >> 7)));
            put_byte(c, static_cast<uint8_t>(number & 0x7F));
        }
        const uint32_t length = node->content_length;
        if (length < kShortLengthLimit) {
            put_byte(c, static_cast<uint8_t>(length));
        } else {
            const uint32_t n = der_byte_count(length);
            put_byte(c, static_cast<uint8_t>(0x80 | n));
            for (uint32_t i = n; i-- > 0;) put_byte(c, static_cast<uint8_t>(length >> (8 * i)));
        }
    }
    if (node->data != nullptr) put_bytes(c, node->data, node->data_length);
}

}  // namespace

VESK_BEGIN_C

uint32_t der_byte_count(uint64_t value) {
    uint32_t n = 1;
    while (value >= 256) {
        value >>= 8;
        ++n;
    }
    return n;
}

int der_add_node(der_writer_t *writer, uint32_t tag, const uint8_t *data, uint32_t len, uint8_t owns) {
    der_node_t *node = writer != nullptr ? static_cast<der_node_t *>(km_zalloc(sizeof(der_node_t))) : nullptr;
    if (node == nullptr) {
        if (owns) vsup_wipe_free(const_cast<uint8_t *>(data), len, km_free);
        if (writer != nullptr) writer->error = DER_WRITER_NO_NODE;
        return 0;
    }
    node->tag = tag;
    node->content_length = len;
    node->data = data;
    node->data_length = len;
    node->owns_data = owns;
    node->level = writer->level;
    node->encoded_size = node_size(writer, node);
    node->older = writer->newest;
    if (writer->newest != nullptr) writer->newest->newer = node;
    writer->newest = node;
    return 1;
}

uint8_t *der_content_alloc(der_writer_t *writer, uint32_t len) {
    uint8_t *content = static_cast<uint8_t *>(km_zalloc(len != 0 ? len : 1));
    if (content == nullptr && writer != nullptr) writer->error = DER_WRITER_NO_CONTENT;
    return content;
}

der_writer_t *der_writer_new(void) { return static_cast<der_writer_t *>(km_zalloc(sizeof(der_writer_t))); }

void der_writer_free(der_writer_t *writer) {
    if (writer == nullptr) return;
    der_node_t *node = writer->newest;
    while (node != nullptr) {
        der_node_t *older = node->older;
        if (node->owns_data) vsup_wipe_free(const_cast<uint8_t *>(node->data), node->data_length, km_free);
        km_free(node);
        node = older;
    }
    km_free(writer);
}

uint32_t der_writer_error(const der_writer_t *writer) { return writer != nullptr ? writer->error : static_cast<uint32_t>(DER_WRITER_REFUSED); }

void der_add_primitive(der_writer_t *writer, uint8_t identifier, const uint8_t *data, uint32_t len) {
    const uint32_t tag = (identifier & 0x1Fu) | (static_cast<uint32_t>(identifier & 0xE0u) << 24);
    der_add_node(writer, tag, data, data != nullptr ? len : 0, 0);
}

void der_add_raw(der_writer_t *writer, const uint8_t *data, uint32_t len) {
    der_add_node(writer, DER_TAG_RAW, data, data != nullptr ? len : 0, 0);
}

void der_begin_constructed(der_writer_t *writer, uint8_t class_octet, uint32_t number) {
    if (writer == nullptr) return;
    if (number >= DER_TAG_NUMBER_LIMIT) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    const uint32_t tag = number | ((static_cast<uint32_t>(class_octet) << 24) & DER_CLASS_MASK) | DER_CONSTRUCTED;
    if (der_add_node(writer, tag, nullptr, 0, 0)) ++writer->level;
}

void der_end_constructed(der_writer_t *writer) {
    if (writer == nullptr) return;
    if (writer->level == 0) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    // The children are the nodes at exactly this level back to the first
    // one; deeper nodes are counted in their own headers.
    uint64_t sum = 0;
    der_node_t *first = nullptr;
    for (der_node_t *node = writer->newest; node != nullptr && node->level >= writer->level; node = node->older) {
        if (node->level == writer->level) {
            sum += node->encoded_size;
            first = node;
        }
    }
    der_node_t *header = first != nullptr ? first->older : writer->newest;
    if (header == nullptr || sum > UINT32_MAX) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    header->content_length = static_cast<uint32_t>(sum);
    header->encoded_size = node_size(writer, header);
    --writer->level;
}

void der_set_implicit_tag(der_writer_t *writer, uint8_t class_octet, uint32_t number) {
    if (writer == nullptr) return;
    der_node_t *node = writer->newest;
    // A node inside an element already closed would change a size that its
    // header has counted.
    if (node == nullptr || node->tag == DER_TAG_RAW || number >= DER_TAG_NUMBER_LIMIT || node->level > writer->level) {
        writer->error = DER_WRITER_REFUSED;
        return;
    }
    node->tag = number | ((node->tag | (static_cast<uint32_t>(class_octet) << 24)) & 0xE0000000u);
    node->encoded_size = node_size(writer, node);
}

int32_t der_encode(der_writer_t *writer, uint8_t *out, uint32_t size, uint32_t *total) {
    *total = 0;
    if (writer == nullptr || writer->error != DER_WRITER_OK) return DER_ENCODE_REFUSED;
    if (writer->level != 0) return DER_ENCODE_OPEN;
    uint64_t sum = 0;
    der_node_t *first = nullptr;
    for (der_node_t *node = writer->newest; node != nullptr; node = node->older) {
        if (node->level == 0) sum += node->encoded_size;
        first = node;
    }
    if (sum > UINT32_MAX) return DER_ENCODE_REFUSED;
    *total = static_cast<uint32_t>(sum);
    if (size < *total) return DER_ENCODE_SHORT;
    Cursor c = {out, out != nullptr ? out + size : out};
    for (der_node_t *node = first; node != nullptr; node = node->newer) emit_node(&c, node);
    return DER_ENCODED;
}

int32_t der_encode_alloc(der_writer_t *writer, uint8_t **out, uint32_t *len) {
    *out = nullptr;
    *len = 0;
    if (writer != nullptr && (writer->error == DER_WRITER_NO_CONTENT || writer->error == DER_WRITER_NO_NODE))
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    uint32_t total = 0;
    const int32_t sized = der_encode(writer, nullptr, 0, &total);
    if (sized != DER_ENCODED && sized != DER_ENCODE_SHORT) return sized;
    if (total == 0) return KM_ERROR_OK;
    uint8_t *buffer = static_cast<uint8_t *>(km_zalloc(total));
    if (buffer == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    const int32_t ret = der_encode(writer, buffer, total, &total);
    if (ret != DER_ENCODED) {
        km_free(buffer);
        return ret;
    }
    *out = buffer;
    *len = total;
    return KM_ERROR_OK;
}

VESK_END_C
