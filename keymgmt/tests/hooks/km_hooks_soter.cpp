/*
 * Test hooks 0x7E07xxxx: the ATTK's storing step, base64 and the JSON
 * writer (ids and layout in km_hooks_soter.h). Texts a hook makes are freed
 * before it answers.
 */
#include <string.h>

#include "km_base64.h"
#include "km_errors.h"
#include "km_hooks.h"
#include "km_hooks_args.h"
#include "km_hooks_soter.h"
#include "km_json.h"
#include "km_operation.h"
#include "km_soter_attk.h"

namespace {

constexpr int32_t kShort = KM_ERROR_INVALID_INPUT_LENGTH;
constexpr int32_t kUnknown = KM_ERROR_INVALID_TAG;
constexpr uint32_t kMaxOutput = 8192;

using namespace km_hooks;

// A zero-terminated copy of a blob, freed by the caller.
char *text_of(const blob &b) {
    char *t = static_cast<char *>(km_zalloc(b.len + 1));
    if (t != nullptr) memcpy_bounded(t, b.len + 1, b.data, b.len);
    return t;
}

void answer_text(out &o, char *text) {
    put_u32(o, text != nullptr);
    const uint32_t len = text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0;
    put_u32(o, len);
    put_bytes(o, text, len);
    json_free(text);
}

int32_t store(args &a, out &o) {
    const uint32_t copies = next_u32(a);
    const blob material = next_blob(a);
    if (!a.ok) return kShort;
    put_u32(o, static_cast<uint32_t>(get_validated_attk()));
    put_u32(o, static_cast<uint32_t>(store_attk(material.data, material.len, copies)));
    return 0;
}

int32_t encode(args &a, out &o) {
    const uint32_t alphabet = next_u32(a), size = next_u32(a), flags = next_u32(a);
    const blob input = next_blob(a);
    if (!a.ok || size > kMaxOutput) return kShort;
    uint8_t *space = static_cast<uint8_t *>(km_zalloc(size + input.len + 1));
    if (space == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    // The input sits in heap memory too, so that an overlap can be asked for.
    uint8_t *in = space + size;
    memcpy_bounded(in, input.len + 1, input.data, input.len);
    char *output = reinterpret_cast<char *>((flags & 4) != 0 ? in : space);
    uint8_t reason = 0xEE;
    const char *r = EncodeBase64((flags & 1) != 0 ? nullptr : in, input.len, output, size, alphabet,
                                 (flags & 2) != 0 ? nullptr : &reason);
    put_u32(o, r != nullptr);
    put_u32(o, reason);
    put_bytes(o, space, size);
    km_free(space);
    return 0;
}

int32_t decode(args &a, out &o) {
    const uint32_t alphabet = next_u32(a), size = next_u32(a);
    const blob input = next_blob(a);
    if (!a.ok || size > kMaxOutput) return kShort;
    uint8_t *output = static_cast<uint8_t *>(km_zalloc(size + 1));
    char *in = text_of(input);
    if (output == nullptr || in == nullptr) {
        km_free(output);
        json_free(in);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    uint8_t reason = 0xEE;
    const uint32_t n = DecodeBase64(in, input.len, output, size, alphabet, &reason);
    put_u32(o, n);
    put_u32(o, reason);
    put_bytes(o, output, n);
    km_free(output);
    json_free(in);
    return 0;
}

int32_t json(args &a, out &o) {
    const uint32_t step = next_u32(a);
    char *text = nullptr;
    switch (step) {
    case KM_HOOK_JSON_PRETTY: {
        char *in = text_of(next_blob(a));
        text = a.ok && in != nullptr ? json_pretty(in) : nullptr;
        json_free(in);
        break;
    }
    case KM_HOOK_JSON_DOUBLE: {
        const uint64_t bits = next_u64(a);
        double v;
        memcpy(&v, &bits, sizeof v);
        text = json_double(v);
        break;
    }
    case KM_HOOK_JSON_BOOL: text = json_bool(next_u32(a)); break;
    case KM_HOOK_JSON_ARRAY: {
        const uint32_t n = next_u32(a);
        text = json_array_new();
        for (uint32_t i = 0; i < n && a.ok; ++i) text = json_array_add(text, text_of(next_blob(a)));
        break;
    }
    case KM_HOOK_JSON_OBJECT: {
        char *object = text_of(next_blob(a));
        char *member = text_of(next_blob(a));
        text = json_object_add(object, member);
        break;
    }
    case KM_HOOK_JSON_INT: {
        const uint32_t value = next_u32(a);
        text = json_int(static_cast<int32_t>(value), next_u32(a));
        break;
    }
    default: return kUnknown;
    }
    if (!a.ok) {
        json_free(text);
        return kShort;
    }
    answer_text(o, text);
    return 0;
}

int32_t dispatch(uint32_t id, args &a, out &o) {
    switch (id) {
    case KM_HOOK_SOTER_STORE_ATTK: return store(a, o);
    case KM_HOOK_SOTER_BASE64_ENCODE: return encode(a, o);
    case KM_HOOK_SOTER_BASE64_DECODE: return decode(a, o);
    case KM_HOOK_SOTER_JSON: return json(a, o);
    default: return kUnknown;
    }
}

}  // namespace

VESK_BEGIN_C

int32_t km_hooks_soter(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    return run_measured(dispatch, id, req, req_len, rsp, rsp_len);
}

VESK_END_C
