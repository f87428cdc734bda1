/*
 * The biometric bulletin-board client: posting an authentication result,
 * reading the latest one of a category, and reporting an event to the
 * normal-world biometric listener; with the two bulletin-board kernel calls.
 *
 * One static 256-byte message buffer (its size set back to 256 before each
 * use) and one static 33-byte buffer for the name of the application that
 * posted the note read last; each call overwrites them.
 */
#include <string.h>

#include "bio_tlv.h"
#include "service_call.h"
#include "vesk/bulletin.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

using vesk_rt::BioSlot;
using vesk_rt::BioWriter;

namespace {

// Packs biometric results and events into one shared message buffer, hands them to the kernel's
// bulletin board or to a normal-world listener, and unpacks a result read back from the board. A
// result goes out through a BioWriter, a bio_note and the post call; it comes back through the
// read call, a table of BioSlot destinations and the parser. The buffer's size field changes
// meaning on the way: it is the capacity before serializing or reading, and the number of bytes to
// send once the writer is done. Because the message calls share these statics, they must not
// overlap.
struct MessageBuffer {
    uint8_t *data;
    uint32_t size;
};

uint8_t g_message_bytes[BIO_MESSAGE_SIZE];
MessageBuffer g_message = {g_message_bytes, BIO_MESSAGE_SIZE};
char g_poster_name[BIO_POSTER_NAME_SIZE];

// Indexed by the result's kind, so the order has to follow the BIO_KIND values. A new kind needs
// an entry here and a wider range check in both result calls.
const char *const kCategories[] = {"finger", "iris"};
constexpr uint32_t kAuthResultKind = 1;  // item 7 of an authentication result
constexpr uint32_t kEventKind = 1;       // item 7 of an event
constexpr uint32_t kEventTypeOnly = 0;   // the one event type the listener knows

void log_step_failure(const char *step, const char *reason) {
    vesk_log_printf(VESK_LOG_ERROR, "\"[biometric] %s failed. [%s]\"", step, reason);
}

uintptr_t w(const void *p) { return reinterpret_cast<uintptr_t>(p); }

bool append_byte(BioWriter *wr, uint8_t type, uint8_t value) { return vesk_rt::bio_tlv_append(wr, type, &value, 1); }

// The items of an authentication result, in the order the peers expect.
bool serialize_auth_result(BioWriter *wr, const bio_auth_result *r, const bio_data_desc *extra) {
    if (!append_byte(wr, BIO_ITEM_LIB_VERSION, BIO_LIB_VERSION)) return false;
    if (!append_byte(wr, BIO_ITEM_MESSAGE_KIND, kAuthResultKind)) return false;
    if (!append_byte(wr, BIO_ITEM_RESULT, r->result)) return false;
    if (!vesk_rt::bio_tlv_append_u64(wr, BIO_ITEM_FIRST_VALUE, r->first_value)) return false;
    if (!vesk_rt::bio_tlv_append_u64(wr, BIO_ITEM_SECOND_VALUE, r->second_value)) return false;
    // The timestamp is the uptime at the moment of serializing, not a field of the caller's
    // result; bio_get_auth_result hands it back through its separate timestamp parameter.
    if (!vesk_rt::bio_tlv_append_u64(wr, BIO_ITEM_TIMESTAMP, vesk_read_uptime_ms())) return false;
    if (!vesk_rt::bio_tlv_append_u64(wr, BIO_ITEM_OPERATION_ID, r->operation_id)) return false;
    // The extra item is optional and has to be left out when empty: bio_tlv_append returns false
    // for an empty item, which would fail the whole result.
    if (extra != nullptr && extra->data != nullptr && extra->length != 0)
        return vesk_rt::bio_tlv_append(wr, BIO_ITEM_EXTRA_DATA, extra->data, extra->length);
    return true;
}

// Sets only the destination and its capacity. The table must be zeroed beforehand, so that types
// without a call here keep a null destination and are skipped by the parser.
void set_slot(BioSlot *slots, unsigned type, void *dest, uint32_t capacity) {
    slots[type].dest = dest;
    slots[type].capacity = capacity;
}

int32_t bio_read_result(bio_note *note) {
    // Cleared first so that a failed read cannot leave the name from an earlier note behind.
    memset(g_poster_name, 0, sizeof g_poster_name);
    if (vesk_bulletin_read(note, g_poster_name) != 0) {
        log_step_failure("bio_read_result", "no data could be read from the bulletin-board");
        return -1;
    }
    // Whatever the kernel wrote, the name ends inside its buffer.
    g_poster_name[BIO_POSTER_NAME_SIZE - 1] = '\0';
    return 0;
}

// 0, 2 (invalid input) or 3 (an item that does not fit).
int32_t bio_serialize_ns_event_data(BioWriter *wr, uint32_t event_type, const char *text, uint32_t value) {
    if (event_type != kEventTypeOnly) {
        log_step_failure("bio_serialize_ns_event_data", "invalid event type detected");
        return BIO_RESULT_SERIALIZATION;
    }
    const size_t text_len = vesk_strnlen(text, BIO_EVENT_TEXT_MAX + 1);
    if (text_len == 0 || text_len > BIO_EVENT_TEXT_MAX) {
        vesk_log_printf(VESK_LOG_ERROR, "\"[biometric-serializer] event serialization failed [invalid input]\"");
        return BIO_RESULT_INVALID_INPUT;
    }
    uint8_t value_bytes[4];
    vsup_store_le32(value_bytes, value);
    if (!append_byte(wr, BIO_ITEM_LIB_VERSION, BIO_LIB_VERSION) || !append_byte(wr, BIO_ITEM_MESSAGE_KIND, kEventKind) ||
        !append_byte(wr, BIO_ITEM_EVENT_TYPE, static_cast<uint8_t>(event_type)) ||
        !vesk_rt::bio_tlv_append(wr, BIO_ITEM_EVENT_VALUE, value_bytes, sizeof value_bytes) ||
        !vesk_rt::bio_tlv_append(wr, BIO_ITEM_EVENT_TEXT, text, static_cast<uint32_t>(text_len))) {
        vesk_log_printf(VESK_LOG_ERROR, "\"[biometric-serializer] event serialization failed [internal error]\"");
        return BIO_RESULT_SERIALIZATION;
    }
    return BIO_RESULT_OK;
}

// The listener's reply {u32 status, u32 value}.
int32_t map_listener_reply(uint32_t status, uint32_t value) {
    // Indexed by status: 0 gives 3, 1 gives 0 (success), 2 gives 6 and 3 gives 5. The table
    // applies only when the second word is zero, so a reply of {1, 7} is logged as unknown and not
    // taken as success.
    static const int32_t kMapped[4] = {3, 0, 6, 5};
    if (status < 4 && value == 0) return kMapped[status];
    vesk_log_printf(VESK_LOG_ERROR, "\"[biometric-serializer] Unknown returned value received from the ZIS Listener [%u]\"",
                    static_cast<unsigned>(status));
    return BIO_RESULT_SERIALIZATION;
}

}  // namespace

VESK_BEGIN_C

int32_t vesk_bulletin_post(const bio_note *note) {
    // The category is an array inside the note, so it needs no null test of its own; its full
    // fixed size is passed, whatever the length of the name in it.
    if (note == nullptr || note->data == nullptr || note->length == 0) return -1;
    return vesk_syscall(VESK_SYS_BULLETIN_POST, w(note->data), note->length, w(note->category), BIO_CATEGORY_SIZE, 0,
                        0);
}

// The length goes to the kernel by address, unlike in the post call: it holds the buffer's
// capacity on entry and may be changed by the call, so callers must check it before using the
// data.
int32_t vesk_bulletin_read(bio_note *note, char *poster_name) {
    if (note == nullptr || note->data == nullptr || note->length == 0 || poster_name == nullptr) return -1;
    return vesk_syscall(VESK_SYS_BULLETIN_READ, w(note->data), w(&note->length), w(note->category), BIO_CATEGORY_SIZE,
                        w(poster_name), BIO_POSTER_NAME_SIZE);
}

// Returns 1 on success and 0 on failure, the reverse of the BIO_RESULT convention used by its
// callers. A name that would be cut short by the category field counts as a failure.
int32_t bio_set_note_category(bio_note *note, uint32_t kind) {
    if (note != nullptr && kind < sizeof kCategories / sizeof kCategories[0] &&
        vesk_strlcpy(note->category, kCategories[kind], sizeof note->category) < sizeof note->category)
        return 1;
    log_step_failure("bio_set_note_category", "failed to set note category");
    return 0;
}

int32_t bio_set_auth_result(const bio_auth_result *result, bio_data_desc *extra) {
    if (result == nullptr || result->kind > BIO_KIND_IRIS) {
        log_step_failure("bio_set_auth_result", "invalid input");
        return BIO_RESULT_INVALID_INPUT;
    }
    g_message.size = BIO_MESSAGE_SIZE;
    BioWriter wr;
    vesk_rt::bio_tlv_begin(&wr, g_message.data, g_message.size);
    if (!serialize_auth_result(&wr, result, extra)) {
        log_step_failure("bio_set_auth_result", "serialization internal error");
        return BIO_RESULT_SERIALIZATION;
    }
    g_message.size = wr.pos;

    bio_note note;
    // Zeroing the note clears the bytes after the short category name, which are handed to the
    // kernel along with it.
    memset(&note, 0, sizeof note);
    note.data = g_message.data;
    note.length = g_message.size;
    if (!bio_set_note_category(&note, result->kind) || vesk_bulletin_post(&note) != 0) {
        log_step_failure("bio_set_auth_result", "note posting failed");
        return BIO_RESULT_SERIALIZATION;
    }
    vesk_log_printf(VESK_LOG_INFO, "\"[biometric] Set authentication result succeeded\"");
    return BIO_RESULT_OK;
}

int32_t bio_get_auth_result(bio_auth_result *result, uint64_t *timestamp, bio_data_desc *extra,
                            bio_data_desc *poster_name) {
    if (result == nullptr || result->kind > BIO_KIND_IRIS || timestamp == nullptr) {
        log_step_failure("bio_get_auth_result", "invalid input parameters");
        return BIO_RESULT_INVALID_INPUT;
    }
    g_message.size = BIO_MESSAGE_SIZE;
    bio_note note;
    memset(&note, 0, sizeof note);
    note.data = g_message.data;
    note.length = g_message.size;
    if (!bio_set_note_category(&note, result->kind) || bio_read_result(&note) != 0) {
        log_step_failure("bio_get_auth_result", "no result is available");
        return BIO_RESULT_NO_RESULT;
    }
    if (poster_name != nullptr &&
        vesk_strlcpy(static_cast<char *>(poster_name->data), g_poster_name, poster_name->length) >= poster_name->length) {
        log_step_failure("bio_get_auth_result", "no result is available");
        return BIO_RESULT_NO_RESULT;
    }

    uint8_t first[8], second[8], stamp[8], operation[8];
    uint8_t outcome = 0, version = 0, kind = 0;
    BioSlot slots[vesk_rt::kBioSlots];
    memset(slots, 0, sizeof slots);
    set_slot(slots, BIO_ITEM_FIRST_VALUE, first, sizeof first);
    set_slot(slots, BIO_ITEM_SECOND_VALUE, second, sizeof second);
    if (extra != nullptr && extra->data != nullptr) set_slot(slots, BIO_ITEM_EXTRA_DATA, extra->data, extra->length);
    set_slot(slots, BIO_ITEM_RESULT, &outcome, 1);
    set_slot(slots, BIO_ITEM_TIMESTAMP, stamp, sizeof stamp);
    set_slot(slots, BIO_ITEM_LIB_VERSION, &version, 1);
    set_slot(slots, BIO_ITEM_MESSAGE_KIND, &kind, 1);
    set_slot(slots, BIO_ITEM_OPERATION_ID, operation, sizeof operation);

    // A kernel that claims more than the buffer holds sent nothing readable.
    const uint32_t received = note.length <= g_message.size ? note.length : 0;
    const bool parsed = vesk_rt::bio_tlv_parse_auth_result(g_message.data, received, slots);
    if (!parsed) {
        log_step_failure("bio_get_auth_result", "de-serialization error");
        return BIO_RESULT_SERIALIZATION;
    }
    if (extra != nullptr) extra->length = slots[BIO_ITEM_EXTRA_DATA].length;
    if (version != BIO_LIB_VERSION) {
        log_step_failure("bio_get_auth_result", "bio-lib version mismatch");
        return BIO_RESULT_VERSION_MISMATCH;
    }
    result->result = outcome;
    result->first_value = vsup_load_le64(first);
    result->second_value = vsup_load_le64(second);
    result->operation_id = vsup_load_le64(operation);
    *timestamp = vsup_load_le64(stamp);
    vesk_log_printf(VESK_LOG_INFO, "\"[biometric] Get authentication result succeeded\"");
    return BIO_RESULT_OK;
}

int32_t bio_wait_for_ns_event(uint32_t event_type, const char *text, uint32_t value) {
    if (text == nullptr || value == 0) {
        log_step_failure("bio_wait_for_ns_event", "invalid input parameters");
        return BIO_RESULT_INVALID_INPUT;
    }
    g_message.size = BIO_MESSAGE_SIZE;
    BioWriter wr;
    vesk_rt::bio_tlv_begin(&wr, g_message.data, g_message.size);
    int32_t r = bio_serialize_ns_event_data(&wr, event_type, text, value);
    if (r != BIO_RESULT_OK) {
        log_step_failure("bio_wait_for_ns_event", "serialization failed");
        return r;
    }
    g_message.size = wr.pos;

    uint8_t reply[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (vesk_request_service(VESK_LISTENER_ZIS, g_message.data, g_message.size, reply, sizeof reply) != 0) {
        log_step_failure("bio_wait_for_ns_event", "couldn't communicate with the ZIS Listener");
        r = BIO_RESULT_SERIALIZATION;
    } else {
        r = map_listener_reply(vsup_load_le32(reply), vsup_load_le32(reply + 4));
    }
    vesk_log_printf(VESK_LOG_INFO, "\"[biometric] Wait for NS event %s\"", r == BIO_RESULT_OK ? "succeeded" : "failed");
    return r;
}

VESK_END_C
