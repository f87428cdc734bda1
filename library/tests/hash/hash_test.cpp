// The hash slots: published digests (FIPS 180 examples, RFC 1321 suite),
// OpenSSL as the oracle at every length around the block boundaries and
// over random update splits, and the interface's result codes and
// state-release rules.
#include <random>

#include "hash/hash_fixture.h"

namespace vesk::test {
namespace {

// 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a 64-byte block
// holds, so the padding needs a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same edge for 128-byte blocks: 112 + 1 + 16 = 129.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// digest is compared as text with the output of hex(). kMillionA leaves msg empty because its test
// builds the message itself.
struct Known {
    uint32_t id;
    std::string msg;
    const char *digest;
};

// Has to stay below k448 and k896: namespace-scope objects in one file are initialised in order of
// definition, and msg copies those strings.
const Known kKnown[] = {
    {SW_HASH_ALG_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {SW_HASH_ALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {SW_HASH_ALG_SHA1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {SW_HASH_ALG_SHA224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {SW_HASH_ALG_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {SW_HASH_ALG_SHA224, k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {SW_HASH_ALG_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {SW_HASH_ALG_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {SW_HASH_ALG_SHA256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {SW_HASH_ALG_SHA384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {SW_HASH_ALG_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {SW_HASH_ALG_SHA384, k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {SW_HASH_ALG_SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {SW_HASH_ALG_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {SW_HASH_ALG_SHA512, k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    // RFC 1321, appendix A.5.
    {SW_HASH_ALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {SW_HASH_ALG_MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {SW_HASH_ALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {SW_HASH_ALG_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {SW_HASH_ALG_MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {SW_HASH_ALG_MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {SW_HASH_ALG_MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// One million 'a' (FIPS 180 examples), fed in pieces that straddle blocks.
const Known kMillionA[] = {
    {SW_HASH_ALG_SHA1, "", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {SW_HASH_ALG_SHA256, "", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {SW_HASH_ALG_SHA512, "",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

Bytes pseudo_random(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

using HashKnownAnswers = HashFixture;

TEST_F(HashKnownAnswers, PublishedDigests) {
    for (const Known &k : kKnown) {
        SCOPED_TRACE(std::string(hash_alg(k.id).name) + " \"" + k.msg.substr(0, 20) + "\"");
        // One update for the whole message; for the empty one feed() makes no update call, so
        // Final follows Init directly.
        EXPECT_EQ(k.digest, hex(digest(k.id, bytes_of(k.msg))));
        // Byte at a time, and the block-straddling pieces.
        EXPECT_EQ(k.digest, hex(digest(k.id, bytes_of(k.msg), {1})));
        // 3 + 61 fills a 64-byte block exactly and the 2 opens the next: the 80-byte MD5 message
        // is cut at 3, 64, 66, 69 and 80.
        EXPECT_EQ(k.digest, hex(digest(k.id, bytes_of(k.msg), {3, 61, 2})));
    }
}

TEST_F(HashKnownAnswers, OneMillionA) {
    const Bytes a(1000000, 'a');
    for (const Known &k : kMillionA) {
        SCOPED_TRACE(hash_alg(k.id).name);
        EXPECT_EQ(k.digest, hex(digest(k.id, a)));
        // A cycle is 1129 bytes. That is odd, so over the 885 full cycles its start falls on every
        // offset of a 64-byte and of a 128-byte block.
        EXPECT_EQ(k.digest, hex(digest(k.id, a, {999, 1, 64, 65})));
    }
}

using HashOracle = HashFixture;

// Covers the one- and two-block finals (55/56/64 and 111/112/128 bytes).
TEST_F(HashOracle, EveryLengthUpToThreeHundred) {
    std::mt19937 rng(1);
    const Bytes msg = pseudo_random(rng, 300);
    for (const HashAlg &a : hash_algs()) {
        // 300 bytes reach past four 64-byte blocks and two 128-byte ones. The assertion stops at
        // the first mismatch, which is the shortest failing length for that algorithm.
        for (size_t n = 0; n <= 300; ++n) {
            Bytes m(msg.begin(), msg.begin() + static_cast<long>(n));
            ASSERT_EQ(hex(openssl_digest(a.id, m)), hex(digest(a.id, m))) << a.name << " length " << n;
        }
    }
}

TEST_F(HashOracle, RandomLengthsAndSplits) {
    std::mt19937 rng(0x5eed);
    // Cuts on and beside the block edges: {1, 63, 64, 65} cuts at 1, 64, 128 and 193, {127, 128,
    // 129} at 127, 255 and 384, which is three 128-byte blocks.
    const std::vector<std::vector<size_t>> fixed = {{1}, {63}, {64}, {65}, {1, 63, 64, 65}, {127, 128, 129}};
    for (const HashAlg &a : hash_algs()) {
        for (int round = 0; round < 30; ++round) {
            Bytes m = pseudo_random(rng, rng() % 4000);
            std::vector<size_t> pieces;
            // At least one piece has to be non-zero, since feed() loops until its offset reaches
            // the end of the message.
            for (int i = 0; i < 8; ++i) pieces.push_back(rng() % 300);  // zero-length pieces included
            const std::string want = hex(openssl_digest(a.id, m));
            ASSERT_EQ(want, hex(digest(a.id, m, pieces))) << a.name << " length " << m.size();
            ASSERT_EQ(want, hex(digest(a.id, m, fixed[round % fixed.size()]))) << a.name << " fixed " << round;
        }
    }
}

using HashInterface = HashFixture;

TEST_F(HashInterface, InitRefusesUnknownIdentifiersAndNullOut) {
    for (uint32_t id : {0u, 1u, 8u, 0xffffffffu}) {  // 1 is SW_HASH_ALG_NONE
        // A non-null start value, never dereferenced here, shows that Init itself clears the
        // handle on refusal.
        vesk_SW_hash_ctx *ctx = reinterpret_cast<vesk_SW_hash_ctx *>(0x1234);
        EXPECT_EQ(16u, ops->vesk_SW_Hash_Init(&ctx, id)) << id;
        EXPECT_EQ(nullptr, ctx) << id;
    }
    EXPECT_EQ(16u, ops->vesk_SW_Hash_Init(nullptr, SW_HASH_ALG_SHA256));
    // Refusal has to come before any allocation, not after an allocate-and-free.
    EXPECT_EQ(0, tracker->allocations());
}

TEST_F(HashInterface, AllocationFailuresGiveFifteenAndLeaveNothing) {
    for (int n : {0, 1}) {  // the handle, then the state
        // 0 fails the first allocation; 1 lets the handle through and fails the state, so Init has
        // to free the handle again. The tracker disarms itself after one failure.
        tracker->fail_after(n);
        vesk_SW_hash_ctx *ctx = reinterpret_cast<vesk_SW_hash_ctx *>(0x1234);
        EXPECT_EQ(15u, ops->vesk_SW_Hash_Init(&ctx, SW_HASH_ALG_SHA1)) << n;
        EXPECT_EQ(nullptr, ctx);
        EXPECT_EQ(0u, tracker->live());
    }
    // Reset of a released handle allocates a new state.
    vesk_SW_hash_ctx *ctx = nullptr;
    ASSERT_EQ(0u, ops->vesk_SW_Hash_Init(&ctx, SW_HASH_ALG_SHA256));
    // Final releases the state but keeps the handle, which is why the Reset below has to allocate.
    Bytes out = final_into(ctx, ops->vesk_SW_Hash_Final, 32);
    tracker->fail_after(0);
    EXPECT_EQ(15u, ops->vesk_SW_Hash_Reset(ctx));
    // The failed Reset leaves the handle usable, and the one-shot failure is spent, so this one
    // succeeds and the empty digest comes out again.
    EXPECT_EQ(0u, ops->vesk_SW_Hash_Reset(ctx));
    EXPECT_EQ(out, final_into(ctx, ops->vesk_SW_Hash_Final, 32));
    ops->vesk_SW_Hash_DeInit(&ctx);
}

TEST_F(HashInterface, EmptyUpdatesFeedNothing) {
    vesk_SW_hash_ctx *ctx = nullptr;
    ASSERT_EQ(0u, ops->vesk_SW_Hash_Init(&ctx, SW_HASH_ALG_SHA256));
    // A null pointer is accepted as long as the length is zero; the refused-update cases use null
    // with length 5.
    vesk_iovec null_empty{nullptr, 0};
    uint8_t byte = 'x';
    // Points at real data, so feeding even one byte would change the digest below.
    vesk_iovec empty{&byte, 0};
    EXPECT_EQ(0u, ops->vesk_SW_Hash_Update(ctx, &null_empty, 1));
    EXPECT_EQ(0u, ops->vesk_SW_Hash_Update(ctx, &empty, 1));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              hex(final_into(ctx, ops->vesk_SW_Hash_Final, 32)));
    ops->vesk_SW_Hash_DeInit(&ctx);
}

// A refused update releases the state: the final that follows is refused
// too, and Reset gives a working digest again.
TEST_F(HashInterface, RefusedUpdateReleasesTheState) {
    uint8_t data[4] = {1, 2, 3, 4};
    vesk_iovec good{data, 4};
    vesk_iovec two[2] = {good, good};
    vesk_iovec null_data{nullptr, 5};
    struct Case {
        const char *name;
        const vesk_iovec *in;
        uint32_t count;
    } cases[] = {{"count 0", &good, 0}, {"count 2", two, 2}, {"null list", nullptr, 1}, {"null data", &null_data, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vesk_SW_hash_ctx *ctx = nullptr;
        ASSERT_EQ(0u, ops->vesk_SW_Hash_Init(&ctx, SW_HASH_ALG_SHA256));
        // Puts data in the state first, so the refusal has a partly filled state to release and
        // wipe.
        EXPECT_EQ(0u, ops->vesk_SW_Hash_Update(ctx, &good, 1));
        EXPECT_EQ(16u, ops->vesk_SW_Hash_Update(ctx, c.in, c.count));
        EXPECT_EQ(nullptr, ctx->state);
        // A well-formed update is refused as well, because the handle has no state until Reset.
        EXPECT_EQ(16u, ops->vesk_SW_Hash_Update(ctx, &good, 1));
        uint8_t out[32];
        vesk_iovec ov{out, 32};
        vesk_SW_iovec_list list{&ov, 1};
        EXPECT_EQ(16u, ops->vesk_SW_Hash_Final(ctx, &list));
        EXPECT_EQ(0u, ops->vesk_SW_Hash_Reset(ctx));
        Bytes abc = bytes_of("abc");
        feed(ctx, ops->vesk_SW_Hash_Update, abc, {});
        // Matches "abc" alone, so none of the four bytes fed before the refusal survives the
        // Reset.
        EXPECT_EQ(hex(openssl_digest(SW_HASH_ALG_SHA256, abc)), hex(final_into(ctx, ops->vesk_SW_Hash_Final, 32)));
        EXPECT_EQ(0u, ops->vesk_SW_Hash_DeInit(&ctx));
        EXPECT_EQ(nullptr, ctx);
    }
}

TEST_F(HashInterface, RefusedFinalReleasesTheStateAndWritesNothing) {
    for (const HashAlg &a : hash_algs()) {
        uint8_t out[64];
        vesk_iovec ov{out, 64};
        vesk_iovec null_ov{nullptr, 64};
        // One byte too few, for example 19 for SHA-1; this is the one case answered with 17
        // instead of 16.
        vesk_iovec short_ov{out, a.digest - 1};
        struct Case {
            const char *name;
            vesk_SW_iovec_list list;
            // The table holds lists by value, so a null list pointer needs its own flag; the list
            // beside it is then unused.
            bool null_list;
            uint32_t want;
        } cases[] = {
            {"null list", {&ov, 1}, true, 16},   {"count 0", {&ov, 0}, false, 16},
            {"count 2", {&ov, 2}, false, 16},    {"null descriptor", {nullptr, 1}, false, 16},
            {"null data", {&null_ov, 1}, false, 16}, {"one byte short", {&short_ov, 1}, false, 17},
        };
        for (Case &c : cases) {
            SCOPED_TRACE(std::string(a.name) + " " + c.name);
            vesk_SW_hash_ctx *ctx = nullptr;
            ASSERT_EQ(0u, ops->vesk_SW_Hash_Init(&ctx, a.id));
            // Refilled for each case; the check after Final covers the whole buffer, so a
            // truncated digest in the short case would show up.
            std::memset(out, 0xa5, sizeof out);
            EXPECT_EQ(c.want, ops->vesk_SW_Hash_Final(ctx, c.null_list ? nullptr : &c.list));
            EXPECT_EQ(nullptr, ctx->state);
            for (uint8_t b : out) ASSERT_EQ(0xa5, b);
            // A successful Final stores the digest size in len, as final_into() checks; a refused
            // one must leave the caller's length alone.
            EXPECT_EQ(a.digest - 1, short_ov.len);
            vesk_SW_iovec_list good{&ov, 1};
            EXPECT_EQ(16u, ops->vesk_SW_Hash_Final(ctx, &good));
            ops->vesk_SW_Hash_DeInit(&ctx);
        }
    }
}

TEST_F(HashInterface, SecondFinalRefusedResetStartsAgain) {
    vesk_SW_hash_ctx *ctx = nullptr;
    ASSERT_EQ(0u, ops->vesk_SW_Hash_Init(&ctx, SW_HASH_ALG_SHA512));
    const Bytes junk = bytes_of("not this one");
    feed(ctx, ops->vesk_SW_Hash_Update, junk, {});
    EXPECT_EQ(hex(openssl_digest(SW_HASH_ALG_SHA512, junk)), hex(final_into(ctx, ops->vesk_SW_Hash_Final, 64)));
    uint8_t out[64];
    vesk_iovec ov{out, 64};
    vesk_SW_iovec_list list{&ov, 1};
    // The first Final gave up the state, so a valid list is refused just as it is after an error.
    EXPECT_EQ(16u, ops->vesk_SW_Hash_Final(ctx, &list));
    // Reset after a final, and Reset in the middle of a digest.
    EXPECT_EQ(0u, ops->vesk_SW_Hash_Reset(ctx));
    feed(ctx, ops->vesk_SW_Hash_Update, junk, {});
    // The state is live here, unlike above. If Reset kept its contents, the digest would be that
    // of junk followed by abc.
    EXPECT_EQ(0u, ops->vesk_SW_Hash_Reset(ctx));
    const Bytes abc = bytes_of("abc");
    feed(ctx, ops->vesk_SW_Hash_Update, abc, {});
    EXPECT_EQ(hex(openssl_digest(SW_HASH_ALG_SHA512, abc)), hex(final_into(ctx, ops->vesk_SW_Hash_Final, 64)));
    ops->vesk_SW_Hash_DeInit(&ctx);
}

TEST_F(HashInterface, NullHandles) {
    uint8_t data[1] = {0};
    vesk_iovec v{data, 1};
    vesk_SW_iovec_list list{&v, 1};
    EXPECT_EQ(16u, ops->vesk_SW_Hash_Reset(nullptr));
    EXPECT_EQ(16u, ops->vesk_SW_Hash_Update(nullptr, &v, 1));
    EXPECT_EQ(16u, ops->vesk_SW_Hash_Final(nullptr, &list));
    EXPECT_EQ(16u, ops->vesk_SW_Hash_SetParam(nullptr, SW_HASH_PARAM_HMAC_KEY, data, 1, SW_HASH_ALG_SHA1));
    vesk_SW_hash_ctx *ctx = nullptr;
    // DeInit takes a null argument and a pointer to a null handle as success, while the calls
    // above refuse a null handle with 16.
    EXPECT_EQ(0u, ops->vesk_SW_Hash_DeInit(nullptr));
    EXPECT_EQ(0u, ops->vesk_SW_Hash_DeInit(&ctx));
    // DeInit of a live handle frees its state too (the tracker checks both).
    ASSERT_EQ(0u, ops->vesk_SW_Hash_Init(&ctx, SW_HASH_ALG_MD5));
    EXPECT_EQ(0u, ops->vesk_SW_Hash_DeInit(&ctx));
    EXPECT_EQ(nullptr, ctx);
}

}  // namespace
}  // namespace vesk::test
