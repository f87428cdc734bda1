// kest's RSA block decoders under watch: the decrypted block is secret, and
// Kest_Pkcs1Decode and Kest_OaepDecode may learn from it only whether it
// was sound and then its message's length (both through the declassify
// point). Sound and damaged blocks of each kind; kest's padding code and
// its host stand-ins for the engine hash and the random source are
// compiled into this driver.
#include <cstring>

#include "ctcheck.h"
#include "kest_rsa.h"
#include "padding_host.h"

namespace vesk::ctcheck {
namespace {

constexpr uint32_t kK = 256;

// 0x00 0x02, ps non-zero bytes, 0x00, the message.
Bytes pkcs1_block(uint32_t ps, uint32_t msg_len) {
    Bytes b = pattern(kK, ps + msg_len);
    for (auto &v : b) v |= 1;
    b[0] = 0;
    b[1] = 2;
    b[2 + ps] = 0;
    (void)msg_len;
    return b;
}

struct DecodeCase {
    const char *what;
    Bytes block;
    uint32_t capacity;
    uint32_t result, length;
    Bytes message = {};  // for a sound OAEP block; a PKCS#1 block's is its tail
};

bool check(const char *family, const DecodeCase &c, uint32_t r, uint32_t len, const Bytes &out) {
    const uint8_t *want = c.message.empty() ? c.block.data() + kK - len : c.message.data();
    const bool right = r == c.result && (r != 0 || (len == c.length && std::memcmp(out.data(), want, len) == 0));
    if (!right) std::fprintf(stderr, "    %s %s: result %u, length %u\n", family, c.what, r, len);
    return right;
}

Outcome pkcs1_case(BasaltHarness &) {
    std::vector<DecodeCase> cases = {
        {"eight padding bytes", pkcs1_block(8, 245), 245, 0, 245},
        {"long padding", pkcs1_block(200, 53), 245, 0, 53},
        {"empty message", pkcs1_block(253, 0), 245, 0, 0},
        {"seven padding bytes", pkcs1_block(7, 246), 245, 1, 0},
        {"first byte", pkcs1_block(100, 153), 245, 1, 0},
        {"second byte", pkcs1_block(100, 153), 245, 1, 0},
        {"no separator", pkcs1_block(253, 0), 245, 1, 0},
        {"past the capacity", pkcs1_block(100, 153), 152, 1, 0},
    };
    cases[4].block[0] = 1;
    cases[5].block[1] = 1;
    cases[6].block[255] = 7;
    bool ok = true;
    for (DecodeCase &c : cases) {
        Bytes block = c.block, out(kK, 0);
        make_secret(block);
        uint32_t len = c.capacity;
        uint32_t r = Kest_Pkcs1Decode(block.data(), kK, kK, out.data(), &len);
        make_public(&r, sizeof r);
        make_public(&len, sizeof len);
        make_public(out);
        ok &= check("pkcs1", c, r, len, out);
    }
    return ok ? Outcome::pass : Outcome::fail;
}

Outcome oaep_case(BasaltHarness &) {
    bool ok = true;
    for (uint32_t hash : {VESK_HASH_SHA1, VESK_HASH_SHA256}) {
        const vesk_rsa_oaep_params params{hash, nullptr, 0};
        auto message = [&](uint32_t msg_len) { return pattern(msg_len, msg_len + hash); };
        auto encoded = [&](uint32_t msg_len) {
            Bytes msg = message(msg_len), block(kK);
            uint32_t cap = kK;
            Kest_OaepEncode(&params, 2048, msg.data(), msg_len, block.data(), &cap);
            return block;
        };
        std::vector<DecodeCase> cases = {
            {"a message", encoded(100), 245, 0, 100, message(100)},
            {"empty message", encoded(0), 245, 0, 0},
            {"Y", encoded(50), 245, 1, 0},
            {"masked DB", encoded(50), 245, 1, 0},
            {"past the capacity", encoded(50), 49, 1, 0},
        };
        cases[2].block[0] = 1;
        cases[3].block[200] ^= 4;
        for (DecodeCase &c : cases) {
            Bytes block = c.block, out(kK, 0);
            make_secret(block);
            uint32_t len = c.capacity;
            uint32_t r = Kest_OaepDecode(&params, block.data(), kK, out.data(), &len);
            make_public(&r, sizeof r);
            make_public(&len, sizeof len);
            make_public(out);
            ok &= check("oaep", c, r, len, out);
        }
    }
    return ok ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> kest_cases() { return {{"kest/pkcs1_decode", pkcs1_case}, {"kest/oaep_decode", oaep_case}}; }

}  // namespace vesk::ctcheck
