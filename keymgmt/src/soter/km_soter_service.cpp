// tessera's service objects (tz_app_get_service): SOTER_SERVICE_ID 0xff00
// hands the decrypted ATTK image to another trusted application.
//
//   OPEN 0xff00      the SOTER service object and 0, but only for a caller
//                    the kernel names and that the property
//                    soter_attk_clients lists; anyone else (the normal
//                    world included) gets the empty object and 1
//   OPEN other ids   the empty object and 1
//   service object   retain and release: 0; op 0 with one output buffer
//                    (counts 0x10): the 2560-byte image into it (secure
//                    memory of at least 2560 bytes), its size set to 2560,
//                    0; 1 when the export fails (size untouched); any other
//                    operation or shape: 2
//
// The image holds the ATTK's private key in the clear, so which peer may
// have it is a setting, not whoever asks.
#include <string.h>

#include "km_errors.h"
#include "km_log.h"
#include "km_properties.h"
#include "km_soter_attk.h"
#include "vesk/app_services.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kSoterServiceId = 0xff00;
constexpr int32_t kServed = 0;
constexpr int32_t kRefused = 1;
constexpr int32_t kBadCall = 2;
constexpr uint32_t kClientListSize = 257;

int32_t no_object(vesk_invoke_arg *out) {
    out->o.invoke = nullptr;
    out->o.context = nullptr;
    return kRefused;
}

// name is one of the comma-separated entries of list (spaces around an
// entry ignored).
bool listed(const char *list, const char *name) {
    const size_t name_len = vesk_strnlen(name, VESK_APP_NAME_MAX + 1);
    for (const char *p = list; *p != '\0';) {
        while (*p == ' ') ++p;
        const char *end = p;
        while (*end != '\0' && *end != ',') ++end;
        const char *last = end;
        while (last > p && last[-1] == ' ') --last;
        if (static_cast<size_t>(last - p) == name_len && name_len != 0 && memcmp(p, name, name_len) == 0) return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

bool caller_allowed(vesk_invoke_fn caller_invoke, void *caller_context) {
    char name[VESK_APP_NAME_MAX + 1];
    if (vesk_caller_app_name(caller_invoke, caller_context, name, sizeof name) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER service: the caller names no trusted application");
        return false;
    }
    char clients[kClientListSize];
    if (get_soter_attk_clients(clients, sizeof clients) != KM_ERROR_OK || !listed(clients, name)) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER service: %s is not in soter_attk_clients", name);
        return false;
    }
    return true;
}

int32_t soter_service_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    const uint32_t low = op & 0xffff;
    if (low == VESK_OP_RETAIN || low == VESK_OP_RELEASE) return kServed;
    if (low != 0 || counts != VESK_COUNTS(0, 1, 0, 0) || args == nullptr) return kBadCall;
    uint8_t *buffer = static_cast<uint8_t *>(args[0].b.ptr);
    const size_t size = args[0].b.size;
    uint32_t out_len = 0;
    const int32_t ret =
        size > UINT32_MAX ? KM_ERROR_INVALID_ARGUMENT : soter_export_attk_image(buffer, (uint32_t)size, &out_len);
    vesk_log_printf(VESK_LOG_ERROR, "\"ctx (me)= %p, data_ptr= %p, data_lenin=%lu, data_lenout=%lu\"", context,
                    static_cast<void *>(buffer), (unsigned long)size, (unsigned long)out_len);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return kRefused;
    }
    args[0].b.size = out_len;
    return kServed;
}

}  // namespace

VESK_BEGIN_C

int32_t tz_app_get_service(uint32_t service_id, vesk_invoke_fn caller_invoke, void *caller_context,
                           vesk_invoke_arg *out_object) {
    if (service_id != kSoterServiceId || !caller_allowed(caller_invoke, caller_context)) return no_object(out_object);
    out_object->o.invoke = soter_service_invoke;
    out_object->o.context = nullptr;
    return kServed;
}

VESK_END_C
