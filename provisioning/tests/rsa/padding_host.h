// What kest's padding code calls, for host programs that compile that code
// without an image: the crypto engine's one-shot hash on OpenSSL and the
// random source on OpenSSL's, with an optional script of bytes first.
// Include it in exactly one unit of a program.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <deque>

#include "vesk/crypto_engine.h"
#include "vesk/runtime.h"

namespace vesk::test::padding_host {
inline std::deque<uint8_t> random_script;
inline bool random_fails = false;
}  // namespace vesk::test::padding_host

extern "C" int vesk_hash(uint32_t alg, const void *data, uint32_t len, void *digest, uint32_t digest_len) {
    const EVP_MD *md = alg == VESK_HASH_SHA1 ? EVP_sha1() : alg == VESK_HASH_SHA256 ? EVP_sha256() : nullptr;
    if (md == nullptr || digest_len != static_cast<uint32_t>(EVP_MD_size(md))) return 1;
    unsigned n = 0;
    return EVP_Digest(data, len, static_cast<unsigned char *>(digest), &n, md, nullptr) == 1 ? 0 : 1;
}

extern "C" uint32_t vesk_random_bytes(void *buffer, uint32_t count) {
    using namespace vesk::test::padding_host;
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t i = 0;
    for (; i < count && !random_script.empty(); ++i) {
        out[i] = random_script.front();
        random_script.pop_front();
    }
    if (i == count) return count;
    if (random_fails) return i;
    return RAND_bytes(out + i, static_cast<int>(count - i)) == 1 ? count : i;
}
