// HMAC-SHA-256 and SHA-256 under watch: streaming HMAC with keys shorter
// than, equal to and longer than the block (the long one is hashed first),
// the one-shot HMAC, and a plain digest of secret data. Key and data are
// secret; their lengths are not.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "ctcheck.h"

namespace vesk::ctcheck {
namespace {

constexpr uint32_t kDigest = 32;

// The buffer starts at the largest digest size OpenSSL supports and is cut to the length HMAC
// reports, 32 for SHA-256.
Bytes openssl_hmac(const Bytes &key, const Bytes &msg) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(), &n);
    out.resize(n);
    return out;
}

// Lets each case report not_built before it does any work. An Init that fails with another code
// still counts as built, so the case goes on and fails at its own call.
bool hash_family_built(BasaltHarness &h) {
    // The placeholder answers 1, which a real Init never does.
    vesk_SW_hash_ctx *probe = nullptr;
    basalt_hash_ops *ops = h.root()->hash_ops;
    if (ops->vesk_SW_Hash_Init(&probe, SW_HASH_ALG_SHA256) == SW_CRYPTO_FAILURE) return false;
    ops->vesk_SW_Hash_DeInit(&probe);
    return true;
}

// HMAC brings the key to one 64-byte block: 16 bytes are zero-filled, 64 are used as they are, and
// 100 are hashed to 32 and then zero-filled. Each length takes its own path over secret key bytes.
template <uint32_t KeyLen>
Outcome hmac_streaming(BasaltHarness &h) {
    if (!hash_family_built(h)) return Outcome::not_built;
    basalt_hash_ops *ops = h.root()->hash_ops;
    const Bytes key = pattern(KeyLen, KeyLen), msg = pattern(200, 3);
    const Bytes want = openssl_hmac(key, msg);

    Bytes secret_key = key, secret_msg = msg, out(kDigest);
    make_secret(secret_key);
    make_secret(secret_msg);
    vesk_SW_hash_ctx *hmac = nullptr;
    // The key must be set before the first Update, because the inner hash starts with the key
    // block.
    bool ok =
        ops->vesk_SW_Hmac_Init(&hmac, SW_HASH_ALG_SHA256) == 0 &&
        ops->vesk_SW_Hash_SetParam(hmac, SW_HASH_PARAM_HMAC_KEY, secret_key.data(), KeyLen, SW_HASH_ALG_SHA256) == 0;
    // Pieces that straddle the block boundary.
    for (uint32_t off = 0, piece = 37; ok && off < msg.size(); off += piece) {
        // 200 bytes make five pieces of 37 and a last one of 15. The second piece covers bytes 37
        // to 73 and so crosses the boundary at 64; the fourth and the last cross 128 and 192.
        vesk_iovec in{secret_msg.data() + off, static_cast<uint32_t>(std::min<size_t>(piece, msg.size() - off))};
        ok = ops->vesk_SW_Hmac_Update(hmac, &in, 1) == 0;
    }
    vesk_iovec dst{out.data(), kDigest};
    vesk_SW_iovec_list list{&dst, 1};
    ok = ok && ops->vesk_SW_Hmac_Final(hmac, &list) == 0;
    // Stands outside the ok chain, so the context is handed back after a failed step too.
    ops->vesk_SW_Hmac_DeInit(&hmac);
    make_public(out);
    return ok && same("HMAC", out, want) ? Outcome::pass : Outcome::fail;
}

Outcome hmac_one_shot(BasaltHarness &h) {
    if (!hash_family_built(h)) return Outcome::not_built;
    basalt_hash_ops *ops = h.root()->hash_ops;
    // 129 bytes is two full blocks and one byte over, so the tail handling runs on secret data as
    // well.
    const Bytes key = pattern(32, 9), msg = pattern(129, 10);
    const Bytes want = openssl_hmac(key, msg);

    Bytes secret_key = key, secret_msg = msg, out(kDigest);
    make_secret(secret_key);
    make_secret(secret_msg);
    vesk_iovec in{secret_msg.data(), static_cast<uint32_t>(msg.size())};
    vesk_iovec dst{out.data(), kDigest};
    vesk_SW_iovec_list list{&dst, 1};
    const bool ok = ops->vesk_SW_Hmac(secret_key.data(), 32, &in, 1, &list, SW_HASH_ALG_SHA256) == 0;
    make_public(out);
    return ok && same("HMAC", out, want) ? Outcome::pass : Outcome::fail;
}

Outcome sha256_digest(BasaltHarness &h) {
    if (!hash_family_built(h)) return Outcome::not_built;
    basalt_hash_ops *ops = h.root()->hash_ops;
    // 300 bytes are four full blocks and 44 bytes; the padding byte and the 8-byte length still
    // fit in the fifth block.
    const Bytes msg = pattern(300, 12);
    Bytes want(kDigest);
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), want.data(), &n, EVP_sha256(), nullptr);

    Bytes secret_msg = msg, out(kDigest);
    make_secret(secret_msg);
    vesk_SW_hash_ctx *hash = nullptr;
    vesk_iovec in{secret_msg.data(), static_cast<uint32_t>(msg.size())};
    vesk_iovec dst{out.data(), kDigest};
    vesk_SW_iovec_list list{&dst, 1};
    const bool ok = ops->vesk_SW_Hash_Init(&hash, SW_HASH_ALG_SHA256) == 0 &&
                    ops->vesk_SW_Hash_Update(hash, &in, 1) == 0 && ops->vesk_SW_Hash_Final(hash, &list) == 0;
    ops->vesk_SW_Hash_DeInit(&hash);
    // The digest still counts as secret here, and same() has to look at its bytes.
    make_public(out);
    return ok && same("digest", out, want) ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> hmac_cases() {
    return {
        {"hmac/sha256-key-16", hmac_streaming<16>},
        {"hmac/sha256-key-64", hmac_streaming<64>},
        {"hmac/sha256-key-100", hmac_streaming<100>},
        {"hmac/sha256-one-shot", hmac_one_shot},
        {"hmac/sha256-digest", sha256_digest},
    };
}

}  // namespace vesk::ctcheck
