// The cipher interface's own rules, independent of the mode arithmetic:
// context lifetime, every parameter's accepted values, the argument checks
// of the data calls (pointers 16, output capacity 17), the copy-only
// behaviour outside GCM and CCM, data before any key, keys set before the
// mode, the context reset, and contexts that outlive failed calls.
#include "sym/cipher_fixture.h"

namespace vesk::test::aes_tests {
namespace {

using CipherIfaceTest = CipherTest;

TEST_P(CipherIfaceTest, InitAndDeInit) {
    // A non-null value that points at nothing usable: it may be passed by address for Init to
    // overwrite but must not be dereferenced.
    vesk_SW_cipher_ctx *ctx = reinterpret_cast<vesk_SW_cipher_ctx *>(uintptr_t{1});
    EXPECT_EQ(ops->vesk_SW_Cipher_Init(&ctx, 3), SW_CRYPTO_ERR_UNSUPPORTED);
    EXPECT_EQ(ops->vesk_SW_Cipher_Init(nullptr, 0), SW_CRYPTO_ERR_INVALID_ARG);
    // The baseline is taken after the two refused calls, so the growth below belongs to the
    // successful Init alone.
    const uint32_t in_use = harness->heap_ctx().bytes_in_use;
    ASSERT_EQ(ops->vesk_SW_Cipher_Init(&ctx, SW_CIPHER_ALG_AES192), 0u);
    ASSERT_NE(ctx, nullptr);
    EXPECT_GT(harness->heap_ctx().bytes_in_use, in_use);
    // An unknown algorithm frees nothing.
    EXPECT_EQ(ops->vesk_SW_Cipher_DeInit(&ctx, 3), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_GT(harness->heap_ctx().bytes_in_use, in_use);
    // The same context is still there after the refused DeInit, and this call brings the heap back
    // to exactly the baseline.
    EXPECT_EQ(ops->vesk_SW_Cipher_DeInit(&ctx, SW_CIPHER_ALG_AES192), 0u);
    EXPECT_EQ(harness->heap_ctx().bytes_in_use, in_use);
    // Releasing nothing counts as success, whether the context or the pointer to it is null.
    vesk_SW_cipher_ctx *none = nullptr;
    EXPECT_EQ(ops->vesk_SW_Cipher_DeInit(&none, 0), 0u);
    EXPECT_EQ(ops->vesk_SW_Cipher_DeInit(nullptr, 0), 0u);
    // Out of heap: 15 and a null context.
    std::vector<void *> hog;
    while (void *p = harness->heap_alloc(1024)) hog.push_back(p);
    while (void *p = harness->heap_alloc(64)) hog.push_back(p);
    // The 1024-byte blocks use up the bulk of the heap and the 64-byte ones fill what is left, so
    // no context fits. Presetting a non-null value makes the null check below show that Init wrote
    // to it.
    vesk_SW_cipher_ctx *starved = reinterpret_cast<vesk_SW_cipher_ctx *>(uintptr_t{1});
    EXPECT_EQ(ops->vesk_SW_Cipher_Init(&starved, 0), SW_CRYPTO_ERR_NO_MEMORY);
    EXPECT_EQ(starved, nullptr);
    // The hogged blocks go back before the harness is torn down, which expects an empty heap.
    for (void *p : hog) harness->heap_free(p);
}

TEST_P(CipherIfaceTest, ParameterRules) {
    const Bytes b60(60, 1), b16(16, 2);
    const struct {
        const char *what;
        // The mode is part of the row because the same parameter is judged differently by mode: a
        // 16-byte IV is refused in CCM, where 7 to 13 bytes are the range, while GCM accepts up to
        // 60.
        uint32_t mode, id;
        size_t len;
        bool null_value;
        // The expected return code, 0 for acceptance and 16 for SW_CRYPTO_ERR_INVALID_ARG.
        uint32_t want;
    } cases[] = {
        {"tag of 17 bytes", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_TAG, 17, false, 16},
        {"tag of 16 bytes", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_TAG, 16, false, 0},
        {"null AAD of length 0", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_AAD, 0, true, 0},
        {"null AAD of length 5", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_AAD, 5, true, 16},
        {"null key", SW_CIPHER_MODE_ECB, SW_CIPHER_PARAM_KEY, 16, true, 16},
        {"key of 15 bytes", SW_CIPHER_MODE_ECB, SW_CIPHER_PARAM_KEY, 15, false, 16},
        {"key of 24 bytes", SW_CIPHER_MODE_ECB, SW_CIPHER_PARAM_KEY, 24, false, 0},
        {"IV of 12 bytes in CBC", SW_CIPHER_MODE_CBC, SW_CIPHER_PARAM_IV, 12, false, 16},
        {"IV of 12 bytes in GCM", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_IV, 12, false, 0},
        {"IV of 60 bytes in GCM", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_IV, 60, false, 0},
        {"IV of 61 bytes in GCM", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_IV, 61, false, 16},
        {"IV of 16 bytes in CCM", SW_CIPHER_MODE_CCM, SW_CIPHER_PARAM_IV, 16, false, 16},
        {"IV of 13 bytes in CCM", SW_CIPHER_MODE_CCM, SW_CIPHER_PARAM_IV, 13, false, 0},
        {"IV of 6 bytes in CCM", SW_CIPHER_MODE_CCM, SW_CIPHER_PARAM_IV, 6, false, 16},
        {"nonce outside CCM", SW_CIPHER_MODE_GCM, SW_CIPHER_PARAM_NONCE, 12, false, 16},
        {"nonce of 14 bytes", SW_CIPHER_MODE_CCM, SW_CIPHER_PARAM_NONCE, 14, false, 16},
        {"nonce of 7 bytes", SW_CIPHER_MODE_CCM, SW_CIPHER_PARAM_NONCE, 7, false, 0},
        {"payload length of 5 bytes", SW_CIPHER_MODE_CCM, SW_CIPHER_PARAM_PAYLOAD_LEN, 5, false, 16},
        {"payload length of 2 bytes", SW_CIPHER_MODE_CCM, SW_CIPHER_PARAM_PAYLOAD_LEN, 2, false, 0},
        {"short direction", SW_CIPHER_MODE_ECB, SW_CIPHER_PARAM_DIRECTION, 2, false, 16},
        {"unknown id", SW_CIPHER_MODE_ECB, 5, 4, false, 16},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        // Each row gets its own context, so a value accepted by one row cannot influence the next.
        auto c = cipher();
        // The mode has to be in place first, since the length check of the IV, nonce and payload
        // length looks at it.
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, tc.mode), 0u);
        EXPECT_EQ(c->set(tc.id, tc.null_value ? nullptr : b60.data(), tc.len), tc.want);
    }
    auto c = cipher();
    EXPECT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, 6), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(ops->vesk_SW_Cipher_SetParam(nullptr, SW_CIPHER_PARAM_KEY, b16.data(), 16), SW_CRYPTO_ERR_INVALID_ARG);
    // A direction value is stored as given; the data calls judge it.
    EXPECT_EQ(c->set_u32(SW_CIPHER_PARAM_DIRECTION, 7), 0u);
}

TEST_P(CipherIfaceTest, RefusedParametersChangeNothing) {
    std::mt19937 rng(21);
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), plain = random_bytes(rng, 48);
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_CBC, key, SW_CIPHER_DIR_ENCRYPT, iv);
    // Each refused value would replace one that is already set. Had the 20-byte key, the 12-byte
    // IV or mode 9 been stored even in part, the CBC ciphertext below would no longer match
    // OpenSSL's.
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_KEY, Bytes(20, 0)), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_IV, Bytes(12, 0)), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, 9), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(c->data(plain).out, evp_crypt("CBC", true, key, iv, plain));
}

TEST_P(CipherIfaceTest, GetParamRules) {
    auto c = cipher();
    // One byte longer than the largest tag, so the 17-byte request is refused for its length and
    // not for lack of room.
    uint8_t out[17];
    // In these modes reading the IV is refused even with a correct buffer and length.
    for (uint32_t mode : {SW_CIPHER_MODE_ECB, SW_CIPHER_MODE_GCM, SW_CIPHER_MODE_CCM, SW_CIPHER_MODE_CBC_CTS}) {
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, mode), 0u);
        EXPECT_EQ(ops->vesk_SW_Cipher_GetParam(c->ctx(), SW_CIPHER_PARAM_IV, out, 16), SW_CRYPTO_ERR_INVALID_ARG);
    }
    ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CTR), 0u);
    // The length must be the whole 16 bytes; in CTR the same read then succeeds although no IV has
    // been set yet.
    EXPECT_EQ(ops->vesk_SW_Cipher_GetParam(c->ctx(), SW_CIPHER_PARAM_IV, out, 15), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(ops->vesk_SW_Cipher_GetParam(c->ctx(), SW_CIPHER_PARAM_IV, out, 16), 0u);
    EXPECT_EQ(ops->vesk_SW_Cipher_GetParam(c->ctx(), SW_CIPHER_PARAM_TAG, out, 17), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(ops->vesk_SW_Cipher_GetParam(c->ctx(), SW_CIPHER_PARAM_TAG, nullptr, 4), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(ops->vesk_SW_Cipher_GetParam(nullptr, SW_CIPHER_PARAM_TAG, out, 4), SW_CRYPTO_ERR_INVALID_ARG);
    // The key can be written but not read back.
    EXPECT_EQ(ops->vesk_SW_Cipher_GetParam(c->ctx(), SW_CIPHER_PARAM_KEY, out, 16), SW_CRYPTO_ERR_INVALID_ARG);
    // A tag shorter than 16 bytes is kept and returned at its own length.
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, Bytes{1, 2, 3}), 0u);
    EXPECT_EQ(c->tag(3), (Bytes{1, 2, 3}));
}

struct DataCall {
    const char *name;
    // A function instead of a stored slot, because the table below is built before any library is
    // bound and each test instance has its own ops.
    DataFn (*fn)(basalt_cipher_ops *);
    bool checks_counts;  // the final step reads neither count
};

// The lambdas capture nothing, which is what lets them convert to plain function pointers. The
// flag is false for the final step, so the test skips the count checks there.
const DataCall kDataCalls[] = {
    {"CipherData", [](basalt_cipher_ops *o) { return o->vesk_SW_CipherData; }, true},
    {"AE_UpdateData", [](basalt_cipher_ops *o) { return o->vesk_SW_AE_UpdateData; }, true},
    {"AE_FinalData", [](basalt_cipher_ops *o) { return o->vesk_SW_AE_FinalData; }, false},
};

// Every data call in every mode: pointers (16) and capacity (17), nothing written.
TEST_P(CipherIfaceTest, DataCallArgumentChecks) {
    for (const DataCall &call : kDataCalls) {
        // The loop relies on the mode constants running without gaps from ECB to CBC_CTS. A new
        // mode outside that range would not be visited.
        for (uint32_t mode = SW_CIPHER_MODE_ECB; mode <= SW_CIPHER_MODE_CBC_CTS; ++mode) {
            SCOPED_TRACE(testing::Message() << call.name << " mode " << mode);
            auto c = cipher();
            // CCM refuses a 16-byte nonce, so it gets its longest valid one, 13 bytes. With a
            // complete setup, each refusal below can be put down to the one argument that is
            // wrong.
            c->setup(mode, Bytes(16, 5), SW_CIPHER_DIR_ENCRYPT, mode == SW_CIPHER_MODE_CCM ? Bytes(13, 1) : Bytes(16, 1));
            const DataFn fn = call.fn(ops);
            uint8_t in[32] = {0}, out[32];
            std::memset(out, 0xA5, sizeof out);
            // Each descriptor differs from the valid pair in a single way: short_dst is one byte
            // under the 32 of the source, and the null ones keep a plausible length so that the
            // pointer has to be what is refused.
            vesk_iovec src{in, 32}, dst{out, 32}, short_dst{out, 31}, null_dst{nullptr, 32};
            vesk_iovec null_src{nullptr, 32};
            vesk_SW_iovec_list list{&dst, 1}, two{&dst, 2}, no_iov{nullptr, 1}, shorter{&short_dst, 1},
                nowhere{&null_dst, 1};
            EXPECT_EQ(fn(nullptr, &src, 1, &list), 16u);
            EXPECT_EQ(fn(c->ctx(), nullptr, 1, &list), 16u);
            EXPECT_EQ(fn(c->ctx(), &src, 1, nullptr), 16u);
            EXPECT_EQ(fn(c->ctx(), &src, 1, &no_iov), 16u);
            EXPECT_EQ(fn(c->ctx(), &null_src, 1, &list), 16u);
            EXPECT_EQ(fn(c->ctx(), &src, 1, &nowhere), 16u);
            // Elsewhere exactly one source and one destination are required; 0 and 2 are both
            // refused.
            if (call.checks_counts) {
                EXPECT_EQ(fn(c->ctx(), &src, 0, &list), 16u);
                EXPECT_EQ(fn(c->ctx(), &src, 2, &list), 16u);
                EXPECT_EQ(fn(c->ctx(), &src, 1, &two), 16u);
            }
            // The pointers are all valid here, so the missing byte of capacity is what is
            // reported, with a code of its own.
            EXPECT_EQ(fn(c->ctx(), &src, 1, &shorter), 17u);
            // One check after all the calls is enough, since the buffer is filled once and any
            // write by an earlier call would still show.
            for (uint8_t v : out) ASSERT_EQ(v, 0xA5);
        }
    }
}

TEST_P(CipherIfaceTest, AeStepsOnlyCopyOutsideGcmAndCcm) {
    std::mt19937 rng(22);
    const Bytes data = random_bytes(rng, 32);
    for (uint32_t mode : {SW_CIPHER_MODE_ECB, SW_CIPHER_MODE_CBC, SW_CIPHER_MODE_CTR, SW_CIPHER_MODE_CBC_CTS}) {
        SCOPED_TRACE(mode);
        auto c = cipher();
        c->setup(mode, Bytes(16, 5), SW_CIPHER_DIR_ENCRYPT, Bytes(16, 1));
        // Additional data is accepted here although these modes do not authenticate anything.
        EXPECT_EQ(c->aad(data), 0u);
        const DataResult u = c->update(data);
        EXPECT_EQ(u.rc, 0u);
        EXPECT_EQ(u.out, data);
        EXPECT_EQ(c->final_data(data).out, data);
        // The copy still insists on whole blocks: 32 bytes pass and 15 are refused, in CTR as
        // well.
        EXPECT_EQ(c->update(Bytes(15, 0)).rc, SW_CRYPTO_ERR_INVALID_ARG);
        EXPECT_EQ(c->final_data(Bytes(15, 0)).rc, SW_CRYPTO_ERR_INVALID_ARG);
    }
    // GCM with a direction other than 0 or 1 also only copies.
    auto g = cipher();
    // Storing direction 3 succeeds, so setup reports no failure. The AE step then copies, while
    // the one-call form refuses the same context.
    g->setup(SW_CIPHER_MODE_GCM, Bytes(16, 5), 3, Bytes(12, 1));
    EXPECT_EQ(g->update(data).out, data);
    EXPECT_EQ(g->data(data).rc, SW_CRYPTO_ERR_INVALID_ARG);
}

TEST_P(CipherIfaceTest, NullAdditionalDataIsRefusedUnlessEmpty) {
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_GCM, Bytes(16, 5), SW_CIPHER_DIR_ENCRYPT, Bytes(12, 1));
    EXPECT_EQ(ops->vesk_SW_AE_UpdateAAD(c->ctx(), nullptr, 4), SW_CRYPTO_ERR_INVALID_ARG);
    EXPECT_EQ(ops->vesk_SW_AE_UpdateAAD(c->ctx(), nullptr, 0), 0u);
    // The context is checked even when there is no data, so a zero length does not excuse a null
    // context.
    EXPECT_EQ(ops->vesk_SW_AE_UpdateAAD(nullptr, nullptr, 0), SW_CRYPTO_ERR_INVALID_ARG);
}

// Before any key there is nothing to encrypt with: every mode refuses data.
TEST_P(CipherIfaceTest, DataBeforeAnyKeyIsRefused) {
    for (uint32_t mode = SW_CIPHER_MODE_ECB; mode <= SW_CIPHER_MODE_CBC_CTS; ++mode) {
        SCOPED_TRACE(mode);
        auto c = cipher();
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, mode), 0u);
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_DIRECTION, SW_CIPHER_DIR_ENCRYPT), 0u);
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, Bytes(16, 0)), 0u);
        const DataResult r = c->data(Bytes(32, 0));
        EXPECT_EQ(r.rc, SW_CRYPTO_ERR_INVALID_ARG);
        // The buffer still holds its fill, so the refusal comes before a single byte is copied or
        // encrypted.
        EXPECT_EQ(r.out, Bytes(32, 0xA5));
        // In the other modes the AE steps merely copy, so they are no sign of a missing key and
        // are left out.
        if (mode == SW_CIPHER_MODE_GCM || mode == SW_CIPHER_MODE_CCM) {
            EXPECT_EQ(c->aad(Bytes(3, 0)), SW_CRYPTO_ERR_INVALID_ARG);
            EXPECT_EQ(c->final_data(Bytes(16, 0)).rc, SW_CRYPTO_ERR_INVALID_ARG);
        }
    }
}

// Keys are prepared again when the mode changes: from a decryption schedule
// to counter mode, from GCM back to CBC decryption.
TEST_P(CipherIfaceTest, ModeChangesPrepareTheKeyAgain) {
    std::mt19937 rng(23);
    const Bytes key = random_bytes(rng, 32), iv = random_bytes(rng, 16), data = random_bytes(rng, 64);
    auto c = cipher(32);
    // The order matters: ECB decryption leaves a decryption schedule behind, whereas CTR runs the
    // block cipher forwards in either direction. Reusing that schedule would give a wrong
    // keystream.
    c->setup(SW_CIPHER_MODE_ECB, key, SW_CIPHER_DIR_DECRYPT);
    EXPECT_EQ(c->data(data).out, evp_crypt("ECB", false, key, {}, data));
    ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CTR), 0u);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, iv), 0u);
    EXPECT_EQ(c->data(data).out, evp_crypt("CTR", true, key, iv, data));
    // No data passes in GCM, so the switches alone have to restore the decryption schedule for
    // CBC. The direction is still the one given to setup.
    ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_GCM), 0u);
    ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CBC), 0u);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, iv), 0u);
    EXPECT_EQ(c->data(data).out, evp_crypt("CBC", false, key, iv, data));
    // And the direction set after the key re-prepares it.
    ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_DIRECTION, SW_CIPHER_DIR_ENCRYPT), 0u);
    // CBC chains from one call to the next, so the IV is set again to start this message where
    // OpenSSL starts it.
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, iv), 0u);
    EXPECT_EQ(c->data(data).out, evp_crypt("CBC", true, key, iv, data));
}

// Failed data calls leave the context to DeInit, which then frees it once:
// the heap ends empty (the harness's teardown would abort otherwise).
TEST_P(CipherIfaceTest, FailedCallsNeverReleaseTheContext) {
    // Taken before the inner block, whose end destroys the wrapper; the comparison after it then
    // sees the heap with the context released.
    const uint32_t in_use = harness->heap_ctx().bytes_in_use;
    {
        std::mt19937 rng(24);
        Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 12), plain = random_bytes(rng, 40);
        auto c = cipher();
        c->setup(SW_CIPHER_MODE_GCM, key, SW_CIPHER_DIR_DECRYPT, iv);
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, Bytes(16, 0)), 0u);
        // The all-zero tag does not match the message, so authentication fails with the general
        // failure code and not with the argument error.
        EXPECT_EQ(c->data(plain).rc, SW_CRYPTO_FAILURE);
        EXPECT_EQ(c->final_data(plain).rc, SW_CRYPTO_FAILURE);
        EXPECT_EQ(c->update(Bytes(0)).rc, 0u);
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CBC_CTS), 0u);
        // Ciphertext stealing needs at least one full block, so three bytes cannot be processed.
        EXPECT_EQ(c->data(Bytes(3, 0)).rc, SW_CRYPTO_FAILURE);
        // Still usable afterwards.
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_GCM), 0u);
        // The key is not set again. Matching OpenSSL below shows that it survived the failures and
        // both mode changes.
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_DIRECTION, SW_CIPHER_DIR_ENCRYPT), 0u);
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, iv), 0u);
        const Sealed s = evp_seal("GCM", key, iv, {}, plain, 16);
        EXPECT_EQ(c->data(plain).out, s.ct);
        EXPECT_EQ(c->tag(16), s.tag);
    }
    EXPECT_EQ(harness->heap_ctx().bytes_in_use, in_use);
    // Shutting the harness down by hand turns a leaked or doubly freed block into a test failure
    // at this line.
    EXPECT_FALSE(harness->aborts([&] { harness->deinit(); }));
}

TEST_P(CipherIfaceTest, ContextResetRestartsWithTheSameKey) {
    // In the Native form the trampolines struct keeps its null pointers, so calling reset there
    // would jump to null.
    if (GetParam() == AesCode::Native) GTEST_SKIP() << "the reset has no slot; the trampoline twin reaches it";
    std::mt19937 rng(25);
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 12), plain = random_bytes(rng, 20);
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_GCM, key, SW_CIPHER_DIR_ENCRYPT, iv);
    // Twenty bytes leave the stream four bytes into its second block, state that would spoil the
    // next message if the reset kept it.
    EXPECT_EQ(c->update(plain).rc, 0u);
    // A recognisable tag is stored so that the zeros read after the reset can only come from
    // clearing it.
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, Bytes(16, 7)), 0u);
    EXPECT_EQ(trampolines.reset(c->ctx()), 0u);
    EXPECT_EQ(c->tag(16), Bytes(16, 0)) << "the tag is cleared";
    // The key survives: a new IV and message encrypt as OpenSSL does.
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, iv), 0u);
    EXPECT_EQ(c->data(plain).out, evp_seal("GCM", key, iv, {}, plain, 16).ct);
    EXPECT_EQ(trampolines.reset(nullptr), SW_CRYPTO_ERR_INVALID_ARG);
}

// Without this line the TEST_P bodies have no parameter to run with. It produces one instance of
// each test per AesCode value.
INSTANTIATE_TEST_SUITE_P(Code, CipherIfaceTest, AES_CODE_PARAMS);

}  // namespace
}  // namespace vesk::test::aes_tests
