// Routes probe ids to their area; an area without hooks answers -40.
#include "km_probe.h"

namespace {
constexpr int32_t kUnknown = -40;
}

VESK_BEGIN_C

__attribute__((weak)) int32_t km_probe_framing(uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t) {
    // A weak definition yields at link time to a strong one of the same name, so an area's hooks
    // take over without a change here.
    return kUnknown;
}
__attribute__((weak)) int32_t km_probe_storage(uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t) {
    return kUnknown;
}
__attribute__((weak)) int32_t km_probe_crypto(uint32_t, const uint8_t *, uint32_t, uint8_t *, uint32_t) {
    return kUnknown;
}

int32_t km_probe_command(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    // Bits 16 to 23 pick the area: 0x7E010020 gives 0x01, framing. The top byte is not looked at,
    // and the id is passed on whole because the area tells its hooks apart by the low bits.
    switch ((id >> 16) & 0xff) {
    case 0x01: return km_probe_framing(id, req, req_len, rsp, rsp_len);
    case 0x02: return km_probe_storage(id, req, req_len, rsp, rsp_len);
    case 0x03: return km_probe_crypto(id, req, req_len, rsp, rsp_len);
    case 0x04: return km_probe_keyblob(id, req, req_len, rsp, rsp_len);
    case 0x05: return km_probe_asym(id, req, req_len, rsp, rsp_len);
    default: return kUnknown;
    }
}

VESK_END_C
