// kest_commands: kest's command table through the normal-world client and
// the kernel, to kest images kept loaded from input to input.
//
// The setup byte picks the boot (bits 0-1: a load whose lock state is not
// decided yet, one decided locked, one decided unlocked) and whether storage
// fails for this input (bit 2). Each record is one command
// (command_input.h); record flag bit 0 writes the normal-world address of
// the request buffer itself at request offset 8, where HASH_UPDATE takes
// the address of the data it hashes. Cipher and HMAC contexts an input
// opens are ended after it, so the slots never run out. Fuses that inputs
// blow stay blown for the rest of the run: the three boots keep their
// devices (loading images again and again in one instrumented process
// breaks the loader's thread-local storage after a few rounds).
//
// Findings: kest dying or hanging, a sanitizer report.
#include <memory>
#include <vector>

#include "client/kest_client.h"
#include "command_input.h"
#include "fuzz_device.h"
#include "kest_commands.h"
#include "app_setup.h"

namespace vesk::fuzz {
namespace {

constexpr size_t kAddressAt = 8;  // KEST_REQ_HASH_UPDATE_ADDRESS

const std::vector<uint32_t> &table() {
    static const std::vector<uint32_t> t = kest_command_ids();
    return t;
}

void setup(FuzzDevice &dev, int boot) {
    kest::Kest k(transport_of(dev));
    if (boot == 1 && k.lock() != 0) dev.die("SST_LOCK refused");
    if (boot == 2 && k.unlock() != 0) dev.die("SST_UNLOCK refused");
}

struct Boots {
    std::unique_ptr<FuzzDevice> dev[3];
};

Boots &boots() {
    static Boots *b = [] {
        auto *x = new Boots;
        for (int i = 0; i < 3; ++i) {
            x->dev[i] = std::make_unique<FuzzDevice>(KEST_IMAGE);
            setup(*x->dev[i], i);
        }
        return x;
    }();
    return *b;
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    Boots &b = boots();
    InputReader in(data, size);
    const uint8_t setup_byte = in.u8();
    FuzzDevice &dev = *b.dev[(setup_byte & 3) % 3];
    const bool storage_fails = (setup_byte & 4) != 0;
    if (storage_fails) {
        dev.kernel().faults.fail_from("rpmb:read", 1, -1);
        dev.kernel().faults.fail_from("rpmb:write", 1, -1);
        dev.kernel().faults.fail_from("fuse:blow", 1, -1);
    }
    std::vector<uint32_t> ciphers, macs;
    for (size_t n = 0; n < kMaxRecords; ++n) {
        std::optional<Command> c = next_command(in, table());
        if (!c) break;
        const Reply r = dev.send(c->request, c->response_len, (c->flags & 1) ? kAddressAt : FuzzDevice::kNoAddress);
        if (r.invoke_result != 0) dev.die("invoke result " + std::to_string(r.invoke_result));
        if (c->id == TZ_KEST_CMD_SYM_INIT) ciphers.push_back(get32(c->request, KEST_REQ_SYM_INIT_HANDLE));
        if (c->id == TZ_KEST_CMD_HMAC_INIT) macs.push_back(get32(c->request, KEST_REQ_HMAC_INIT_HANDLE));
    }
    if (storage_fails) dev.kernel().faults.clear();
    vesk::kest::Kest k(transport_of(dev));
    for (uint32_t h : ciphers) k.sym_end(h);
    for (uint32_t h : macs) k.hmac_end(h, nullptr);
    return 0;
}
