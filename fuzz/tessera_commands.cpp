// tessera_commands: tessera's command table through the normal-world client
// and the kernel, to tessera images kept loaded from input to input.
//
// The setup byte picks the device (bits 0-1: one of three boots whose
// tessera was told no HAL version, HAL 1.0, or HAL 3.1 and configured) and
// whether storage fails for this input (bit 2: every RPMB read and write
// refused). Each record is one command (command_input.h) with a response
// of any size, too small ones included; record flag bit 0 puts the handle
// of the input's last successful BEGIN at request offset 4, so UPDATE,
// FINISH and ABORT reach a live operation. Operations an input leaves open
// are aborted after it, so the table never fills.
//
// RSA key generation takes the best part of a second under the sanitisers
// and coverage, and mutants of a seed that generates one keep doing so:
// one GENERATE_KEY naming RSA goes through per kRsaEvery inputs (the first
// one of a run always), the others are skipped. Above kRsaMaxBits a
// generation takes longer than libFuzzer's -timeout allows an input (3584
// bits: 8 s): those are always skipped (the tests generate such keys).
//
// Findings: the image dying or hanging, a sanitizer report, a response
// that is not a status the dispatcher can give (a failing command's
// response must be zero after its status word).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "command_input.h"
#include "fuzz_device.h"
#include "km_commands.h"
#include "app_setup.h"

namespace vesk::fuzz {
namespace {

constexpr unsigned kRsaEvery = 64;
constexpr uint32_t kRsaMaxBits = 2048;
constexpr uint32_t kTagAlgorithm = 0x10000002;  // ENUM | 2
constexpr uint32_t kTagKeySize = 0x30000003;    // UINT | 3
constexpr uint32_t kAlgorithmRsa = 1;

// Whether a GENERATE_KEY request names RSA anywhere in its words.
bool generates_rsa(const Command &c) {
    if (c.id != KM_CMD_GENERATE_KEY) return false;
    for (size_t at = 4; at + 8 <= c.request.size(); at += 4)
        if (get32(c.request, at) == kTagAlgorithm && get32(c.request, at + 4) == kAlgorithmRsa) return true;
    return false;
}

// Whether any key size the request names is above kRsaMaxBits.
bool names_large_key(const Command &c) {
    for (size_t at = 4; at + 8 <= c.request.size(); at += 4)
        if (get32(c.request, at) == kTagKeySize && get32(c.request, at + 4) > kRsaMaxBits) return true;
    return false;
}

const std::vector<uint32_t> &table() {
    static const std::vector<uint32_t> t = tessera_command_ids();
    return t;
}

struct Devices {
    std::unique_ptr<FuzzDevice> boots[3];
};

Devices &devices() {
    static Devices *d = [] {
        auto *x = new Devices;
        for (int hal = 0; hal < 3; ++hal) {
            x->boots[hal] = std::make_unique<FuzzDevice>(TESSERA_IMAGE);
            tessera_boot_setup(*x->boots[hal], hal);
        }
        return x;
    }();
    return *d;
}

bool is_device_state(uint32_t id) { return id == KM_CMD_READ_KM_DEVICE_STATE || id == KM_CMD_WRITE_KM_DEVICE_STATE; }

void check_response(FuzzDevice &dev, const Command &c, const Reply &r) {
    if (r.invoke_result != 0) dev.die("invoke result " + std::to_string(r.invoke_result));
    if (c.response_len < 4 || c.request.size() < 4) return;  // the dispatcher leaves it untouched
    const size_t status_at = is_device_state(c.id) ? 8 : 0;
    if (is_device_state(c.id) && c.response_len < 12) return;
    const int32_t st = static_cast<int32_t>(r.u32(status_at));
    if (st == 0) return;
    for (size_t i = 0; i < r.bytes.size(); ++i) {
        if (i >= status_at && i < status_at + 4) continue;
        if (r.bytes[i] != 0) {
            std::fprintf(stderr, "==fuzz== command 0x%x failed with %d but its response has byte %zu = 0x%02x\n",
                         c.id, st, i, r.bytes[i]);
            std::abort();
        }
    }
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    InputReader in(data, size);
    const uint8_t setup = in.u8();
    FuzzDevice &dev = *devices().boots[(setup & 3) % 3];
    const bool storage_fails = (setup & 4) != 0;
    if (storage_fails) {
        dev.kernel().faults.fail_from("rpmb:read", 1, -1);
        dev.kernel().faults.fail_from("rpmb:write", 1, -1);
    }
    static unsigned since_rsa = kRsaEvery;
    ++since_rsa;
    std::vector<uint64_t> begun;
    for (size_t n = 0; n < kMaxRecords; ++n) {
        std::optional<Command> c = next_command(in, table());
        if (!c) break;
        if (generates_rsa(*c)) {
            if (since_rsa < kRsaEvery || names_large_key(*c)) continue;
            since_rsa = 0;
        }
        if ((c->flags & 1) && !begun.empty()) put64(c->request, 4, begun.back());
        const Reply r = dev.send(c->request, c->response_len);
        check_response(dev, *c, r);
        if (c->id == KM_CMD_BEGIN && c->response_len >= 16 && r.u32(0) == 0 && r.u64(8) != 0)
            begun.push_back(r.u64(8));
    }
    if (storage_fails) dev.kernel().faults.clear();
    for (uint64_t h : begun) tessera_abort(dev, h);
    return 0;
}
