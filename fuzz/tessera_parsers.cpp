// tessera_parsers: tessera's DER reader and writer, X.509 parser and
// SubjectPublicKeyInfo writer, its RSA and EC key-material checks, and
// SOTER's base64 decoder and encoder and JSON writer (whose pretty-printer
// reads JSON text), each reached through its probe-image hook
// (km_hooks_asym.h, km_hooks_soter.h) with arguments from the input:
//
//   input := choice:u8 arguments
//
// choice picks the hook; the request is its id followed by the arguments
// as they stand. Findings: the image dying or hanging, a sanitizer report,
// and tessera's heap holding more after the hook than before it (every
// hook answers both counts).
#include <cstdio>
#include <cstdlib>

#include "app_setup.h"
#include "fuzz_device.h"
#include "km_hooks_asym.h"
#include "km_hooks_soter.h"

namespace vesk::fuzz {
namespace {

constexpr size_t kResponse = 8192;

// choice % 11 indexes this table (the seed writer's choices follow it).
const uint32_t kParserHooks[] = {KM_HOOK_X509_PARSE,          KM_HOOK_DER_READ,           KM_HOOK_RSA_MATERIAL,
                                 KM_HOOK_EC_MATERIAL,         KM_HOOK_X509_SPKI,          KM_HOOK_DER_WRITE,
                                 KM_HOOK_MSG_BELOW_MODULUS,   KM_HOOK_BIGINT_BYTES,       KM_HOOK_SOTER_BASE64_DECODE,
                                 KM_HOOK_SOTER_JSON,          KM_HOOK_SOTER_BASE64_ENCODE};

}  // namespace

}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    if (size == 0) return 0;
    FuzzDevice &dev = tessera_probe_device();
    const uint32_t hook = kParserHooks[data[0] % (sizeof kParserHooks / sizeof kParserHooks[0])];
    Bytes req;
    put32(req, 0, hook);
    req.insert(req.end(), data + 1, data + size);
    const Reply r = dev.send(req, kResponse);
    if (r.invoke_result != 0) dev.die("invoke result " + std::to_string(r.invoke_result));
    if (r.u32(0) == 0 && r.u32(8) > r.u32(4)) {
        std::fprintf(stderr, "==fuzz== hook 0x%x left %u heap bytes behind\n", hook, r.u32(8) - r.u32(4));
        std::abort();
    }
    return 0;
}
