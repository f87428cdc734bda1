// The runtime's constant-time comparison under watch: ct_memcmp over secret
// buffers that are equal, or differ at the first, a middle or the last
// byte, must answer without a branch or an address taken from the bytes.
// The runtime's memory helpers are compiled into this driver.
#include <cstring>

#include "ctcheck.h"
#include "vesk/mem.h"

namespace vesk::ctcheck {
namespace {

Outcome memcmp_case(BasaltHarness &) {
    bool ok = true;
    for (size_t len : {1u, 16u, 33u}) {
        for (size_t at : {size_t{0}, len / 2, len - 1, len}) {  // at == len: no difference
            Bytes a = pattern(len, static_cast<uint32_t>(len)), b = a;
            if (at < len) b[at] ^= 0x40;
            make_secret(a);
            make_secret(b);
            int r = ct_memcmp(a.data(), b.data(), len);
            make_public(&r, sizeof r);
            make_public(a);
            make_public(b);
            const bool differ = std::memcmp(a.data(), b.data(), len) != 0;
            if (r != (differ ? 1 : 0)) {
                std::fprintf(stderr, "    length %zu, difference at %zu: ct_memcmp gave %d\n", len, at, r);
                ok = false;
            }
        }
    }
    return ok ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> runtime_cases() { return {{"runtime/ct_memcmp", memcmp_case}}; }

}  // namespace vesk::ctcheck
