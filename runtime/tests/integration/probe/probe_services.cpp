// A probe application for the platform-service tests: the real runtime,
// whose service wrappers, crypto-engine clients and bulletin-board client a
// test drives through command buffers.
//
// Request: u32 command, then its arguments (u32 or u64, little-endian).
// Response: i32 status (the call's result), then what the command returns.
// Engine objects live in eight holder slots between commands; slot 0xff
// stands for a null holder.
#include <string.h>

#include "probe_common.h"
#include "vesk/app_info.h"
#include "vesk/basalt_stubs.h"
#include "vesk/bulletin.h"
#include "vesk/crypto_engine.h"
#include "vesk/device_services.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"
#include "vesk/runtime_state.h"

// Turns command buffers into calls of the runtime's service, crypto and bulletin functions and
// returns the outcome as bytes. The command handler wraps the words after the command number in a
// checked reader, dispatch decodes them and makes the call, and the result becomes the first word
// of the response. Crypto holders outlive a command in a table of slots, so a free must follow its
// init on the same slot, while the scratch buffer is shared by all commands and keeps nothing for
// a test. Status -100 means the probe refused the arguments itself, and -40 an unknown command.
VESK_BEGIN_C
extern const char vesk_app_name[] = "probe_services";
// Both strings need extern: a const object at namespace scope otherwise has internal linkage in
// C++, and other objects could not link to it.
extern const char vesk_app_metadata[] = "n=probe_services;p=b:0";
VESK_END_C

namespace {

using probe::get_u32;
using probe::get_u64;
using probe::put_u32;
using probe::put_u64;

// These numbers are the request format. The sender must use the same ones, since a number without
// a case ends in -40.
enum : uint32_t {
    kLookup = 1,
    kEnvPrint = 2,
    kRandom = 3,
    kDevice32 = 4,
    kDevice64 = 5,
    kDeviceBuffer = 6,
    kNonsecure = 7,
    kRangeSet = 8,
    kRangeQuery = 9,
    kRangeApply = 10,
    kRegister = 11,
    kDeregister = 12,
    kPrepareSecure = 13,
    kPrepareNs = 14,
    kEncapsulate = 15,
    kDecapsulate = 16,
    kRequest = 17,
    kCipherInit = 20,
    kCipherFree = 21,
    kCipherSetParam = 22,
    kCipherGetParam = 23,
    kCipherEnc = 24,
    kCipherDec = 25,
    kCipherLinked = 26,
    kCipherReset = 27,
    kHashInit = 30,
    kHashUpdate = 31,
    kHashFinal = 32,
    kHashFree = 33,
    kHashSetParam = 34,
    kHashOneShot = 35,
    kHashReset = 36,
    kHmacOpen = 40,
    kHmacInit = 41,
    kHmacFree = 42,
    kHmacSetParam = 43,
    kHmacUpdate = 44,
    kHmacFinal = 45,
    kHmacOneShot = 46,
    kBioSet = 50,
    kBioGet = 51,
    kBioWait = 52,
    kBioCategory = 53,
    kBulletinPost = 54,
    kBulletinRead = 55,
    kHeapBytes = 60,
};

constexpr uint32_t kSlots = 8;
// Starts out all null, so a slot that was never filled acts like a null holder. Free a slot before
// using it again: the probe does not release the old holder itself.
vesk_crypto_holder *g_holders[kSlots];
// Capacities above its 4096 bytes are refused with -100. Most users clear it first, so bytes that
// a call did not write read as zero.
uint8_t g_scratch[4096];


// The request's words after the command, checked against its length.
struct Args {
    const uint8_t *p;
    uint32_t left;
    // Once false it stays false, so a command can read several words and check once at the end.
    bool ok;

    uint32_t u32() {
        // A short read gives 0 and consumes nothing. With 6 bytes left, the first read succeeds
        // and leaves 2, and the second returns 0 and clears ok.
        if (left < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = get_u32(p);
        p += 4;
        left -= 4;
        return v;
    }
    uint64_t u64() {
        // After a failed 8-byte read with 4 bytes left, a 4-byte read would still succeed. Only ok
        // tells that the values no longer line up with the request.
        if (left < 8) {
            ok = false;
            return 0;
        }
        uint64_t v = get_u64(p);
        p += 8;
        left -= 8;
        return v;
    }
    // The rest of the request.
    const uint8_t *rest(uint32_t *len) {
        *len = left;
        // Points into the request itself and does not move the reader on, so it has to be the last
        // read of a command.
        return p;
    }
};

// The request's bytes as a terminated text, cut to the buffer.
void copy_text(char *dst, uint32_t size, const uint8_t *src, uint32_t len) {
    // One byte is kept for the terminator, so size must be at least 1. With a 400-byte buffer and
    // 500 bytes of text, 399 are copied.
    uint32_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Any slot from 8 up, not just 0xff, stands for a null holder.
vesk_crypto_holder *holder(uint32_t slot) { return slot < kSlots ? g_holders[slot] : nullptr; }

// The init calls write their new holder straight into the table through this address. An
// out-of-range slot turns into a null out pointer.
vesk_crypto_holder **slot_ref(uint32_t slot) { return slot < kSlots ? &g_holders[slot] : nullptr; }

// Writes {u32 length, bytes} at out; returns the bytes used.
uint32_t put_sized(uint8_t *out, uint32_t room, const void *bytes, uint32_t len) {
    if (room < 4) return 0;
    // The full length is written even when the bytes are cut. With room 40 and len 100 the word
    // says 100, 36 bytes follow and the function returns 40.
    put_u32(out, len);
    uint32_t n = len < room - 4 ? len : room - 4;
    // With nothing to copy, memcpy is skipped, so bytes may then be null.
    if (n != 0) memcpy(out + 4, bytes, n);
    return 4 + n;
}

int32_t cipher_crypt(Args &a, uint8_t *data, uint32_t room, bool decrypt) {
    // Declarators are initialised from left to right, so the words are read in the order in which
    // they stand in the request.
    uint32_t slot = a.u32(), cap = a.u32(), len;
    const uint8_t *in = a.rest(&len);
    if (!a.ok || cap > sizeof g_scratch) return -100;
    mem_fill(g_scratch, 0, sizeof g_scratch);
    // Goes in as the capacity and comes back as the size the client reports.
    uint32_t out_len = cap;
    int r = decrypt ? vesk_cipher_dec(holder(slot), in, len, g_scratch, &out_len)
                    : vesk_cipher_enc(holder(slot), in, len, g_scratch, &out_len);
    // Done whatever the result is, so a test can read the reported length after a failure too. For
    // 21 bytes into a capacity of 20 it reads 21.
    put_sized(data, room, g_scratch, out_len);
    return r;
}

int32_t bio_get(Args &a, uint8_t *data, uint32_t room) {
    uint32_t kind = a.u32(), flags = a.u32(), extra_cap = a.u32(), name_cap = a.u32();
    // 512 and 64 are the sizes of the local arrays, and 40 is the fixed part of the reply. An
    // extra capacity of 16 and a name capacity of 8 need 64 bytes of room.
    if (!a.ok || extra_cap > 512 || name_cap > 64 || room < 40 + extra_cap + name_cap) return -100;
    bio_auth_result r;
    memset(&r, 0, sizeof r);
    r.kind = kind;
    uint64_t stamp = 0;
    uint8_t extra[512];
    char name[64];
    memset(extra, 0, sizeof extra);
    // A filler other than zero lets a test tell bytes the call wrote from bytes it left alone.
    memset(name, 0x5a, sizeof name);
    bio_data_desc extra_desc = {extra, extra_cap};
    bio_data_desc name_desc = {name, name_cap};
    // Each flag bit swaps one argument for null: 1 the stamp, 2 the extra data, 4 the name, 8 the
    // record itself.
    int32_t status = bio_get_auth_result((flags & 8) ? nullptr : &r, (flags & 1) ? nullptr : &stamp,
                                         (flags & 2) ? nullptr : &extra_desc, (flags & 4) ? nullptr : &name_desc);
    // Reply layout: the result byte at 0, four 64-bit values at 4, 12, 20 and 28, the extra length
    // at 36, then the extra bytes and the name. Bytes 1 to 3 are not written.
    data[0] = r.result;
    put_u64(data + 4, r.first_value);
    put_u64(data + 12, r.second_value);
    put_u64(data + 20, r.operation_id);
    put_u64(data + 28, stamp);
    put_u32(data + 36, extra_desc.length);
    // The whole capacity is copied, whatever the status, so untouched bytes can be checked as
    // well.
    memcpy(data + 40, extra, extra_cap);
    memcpy(data + 40 + extra_cap, name, name_cap);
    return status;
}

int32_t bio_set(Args &a) {
    bio_auth_result r;
    memset(&r, 0, sizeof r);
    r.kind = a.u32();
    // Only the low 8 bits are kept: 0x101 is stored as 1.
    r.result = static_cast<uint8_t>(a.u32());
    r.first_value = a.u64();
    r.second_value = a.u64();
    r.operation_id = a.u64();
    uint32_t extra_mode = a.u32(), declared = a.u32(), len;
    const uint8_t *bytes = a.rest(&len);
    if (!a.ok) return -100;
    // The descriptor has a non-const data pointer, hence the cast. The bytes are not copied and
    // still lie in the request.
    bio_data_desc extra = {const_cast<uint8_t *>(bytes), declared};
    // Mode 0 passes no descriptor, and mode 2 passes one with the declared length but null data.
    if (extra_mode == 2) extra.data = nullptr;
    // Mode 3: a null record.
    return bio_set_auth_result(extra_mode == 3 ? nullptr : &r, extra_mode == 0 ? nullptr : &extra);
}

// Returns the called function's result as the status and writes anything else to data. The reader
// is taken by reference because each case consumes its own words.
int32_t dispatch(uint32_t cmd, Args &a, uint8_t *data, uint32_t room) {
    uint32_t len;
    switch (cmd) {
    case kLookup: {
        vesk_object o = vesk_get_service_object(a.u32());
        // Only the presence of an invoke function is reported; the object itself does not go back
        // to the test.
        return o.invoke != nullptr ? 0 : -1;
    }
    case kEnvPrint: {
        const uint8_t *text = a.rest(&len);
        char line[400];
        copy_text(line, sizeof line, text, len);
        // The text goes in as an argument, not as the format, so a percent sign in the request is
        // printed as it stands.
        vesk_env_printf("%s", line);
        return 0;
    }
    case kRandom: {
        uint32_t n = a.u32();
        // The bytes are written straight into the response, so its room is the limit here, not the
        // scratch buffer.
        if (!a.ok || n > room) return -100;
        return static_cast<int32_t>(vesk_random_bytes(data, n));
    }
    case kDevice32:
        put_u32(data, vesk_device_info_read32());
        return 0;
    case kDevice64:
        put_u32(data, vesk_device_info_read64());
        return 0;
    case kDeviceBuffer: {
        uint32_t n = a.u32();
        if (!a.ok || n > sizeof g_scratch) return -100;
        mem_fill(g_scratch, 0, sizeof g_scratch);
        // n is the capacity on the way in and the size to report on the way out.
        int32_t r = vesk_device_info_read_buffer(g_scratch, &n);
        put_sized(data, room, g_scratch, n);
        return r;
    }
    case kNonsecure: {
        // Addresses travel as 32-bit words and are widened before they become pointers.
        uint32_t addr = a.u32(), n = a.u32();
        return vesk_is_nonsecure_range(reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), n);
    }
    case kRangeSet: {
        // Read in a statement of their own, because the order in which function arguments are
        // evaluated is not fixed and several reads inside the call could swap values.
        uint64_t start = a.u64(), end = a.u64();
        return vesk_memory_range_set(start, end, a.u32());
    }
    case kRangeQuery:
        put_u32(data, vesk_memory_range_query(a.u32()));
        return 0;
    case kRangeApply: {
        uint64_t start = a.u64(), n = a.u64();
        return vesk_memory_range_apply(start, n, a.u32());
    }
    case kRegister: {
        uint32_t addr = a.u32(), n = a.u32();
        return vesk_register_shared_buffer(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), n);
    }
    case kDeregister:
        return vesk_deregister_shared_buffer(reinterpret_cast<void *>(static_cast<uintptr_t>(a.u32())));
    case kPrepareSecure: {
        uint32_t addr = a.u32(), n = a.u32();
        return vesk_prepare_shared_buf_for_secure_read(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), n);
    }
    case kPrepareNs: {
        uint32_t addr = a.u32(), n = a.u32();
        return vesk_prepare_shared_buf_for_nosecure_read(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), n);
    }
    case kEncapsulate: {
        uint32_t flags = a.u32(), cap = a.u32(), name_len = a.u32();
        const uint8_t *rest = a.rest(&len);
        // A name of at most 63 bytes leaves space for its terminator. Checking it against len
        // first keeps len - name_len from wrapping: 20 bytes with a name of 8 leave a message of
        // 12.
        if (!a.ok || name_len > len || name_len > 63 || cap > sizeof g_scratch) return -100;
        char name[64];
        memcpy(name, rest, name_len);
        name[name_len] = '\0';
        mem_fill(g_scratch, 0, sizeof g_scratch);
        uint32_t out_len = cap;
        // Flag bits 1, 2 and 4 null the name, the message and the output in turn, while the
        // lengths stay as they were.
        uint32_t r = vesk_encapsulate_inter_app_message((flags & 1) ? nullptr : name, (flags & 2) ? nullptr : rest + name_len,
                                                        len - name_len, (flags & 4) ? nullptr : g_scratch, &out_len);
        put_sized(data, room, g_scratch, out_len);
        return static_cast<int32_t>(r);
    }
    case kDecapsulate: {
        uint32_t flags = a.u32(), cap = a.u32();
        const uint8_t *wrapped = a.rest(&len);
        // The unwrapped message starts at byte 32 of the reply, behind the sender's name, and the
        // check keeps room - 32 from wrapping.
        if (!a.ok || cap > sizeof g_scratch || room < 32) return -100;
        char sender[VESK_APPMSG_SENDER_NAME_SIZE];
        memset(sender, 0x5a, sizeof sender);
        mem_fill(g_scratch, 0, sizeof g_scratch);
        uint32_t out_len = cap;
        uint32_t r = vesk_decapsulate_inter_app_message((flags & 1) ? nullptr : sender, (flags & 2) ? nullptr : wrapped,
                                                        len, (flags & 4) ? nullptr : g_scratch, &out_len);
        // The full buffer goes back, filler included, so a test can see which bytes the call set.
        memcpy(data, sender, sizeof sender);
        put_sized(data + 32, room - 32, g_scratch, out_len);
        return static_cast<int32_t>(r);
    }
    case kRequest: {
        uint32_t id = a.u32(), n = a.u32();
        const uint8_t *req = a.rest(&len);
        if (!a.ok || n > room) return -100;
        // The service's reply goes directly into the response, with no length word before it.
        return vesk_request_service(id, req, len, data, n);
    }

    case kCipherInit: {
        uint32_t index = a.u32();
        vesk_crypto_holder **ref = slot_ref(a.u32());
        // Without an out pointer there is nothing to look at afterwards, so only the status goes
        // back.
        if (ref == nullptr) return vesk_cipher_init(index, nullptr);
        int r = vesk_cipher_init(index, ref);
        // Tells the test whether the slot holds a pointer after the call, as 1 or 0. It is sent on
        // failure too, where the test wants 0.
        put_u32(data, *ref != nullptr);
        return r;
    }
    case kCipherFree: {
        uint32_t slot = a.u32();
        int r = vesk_cipher_free_ctx(holder(slot));
        // Cleared whatever the result is, so that a later command on this slot gets a null holder
        // and not a stale pointer.
        if (slot < kSlots) g_holders[slot] = nullptr;
        return r;
    }
    case kCipherSetParam:
    case kHashSetParam:
    case kHmacSetParam: {
        uint32_t slot = a.u32(), id = a.u32(), declared = a.u32();
        const uint8_t *bytes = a.rest(&len);
        // The declared length may be shorter than the bytes sent but not longer, so the client
        // cannot read past the request.
        if (!a.ok || declared > len) return -100;
        if (cmd == kCipherSetParam) return vesk_cipher_set_param(holder(slot), id, bytes, declared);
        if (cmd == kHashSetParam) return vesk_hash_set_param(holder(slot), id, bytes, declared);
        return vesk_hmac_set_param(holder(slot), id, bytes, declared);
    }
    case kCipherGetParam: {
        uint32_t slot = a.u32(), id = a.u32(), n = a.u32();
        if (!a.ok || n > sizeof g_scratch) return -100;
        mem_fill(g_scratch, 0, sizeof g_scratch);
        // The client may change n, and the changed value is what the reply reports.
        int r = vesk_cipher_get_param(holder(slot), id, g_scratch, &n);
        put_sized(data, room, g_scratch, n);
        return r;
    }
    case kCipherEnc:
        return cipher_crypt(a, data, room, false);
    case kCipherDec:
        return cipher_crypt(a, data, room, true);
    case kCipherLinked: {
        uint32_t decrypt = a.u32(), slot = a.u32(), slot2 = a.u32(), cap = a.u32(), cap2 = a.u32();
        const uint8_t *in = a.rest(&len);
        if (!a.ok || cap + cap2 > sizeof g_scratch) return -100;
        uint32_t n = cap, n2 = cap2;
        // Both outputs share the scratch buffer, the second starting right after the first one's
        // capacity. With capacities 16 and 8 it starts at byte 16.
        int r = decrypt ? vesk_cipher_dec_linked(holder(slot), holder(slot2), in, len, g_scratch, &n, g_scratch + cap, &n2)
                        : vesk_cipher_enc_linked(holder(slot), holder(slot2), in, len, g_scratch, &n, g_scratch + cap, &n2);
        // Only the two sizes go back, not the output bytes.
        put_u32(data, n);
        put_u32(data + 4, n2);
        return r;
    }
    case kCipherReset:
        return vesk_cipher_reset(holder(a.u32()));

    case kHashInit: {
        uint32_t alg = a.u32();
        vesk_crypto_holder **ref = slot_ref(a.u32());
        if (ref == nullptr) return vesk_hash_init(alg, nullptr);
        int r = vesk_hash_init(alg, ref);
        put_u32(data, *ref != nullptr);
        return r;
    }
    case kHashUpdate: {
        uint32_t slot = a.u32();
        const uint8_t *in = a.rest(&len);
        return vesk_hash_update(holder(slot), in, len);
    }
    case kHashFinal:
    case kHmacFinal: {
        uint32_t slot = a.u32(), n = a.u32();
        if (!a.ok || n > room) return -100;
        // n goes to the client as the buffer size, so a test can offer one that is too small and
        // look at the refusal.
        return cmd == kHashFinal ? vesk_hash_final(holder(slot), data, n) : vesk_hmac_final(holder(slot), data, n);
    }
    case kHashFree: {
        uint32_t slot = a.u32();
        int r = vesk_hash_free_ctx(holder(slot));
        if (slot < kSlots) g_holders[slot] = nullptr;
        return r;
    }
    case kHashOneShot: {
        uint32_t alg = a.u32(), n = a.u32();
        const uint8_t *in = a.rest(&len);
        if (!a.ok || n > room) return -100;
        return vesk_hash(alg, in, len, data, n);
    }
    case kHashReset:
        return vesk_hash_reset(holder(a.u32()));

    case kHmacOpen: {
        uint32_t alg = a.u32(), slot = a.u32();
        // The new holder is stored in the table, so this command needs a real slot and refuses the
        // null one.
        if (slot >= kSlots) return -100;
        g_holders[slot] = vesk_hmac_open(alg);
        // The open call returns the holder itself and no status, so null is translated to -1.
        return g_holders[slot] != nullptr ? 0 : -1;
    }
    case kHmacInit: {
        uint32_t alg = a.u32();
        vesk_crypto_holder **ref = slot_ref(a.u32());
        // Unlike the cipher and hash inits, this one sends back no word about the slot.
        return vesk_hmac_init(alg, ref);
    }
    case kHmacFree: {
        uint32_t slot = a.u32();
        int r = vesk_hmac_free_ctx(holder(slot));
        if (slot < kSlots) g_holders[slot] = nullptr;
        return r;
    }
    case kHmacUpdate: {
        uint32_t slot = a.u32();
        const uint8_t *in = a.rest(&len);
        return vesk_hmac_update(holder(slot), in, len);
    }
    case kHmacOneShot: {
        uint32_t alg = a.u32(), key_len = a.u32();
        const uint8_t *rest = a.rest(&len);
        // The one-shot call takes no output length, so the reply must have room for the largest
        // tag the tests expect, 32 bytes.
        if (!a.ok || key_len > len || room < 32) return -100;
        // The request holds the key first and then the message, while the function takes the
        // message first.
        return vesk_hmac(alg, rest + key_len, len - key_len, rest, key_len, data);
    }

    case kBioSet:
        return bio_set(a);
    case kBioGet:
        return bio_get(a, data, room);
    case kBioWait: {
        uint32_t type = a.u32(), value = a.u32(), flags = a.u32();
        const uint8_t *text = a.rest(&len);
        char line[300];
        copy_text(line, sizeof line, text, len);
        // Text beyond 299 bytes is cut, and flag bit 1 passes null in its place.
        return bio_wait_for_ns_event(type, (flags & 1) ? nullptr : line, value);
    }
    case kBioCategory: {
        bio_note note;
        // The filler shows which category bytes the call left alone.
        memset(&note, 0x5a, sizeof note);
        int32_t r = bio_set_note_category(&note, a.u32());
        memcpy(data, note.category, sizeof note.category);
        return r;
    }
    case kBulletinPost: {
        uint32_t flags = a.u32(), n = a.u32();
        const uint8_t *rest = a.rest(&len);
        // The length is compared with the category size first, because the subtraction after it
        // would wrap on a shorter request.
        if (!a.ok || len < BIO_CATEGORY_SIZE || n > len - BIO_CATEGORY_SIZE) return -100;
        bio_note note;
        memset(&note, 0, sizeof note);
        memcpy(note.category, rest, BIO_CATEGORY_SIZE);
        note.data = const_cast<uint8_t *>(rest + BIO_CATEGORY_SIZE);
        note.length = n;
        // Flag bit 2 nulls the data but keeps the length, and flag bit 1 below drops the whole
        // note.
        if (flags & 2) note.data = nullptr;
        return vesk_bulletin_post((flags & 1) ? nullptr : &note);
    }
    case kBulletinRead: {
        uint32_t cap = a.u32();
        const uint8_t *rest = a.rest(&len);
        // The reply is a length word, the poster's name and the full capacity, and all three must
        // fit.
        if (!a.ok || len < BIO_CATEGORY_SIZE || cap > sizeof g_scratch || room < 4 + BIO_POSTER_NAME_SIZE + cap)
            return -100;
        bio_note note;
        memset(&note, 0, sizeof note);
        memcpy(note.category, rest, BIO_CATEGORY_SIZE);
        note.data = g_scratch;
        note.length = cap;
        char name[BIO_POSTER_NAME_SIZE];
        memset(name, 0x5a, sizeof name);
        int32_t r = vesk_bulletin_read(&note, name);
        // The length as it stands after the call; before it, the field held the capacity.
        put_u32(data, note.length);
        memcpy(data + 4, name, sizeof name);
        memcpy(data + 4 + sizeof name, g_scratch, cap);
        return r;
    }
    case kHeapBytes:
        // Read straight from the heap's own counter, so taking the figure allocates nothing here.
        put_u32(data, vesk_heap_ctx.bytes_in_use);
        return 0;
    default:
        return -40;
    }
}

}  // namespace

VESK_BEGIN_C

// Every level reaches the environment, so the tests see notices too.
void tz_app_startup(void) { vesk_log_set_mask(0x1f); }

void tz_app_teardown(void) {}

// Refuses each service id alike: the probe is driven through commands and offers no objects of its
// own.
int32_t tz_app_get_service(uint32_t, vesk_invoke_fn, void *, vesk_invoke_arg *out) { return probe::no_service(out); }

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    auto *req = static_cast<uint8_t *>(request);
    auto *rsp = static_cast<uint8_t *>(response);
    // Without room for a command word and a status word nothing runs and the response is left
    // untouched.
    if (request_len < 4 || response_len < 4) return;
    Args a = {req + 4, request_len - 4, true};
    // The first response word is kept for the status, so the commands see 4 bytes less: a 56-byte
    // response gives them 52.
    int32_t status = dispatch(get_u32(req), a, rsp + 4, response_len - 4);
    put_u32(rsp, static_cast<uint32_t>(status));
}

VESK_END_C
