/*
 * The biometric type-length-value serializer. Every format text here is
 * itself enclosed in double-quote characters, as the biometric peers print
 * theirs.
 */
#include "bio_tlv.h"

#include <string.h>

#include "service_call.h"
#include "vesk/runtime.h"

namespace vesk_rt {

namespace {

constexpr uint32_t kItemHeader = 3;    // type, u16 length
// A shorter remainder is rejected even if it holds a complete header for a zero-length item.
constexpr uint32_t kMinItem = 4;       // a header and at least one value byte
constexpr uint32_t kLengthLimit = 0xffff;
constexpr uint8_t kLastKnownType = BIO_ITEM_EVENT_TEXT;

void log_parse_failure() { vesk_log_printf(VESK_LOG_ERROR, "\"[biometric-serializer] buffer de-serialization failed.\""); }

// Item sizes an authentication result must carry.
bool mandatory_items_read(const BioSlot *slots) {
    static const uint8_t kOneByte[] = {BIO_ITEM_RESULT, BIO_ITEM_LIB_VERSION, BIO_ITEM_MESSAGE_KIND};
    static const uint8_t kEightBytes[] = {BIO_ITEM_FIRST_VALUE, BIO_ITEM_SECOND_VALUE, BIO_ITEM_TIMESTAMP,
                                          BIO_ITEM_OPERATION_ID};
    for (uint8_t t : kOneByte)
        if (!slots[t].seen || slots[t].length != 1) return false;
    for (uint8_t t : kEightBytes)
        if (!slots[t].seen || slots[t].length != 8) return false;
    return true;
}

}  // namespace

// Size must be at least 1, because the version byte is stored unchecked. Clearing the buffer also
// ends the message: the byte after the last item is already BIO_ITEM_END, so a reader given the
// whole buffer stops there.
void bio_tlv_begin(BioWriter *w, uint8_t *buf, uint32_t size) {
    memset(buf, 0, size);
    w->buf = buf;
    w->size = size;
    buf[0] = BIO_SERIALIZER_VERSION;
    w->pos = 1;
}

// A refused item leaves the buffer and position untouched, so the items before it stay valid. An
// empty value is refused without a log line.
bool bio_tlv_append(BioWriter *w, uint8_t type, const void *value, uint32_t len) {
    if (len == 0) return false;
    // Measured from the room left, so a large length cannot wrap the test.
    const uint32_t room = w->pos <= w->size ? w->size - w->pos : 0;
    // The header is subtracted only after room is known to cover it. With 256 bytes and pos 1,
    // room is 255 and the longest value is 252; that fills the buffer and leaves no end byte,
    // which the parser accepts too.
    if (len >= kLengthLimit || room < kItemHeader || len > room - kItemHeader) {
        vesk_log_printf(VESK_LOG_ERROR,
                        "\"[biometric-serializer] Data item too big to get serialized [type: %u, Length: %u]\"",
                        static_cast<unsigned>(type), static_cast<unsigned>(len));
        return false;
    }
    uint8_t *p = w->buf + w->pos;
    p[0] = type;
    p[1] = static_cast<uint8_t>(len);
    p[2] = static_cast<uint8_t>(len >> 8);
    memcpy(p + kItemHeader, value, len);
    w->pos += kItemHeader + len;
    return true;
}

bool bio_tlv_append_u64(BioWriter *w, uint8_t type, uint64_t value) {
    uint8_t bytes[8];
    vsup_store_le64(bytes, value);
    return bio_tlv_append(w, type, bytes, sizeof bytes);
}

// The caller sets dest and capacity of each slot beforehand; only length and seen are reset here.
// A mandatory type whose dest is null is never marked seen, so the parse fails. On failure some
// destinations may already be overwritten.
bool bio_tlv_parse_auth_result(const uint8_t *buf, uint32_t len, BioSlot slots[kBioSlots]) {
    for (unsigned i = 0; i < kBioSlots; ++i) {
        slots[i].length = 0;
        slots[i].seen = false;
    }
    if (len == 0 || buf[0] != BIO_SERIALIZER_VERSION) {
        vesk_log_printf(VESK_LOG_ERROR,
                        "\"[biometric-serializer] The message was sent by a serializer with different version\"");
        vesk_log_printf(VESK_LOG_ERROR, "\"[biometric-serializer] Expected version: %u, actual version: %u\"",
                        BIO_SERIALIZER_VERSION, len == 0 ? 0u : static_cast<unsigned>(buf[0]));
        log_parse_failure();
        return false;
    }
    uint32_t pos = 1;
    for (;;) {
        // pos never exceeds len, so the subtraction cannot wrap. After an item, one to three stray
        // bytes that do not start with the end type fail the whole message.
        if (len - pos < kMinItem) {
            vesk_log_printf(VESK_LOG_INFO, "\"[biometric-serializer] Reached the end of the buffer\"");
            log_parse_failure();
            return false;
        }
        const uint8_t type = buf[pos];
        const uint32_t item_len = static_cast<uint32_t>(buf[pos + 1]) | static_cast<uint32_t>(buf[pos + 2]) << 8;
        pos += kItemHeader;
        if (item_len > len - pos) {
            vesk_log_printf(VESK_LOG_ERROR,
                            "\"[biometric-serializer] TLV length points outsize of buffer boundaries [Type: %u, "
                            "Length: %u]\"",
                            static_cast<unsigned>(type), static_cast<unsigned>(item_len));
            log_parse_failure();
            return false;
        }
        // Unknown types are logged and stepped over by their length, which was bounds-checked
        // above; known types without a destination are skipped silently.
        if (type > kLastKnownType) {
            vesk_log_printf(VESK_LOG_INFO, "\"[biometric-serializer] Found unknown Type: %u\"",
                            static_cast<unsigned>(type));
        } else if (type < kBioSlots && type != BIO_ITEM_END && slots[type].dest != nullptr) {
            BioSlot &s = slots[type];
            if (item_len > s.capacity) {
                vesk_log_printf(VESK_LOG_ERROR,
                                "\"[biometric-serializer] Insufficient buffer for data item. [type: %u, available "
                                "length: %u, required length: %u]\"",
                                static_cast<unsigned>(type), static_cast<unsigned>(s.capacity),
                                static_cast<unsigned>(item_len));
                log_parse_failure();
                return false;
            }
            // A repeated type overwrites the earlier value, and the last length is the one checked
            // at the end.
            memcpy(s.dest, buf + pos, item_len);
            s.length = item_len;
            s.seen = true;
        }
        pos += item_len;
        // Testing pos == len first keeps buf[pos] inside the buffer.
        if (pos == len || buf[pos] == BIO_ITEM_END) break;
    }
    if (!mandatory_items_read(slots)) {
        vesk_log_printf(VESK_LOG_ERROR, "\"[biometric-serializer] Not all mandatory data elements could be read.\"");
        return false;
    }
    return true;
}

}  // namespace vesk_rt
