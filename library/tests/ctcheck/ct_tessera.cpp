// tessera's PKCS#7 unpadding under watch: the last block of a decryption is
// secret, and km_pkcs7_unpad may learn from it only whether the padding was
// right (through the declassify point) and the length it then gives. The
// adapter's byte helpers are compiled into this driver, with a log that
// only counts the failures it is handed.
#include "ctcheck.h"
#include "km_crypto.h"

namespace {
unsigned g_logged = 0;
}  // namespace

extern "C" void vesk_log_printf(uint32_t, const char *, ...) { ++g_logged; }

namespace vesk::ctcheck {
namespace {

struct UnpadCase {
    uint32_t len;    // message length, padding included
    uint8_t pad;     // the last byte
    int32_t bad_at;  // a pad byte changed at this distance from the end, or -1
    int32_t result;  // km_pkcs7_unpad's answer
    uint32_t left;   // the length it leaves
};

// Right paddings of 1 to 16 bytes; a pad byte that differs; pad values of
// 0, 17 and one longer than the message.
const UnpadCase kUnpad[] = {
    {16, 1, -1, 0, 15},   {32, 16, -1, 0, 16}, {20, 4, -1, 0, 16},  {32, 9, -1, 0, 23},   {32, 9, 8, -1, 23},
    {32, 16, 15, -1, 16}, {16, 2, 1, -1, 14},  {32, 0, -1, -1, 32}, {32, 17, -1, -1, 32}, {5, 6, -1, -1, 5},
};

Outcome unpad_case(BasaltHarness &) {
    bool ok = true;
    for (const UnpadCase &c : kUnpad) {
        Bytes buf = pattern(c.len, c.len + c.pad);
        buf[c.len - 1] = c.pad;
        for (uint32_t i = 1; i <= c.pad && i <= c.len; ++i) buf[c.len - i] = c.pad;
        if (c.bad_at >= 0) buf[c.len - 1 - static_cast<uint32_t>(c.bad_at)] ^= 0x01;
        make_secret(buf);
        uint32_t len = c.len;
        const unsigned logged = g_logged;
        int32_t r = km_pkcs7_unpad(buf.data(), &len);
        make_public(&r, sizeof r);
        make_public(&len, sizeof len);
        const bool logged_failure = g_logged != logged;
        if (r != c.result || len != c.left || logged_failure != (c.result != 0)) {
            std::fprintf(stderr, "    length %u, pad %u: result %d, length %u\n", c.len, c.pad, r, len);
            ok = false;
        }
    }
    return ok ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> tessera_cases() { return {{"tessera/pkcs7_unpad", unpad_case}}; }

}  // namespace vesk::ctcheck
