// The runtime's crypto-engine clients: what each call sends (against a
// recording service), what the stand-in's engine computes (known answers),
// that every failure gives the call's own result, and that every object a
// call opens is released and every holder freed.
#include "services/crypto_engine/crypto_engine_ids.h"
#include "services_fixture.h"

namespace vesk::test {
namespace {

// Drives the crypto-engine clients inside a probe application and checks both ends of each call:
// the message that reaches a service, and the status and bytes that come back. Tests of message
// shapes install recorders before they load the application; the others run against the engine
// that computes real answers. Holders stay in numbered slots of the application between commands,
// so an init must come before the calls on its slot and a free after them. Leak checks take a
// footprint before and after the work and compare the two.
class CryptoEngineTest : public ServicesTest {
protected:
    // Handles and heap bytes of the probe once it is warmed up.
    struct Footprint {
        // Counted by the kernel: an engine object that a call opened and did not release shows up
        // here.
        size_t handles;
        // Read inside the application: a holder that was allocated and not freed shows up here.
        uint32_t heap;
        bool operator==(const Footprint &o) const { return handles == o.handles && heap == o.heap; }
    };
    // The members of a braced list are evaluated left to right, so the handles are counted before
    // the probe command runs.
    Footprint footprint(kernel::App &app) { return {app.handle_count(), probe(app, kHeapBytes).u32(0)}; }

    // Builds the one request layout that the cipher, hash and HMAC set-parameter commands share:
    // slot, id, declared length, value. The declared length is the value's real size, so odd sizes
    // such as 3 bytes reach the client as they are.
    int32_t set_param(kernel::App &app, uint32_t cmd, uint32_t slot, uint32_t id, const Bytes &value) {
        return probe(app, cmd, u32le(slot) + u32le(id) + u32le(static_cast<uint32_t>(value.size())) + value).status;
    }
    // The last argument leaves room for the status word, the length word, cap bytes and 16 more; a
    // cap of 32 gives 56. The reported length stays readable even when it is larger than cap.
    Reply crypt(kernel::App &app, bool decrypt, uint32_t slot, const Bytes &in, uint32_t cap) {
        return probe(app, decrypt ? kCipherDec : kCipherEnc, u32le(slot) + u32le(cap) + in, 4 + 4 + cap + 16);
    }
    // A cipher in slot 0 with key, IV and mode set in the object store's order.
    void cipher(kernel::App &app, uint32_t index, const Bytes &key, const Bytes &iv, uint32_t mode, uint32_t pad = 0) {
        // A failed ASSERT leaves only this helper, not the test that called it, so a broken setup
        // is followed by failures in the caller's own checks.
        ASSERT_EQ(probe(app, kCipherInit, u32le(index) + u32le(0)).status, 0);
        // ECB cases pass an empty IV, and then parameter 1 is not sent at all.
        if (!iv.empty()) {
            ASSERT_EQ(set_param(app, kCipherSetParam, 0, 1, iv), 0);
        }
        ASSERT_EQ(set_param(app, kCipherSetParam, 0, 0, key), 0);
        ASSERT_EQ(set_param(app, kCipherSetParam, 0, 2, u32le(mode)), 0);
        // Padding is sent even when it is 0, so the setup does not rest on the engine's default.
        ASSERT_EQ(set_param(app, kCipherSetParam, 0, 3, u32le(pad)), 0);
    }
};

// ------------------------------------------------------- argument shapes

TEST_F(CryptoEngineTest, CipherParametersTravelByValueOrByBuffer) {
    boot();
    // Cipher selector 0 talks to service 35; selector 1, used in the next test, talks to service
    // 36.
    auto rec = record(35);
    kernel::App &app = load_services();
    ASSERT_EQ(probe(app, kCipherInit, u32le(0) + u32le(0)).status, 0);

    // The low half is 1 and the high half is 1. Cutting the value to 32 bits would quietly send 1,
    // so the client has to refuse it.
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 2, u64le(0x100000001ull)), -1) << "a high word";
    EXPECT_TRUE(rec->seen.empty()) << "... sends nothing";
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 2, Bytes{1, 0, 0}), -1) << "3 bytes";
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 2, u32le(2)), 0);
    // The two refused calls and the init left no message, so exactly one is expected here.
    ASSERT_EQ(rec->seen.size(), 1u);
    EXPECT_EQ(rec->seen[0].op, 0u);
    // In the counts word the lowest hex digit is the number of input buffers, the next the output
    // buffers, and the third the input objects.
    EXPECT_EQ(rec->seen[0].counts, 0x1u);
    // By value, the id and the value travel together in one 8-byte buffer.
    EXPECT_EQ(rec->seen[0].in[0], u32le(2) + u32le(2));
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 2, u64le(7)), 0) << "8 bytes, high word zero";
    // The 8-byte value arrives as the same 8-byte message: its zero high half is dropped, not
    // sent.
    EXPECT_EQ(rec->seen.back().in[0], u32le(2) + u32le(7));

    const Bytes key(32, 0x4b);
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 0, key), 0);
    EXPECT_EQ(rec->seen.back().op, 2u);
    EXPECT_EQ(rec->seen.back().counts, 0x2u);
    ASSERT_EQ(rec->seen.back().in.size(), 2u);
    // By buffer, the id has an input buffer of its own and the value follows untouched in the
    // second.
    EXPECT_EQ(rec->seen.back().in[0], u32le(0));
    EXPECT_EQ(rec->seen.back().in[1], key);

    // Which ids go by value: 2, 3 and 6 to 9.
    for (uint32_t id = 0; id <= 11; ++id) {
        const bool by_value = id == 2 || id == 3 || (id >= 6 && id <= 9);
        // Four bytes is a valid length for both ways of sending, so only the operation number
        // tells them apart.
        EXPECT_EQ(set_param(app, kCipherSetParam, 0, id, u32le(5)), 0);
        EXPECT_EQ(rec->seen.back().op, by_value ? 0u : 2u) << "id " << id;
    }
    // The recorder now answers 1. The caller must see the cipher client's own -1, not the
    // service's code.
    rec->result = 1;
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 1, Bytes(16)), -1) << "a failed invocation";
    // Freeing still succeeds while the recorder answers failures.
    EXPECT_EQ(probe(app, kCipherFree, u32le(0)).status, 0);
    EXPECT_EQ(probe(app, kCipherFree, u32le(kNullSlot)).status, -1);
}

TEST_F(CryptoEngineTest, GetParamAndDataCallsReportTheEnginesSizes) {
    boot();
    auto rec = record(36);
    kernel::App &app = load_services();
    ASSERT_EQ(probe(app, kCipherInit, u32le(1) + u32le(0)).status, 0);

    // Parameter 2 is a 32-bit value, so a 3-byte buffer is refused before anything is sent.
    EXPECT_EQ(probe(app, kCipherGetParam, u32le(0) + u32le(2) + u32le(3)).status, -1) << "by value needs 4 bytes";
    EXPECT_TRUE(rec->seen.empty());
    rec->reply = u32le(0x22);
    rec->reply_size = 4;
    // Capacity 16 goes in and 4 must come back: the length argument works in both directions.
    Reply r = probe(app, kCipherGetParam, u32le(0) + u32le(2) + u32le(16));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sized(r.data), u32le(0x22)) << "4 bytes copied, the length set to 4";
    EXPECT_EQ(rec->seen.back().op, 1u);
    EXPECT_EQ(rec->seen.back().counts, 0x11u);

    rec->reply = Bytes(10, 0x99);
    rec->reply_size = 10;
    rec->result = 1;
    r = probe(app, kCipherGetParam, u32le(0) + u32le(1) + u32le(16));
    EXPECT_EQ(r.status, -1);
    // The first data word is the length as the client left it. The buffer offered was 16 bytes, so
    // 10 can only come from the reply.
    EXPECT_EQ(r.u32(0), 10u) << "the length the engine reported, also on failure";
    EXPECT_EQ(rec->seen.back().op, 3u);
    EXPECT_EQ(rec->seen.back().out_sizes, (std::vector<size_t>{16}));

    // The reported size is set apart from the reply bytes, so the 12 checked below is neither the
    // input size 20 nor the capacity 32.
    rec->reply_size = 12;
    r = crypt(app, false, 0, Bytes(20, 1), 32);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.u32(0), 12u);
    EXPECT_EQ(rec->seen.back().op, 4u);
    EXPECT_EQ(rec->seen.back().counts, 0x11u);
    EXPECT_EQ(rec->seen.back().in[0], Bytes(20, 1));
    rec->result = 0;
    r = crypt(app, true, 0, Bytes(8, 2), 8);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rec->seen.back().op, 5u);

    // The engine-specific calls: a second holder as input object, and op 6.
    ASSERT_EQ(probe(app, kCipherInit, u32le(1) + u32le(1)).status, 0);
    // The words are: encrypt, first slot 0, second slot 1, capacities 16 and 8. The last 4 bytes
    // are the input.
    r = probe(app, kCipherLinked, u32le(0) + u32le(0) + u32le(1) + u32le(16) + u32le(8) + Bytes(4, 3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rec->seen.back().op, 4u);
    // Read digit by digit: one input object, two output buffers, one input buffer.
    EXPECT_EQ(rec->seen.back().counts, 0x121u);
    EXPECT_EQ(rec->seen.back().objects_in, 1u);
    EXPECT_EQ(rec->seen.back().out_sizes, (std::vector<size_t>{16, 8}));
    // The reset goes to slot 1, so the second holder must still be usable after it was passed as
    // an input object.
    EXPECT_EQ(probe(app, kCipherReset, u32le(1)).status, 0);
    EXPECT_EQ(rec->seen.back().op, 6u);
    EXPECT_EQ(rec->seen.back().counts, 0u);
    EXPECT_EQ(probe(app, kCipherReset, u32le(kNullSlot)).status, -1);
    probe(app, kCipherFree, u32le(0));
    probe(app, kCipherFree, u32le(1));
}

TEST_F(CryptoEngineTest, HashAndHmacShapes) {
    boot();
    // Hash selector 3 reaches service 40, HMAC selector 1 service 41 and HMAC selector 2 service
    // 42.
    auto hash = record(40);
    auto hmac1 = record(41);
    auto hmac2 = record(42);
    kernel::App &app = load_services();

    ASSERT_EQ(probe(app, kHashInit, u32le(3) + u32le(0)).status, 0);
    // The hash client tells two failures apart: 1 for an argument it refuses itself, -1 for an
    // invocation that failed.
    EXPECT_EQ(set_param(app, kHashSetParam, 0, 2, Bytes(3)), 1) << "a bad length is 1";
    EXPECT_TRUE(hash->seen.empty());
    EXPECT_EQ(set_param(app, kHashSetParam, 0, 2, u64le(9)), 0);
    // The hash uses operations 2 and 3 for by value and by buffer, where the cipher uses 0 and 2.
    EXPECT_EQ(hash->seen.back().op, 2u);
    EXPECT_EQ(hash->seen.back().in[0], u32le(2) + u32le(9));
    EXPECT_EQ(set_param(app, kHashSetParam, 0, 5, text("xy")), 0);
    EXPECT_EQ(hash->seen.back().op, 3u);
    EXPECT_EQ(hash->seen.back().in[1], text("xy"));
    hash->result = 4;
    EXPECT_EQ(set_param(app, kHashSetParam, 0, 5, text("xy")), -1);
    EXPECT_EQ(probe(app, kHashUpdate, u32le(0) + text("abc")).status, -1);
    EXPECT_EQ(hash->seen.back().counts, 0x1u);
    // A final has no input, only the 32-byte digest buffer as its single output.
    EXPECT_EQ(probe(app, kHashFinal, u32le(0) + u32le(32)).status, -1);
    EXPECT_EQ(hash->seen.back().counts, 0x10u);
    EXPECT_EQ(probe(app, kHashFree, u32le(0)).status, 0);
    // A null holder gives 1 here, while the cipher's free call gives -1 for it.
    EXPECT_EQ(probe(app, kHashFree, u32le(kNullSlot)).status, 1);

    // The one-shot HMAC asks for a tag of its algorithm's size.
    for (auto [alg, rec, size] : {std::tuple{2u, hmac2, size_t{32}}, std::tuple{1u, hmac1, size_t{20}}}) {
        EXPECT_EQ(probe(app, kHmacOneShot, u32le(alg) + u32le(3) + text("key") + text("data")).status, 0);
        ASSERT_EQ(rec->seen.size(), 3u);
        EXPECT_EQ(rec->seen[0].op, 2u);
        EXPECT_EQ(rec->seen[0].in[0], u32le(1));
        EXPECT_EQ(rec->seen[0].in[1], text("key"));
        EXPECT_EQ(rec->seen[1].op, 0u);
        EXPECT_EQ(rec->seen[1].in[0], text("data"));
        EXPECT_EQ(rec->seen[2].op, 1u);
        // The size comes from the algorithm, since the one-shot call is given no output length: 32
        // for selector 2, 20 for selector 1.
        EXPECT_EQ(rec->seen[2].out_sizes, (std::vector<size_t>{size}));
    }
    EXPECT_EQ(probe(app, kHmacOneShot, u32le(3) + u32le(0) + text("data")).status, -1) << "no class for 3";
}

TEST_F(CryptoEngineTest, InitWithAnUnknownSelectorLeavesTheOutPointerNull) {
    boot();
    kernel::App &app = load_services();
    const Footprint before = footprint(app);
    // One row per init call: the command, the selector and the status wanted. Failure is -1 for
    // cipher and HMAC but 1 for the hash.
    struct Case {
        uint32_t cmd, selector;
        int32_t want;
    } cases[] = {{kCipherInit, 3, -1}, {kHashInit, 0, 1}, {kHashInit, 4, 1}, {kHmacInit, 3, -1}, {kCipherInit, 0, 0}};
    for (const Case &c : cases) {
        Reply r = probe(app, c.cmd, u32le(c.selector) + u32le(2));
        EXPECT_EQ(r.status, c.want) << c.cmd << "/" << c.selector;
        // The probe's HMAC init command sends back no out-pointer word, so there is nothing to
        // check for it.
        if (c.cmd != kHmacInit) {
            EXPECT_EQ(r.u32(0), c.want == 0 ? 1u : 0u) << "out pointer";
        }
        // The only row that succeeds is a cipher, so the cipher's free call is the right one.
        if (c.want == 0) probe(app, kCipherFree, u32le(2));
    }
    // The null slot makes the probe pass a null out pointer, so even a valid selector must fail.
    EXPECT_EQ(probe(app, kCipherInit, u32le(0) + u32le(kNullSlot)).status, -1) << "no out pointer";
    EXPECT_EQ(probe(app, kHashInit, u32le(3) + u32le(kNullSlot)).status, 1);
    EXPECT_EQ(probe(app, kHmacOpen, u32le(0) + u32le(3)).status, -1);
    // Equal footprints show that the failing calls kept neither a holder on the heap nor a handle.
    EXPECT_TRUE(footprint(app) == before) << "holders freed, objects released";
}

// ---------------------------------------------------------- the engine

TEST_F(CryptoEngineTest, HashesAndMacsGiveTheStandardAnswers) {
    boot();
    kernel::App &app = load_services();
    Reply r = probe(app, kHashOneShot, u32le(3) + u32le(32) + text("abc"));
    EXPECT_EQ(r.status, 0);
    // The reply data can be longer than the digest, so only its first 32 bytes are compared.
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32),
              unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    r = probe(app, kHashOneShot, u32le(2) + u32le(20) + text("abc"));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 20), unhex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(probe(app, kHashOneShot, u32le(3) + u32le(31) + text("abc")).status, 1) << "a digest buffer too small";

    // RFC 4231 case 2 and RFC 2202 case 2.
    r = probe(app, kHmacOneShot, u32le(2) + u32le(4) + text("Jefe") + text("what do ya want for nothing?"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32),
              unhex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    r = probe(app, kHmacOneShot, u32le(1) + u32le(4) + text("Jefe") + text("what do ya want for nothing?"));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 20), unhex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));

    // Streaming: two updates, a final; the hash starts over after it.
    ASSERT_EQ(probe(app, kHashInit, u32le(3) + u32le(0)).status, 0);
    EXPECT_EQ(probe(app, kHashUpdate, u32le(0) + text("a")).status, 0);
    EXPECT_EQ(probe(app, kHashUpdate, u32le(0) + text("bc")).status, 0);
    r = probe(app, kHashFinal, u32le(0) + u32le(32));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32),
              unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // No update came between the two finals, so the second must give the digest of zero bytes, not
    // the first digest again.
    r = probe(app, kHashFinal, u32le(0) + u32le(32));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32),
              unhex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"))
        << "the empty message";
    probe(app, kHashFree, u32le(0));

    ASSERT_EQ(probe(app, kHmacOpen, u32le(2) + u32le(0)).status, 0);
    EXPECT_EQ(probe(app, kHmacUpdate, u32le(0) + text("x")).status, -1) << "data before a key";
    // Parameter 1 is the HMAC key, the same id the one-shot call sends.
    EXPECT_EQ(set_param(app, kHmacSetParam, 0, 1, text("Jefe")), 0);
    // The parts are 11 and 17 bytes. Neither fills a 64-byte hash block, so the engine has to keep
    // bytes from one update to the next.
    EXPECT_EQ(probe(app, kHmacUpdate, u32le(0) + text("what do ya ")).status, 0);
    EXPECT_EQ(probe(app, kHmacUpdate, u32le(0) + text("want for nothing?")).status, 0);
    // The refused final must not use up the message: the next one, with 32 bytes, still has to
    // give the full answer.
    EXPECT_EQ(probe(app, kHmacFinal, u32le(0) + u32le(16)).status, -1) << "a tag buffer too small";
    r = probe(app, kHmacFinal, u32le(0) + u32le(32));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32),
              unhex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    probe(app, kHmacFree, u32le(0));
}

TEST_F(CryptoEngineTest, CiphersGiveTheStandardAnswers) {
    boot();
    kernel::App &app = load_services();
    // Two 16-byte blocks, so that chaining and the step of the counter from block to block are
    // covered as well.
    const Bytes pt = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    struct Case {
        // The index picks the cipher: 0 goes with the 16-byte keys and 1 with the 32-byte key.
        uint32_t index, mode;
        std::string key, iv, ct;
    } cases[] = {
        // SP 800-38A F.1.1, F.2.1, F.5.1, F.5.5
        {0, services::engine::kModeEcb, "2b7e151628aed2a6abf7158809cf4f3c", "",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
        {0, services::engine::kModeCbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {0, services::engine::kModeCtr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {1, services::engine::kModeCtr, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"},
    };
    for (const Case &c : cases) {
        cipher(app, c.index, unhex(c.key), unhex(c.iv), c.mode);
        Reply r = crypt(app, false, 0, pt, 32);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(sized(r.data), unhex(c.ct)) << c.index << "/" << c.mode;
        // No parameter is set between the two calls, so decryption is right only if the engine
        // goes back to the IV it was given.
        r = crypt(app, true, 0, unhex(c.ct), 32);
        EXPECT_EQ(sized(r.data), pt) << "a change of direction starts over";
        // The next row opens a new holder in the same slot, so this one has to be freed first.
        probe(app, kCipherFree, u32le(0));
    }
}

TEST_F(CryptoEngineTest, CtrStreamsAndPaddedMessages) {
    boot();
    kernel::App &app = load_services();
    const Bytes key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    cipher(app, 1, key, iv, services::engine::kModeCtr);
    // 21 bytes are one whole block and 5 more, so the result also depends on a partly used
    // keystream block.
    Bytes whole = sized(crypt(app, false, 0, Bytes(21, 0x33), 21).data);
    ASSERT_EQ(whole.size(), 21u) << "length-preserving";
    // Without this the counter would go on after the first 21 bytes and the pieces could not
    // match.
    ASSERT_EQ(set_param(app, kCipherSetParam, 0, 1, iv), 0) << "a new IV starts over";
    Bytes parts = sized(crypt(app, false, 0, Bytes(5, 0x33), 5).data);
    // The second piece starts inside a block: it needs the 11 keystream bytes left from the first
    // block and then 5 of the next.
    Bytes rest = sized(crypt(app, false, 0, Bytes(16, 0x33), 16).data);
    parts.insert(parts.end(), rest.begin(), rest.end());
    EXPECT_EQ(parts, whole) << "the counter carries over between calls";
    Reply r = crypt(app, false, 0, Bytes(21, 0x33), 20);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.u32(0), 21u) << "too small: the size needed comes back";
    probe(app, kCipherFree, u32le(0));

    cipher(app, 0, Bytes(16, 7), Bytes(16, 9), services::engine::kModeCbc, services::engine::kPadPkcs7);
    // Five bytes of text take 11 bytes of PKCS#7 padding to fill one 16-byte block.
    r = crypt(app, false, 0, text("hello"), 32);
    EXPECT_EQ(r.status, 0);
    const Bytes padded = sized(r.data);
    EXPECT_EQ(padded.size(), 16u);
    EXPECT_EQ(sized(crypt(app, true, 0, padded, 32).data), text("hello"));
    Bytes broken = padded;
    // The message is a single CBC block, so one changed bit scrambles all of the decrypted block,
    // the padding at its end included.
    broken[15] ^= 0x40;
    EXPECT_EQ(crypt(app, true, 0, broken, 32).status, -1) << "a padding that does not check out";
    probe(app, kCipherFree, u32le(0));

    cipher(app, 0, Bytes(16, 7), Bytes(16, 9), services::engine::kModeCbc);
    // 15 bytes are one short of a block, and without padding nothing may fill the gap.
    EXPECT_EQ(crypt(app, false, 0, Bytes(15, 1), 32).status, -1) << "no padding: whole blocks only";
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 0, Bytes(32, 1)), -1) << "a 32-byte key for AES-128";
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 2, u32le(3)), -1) << "a mode the engine does not know";
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 6, u32le(1)), -1) << "a parameter it does not offer";
    r = probe(app, kCipherGetParam, u32le(0) + u32le(0) + u32le(16));
    EXPECT_EQ(r.status, -1) << "the key never leaves the engine";
    r = probe(app, kCipherGetParam, u32le(0) + u32le(1) + u32le(16));
    // The IV can be read back as it was set, unlike the key.
    EXPECT_EQ(sized(r.data), Bytes(16, 9));
    // Four bytes is the smallest buffer that a by-value parameter accepts.
    r = probe(app, kCipherGetParam, u32le(0) + u32le(2) + u32le(4));
    EXPECT_EQ(sized(r.data), u32le(services::engine::kModeCbc));
    probe(app, kCipherFree, u32le(0));

    ASSERT_EQ(probe(app, kCipherInit, u32le(1) + u32le(0)).status, 0);
    EXPECT_EQ(crypt(app, false, 0, Bytes(16), 16).status, -1) << "no key yet";
    probe(app, kCipherFree, u32le(0));
}

// ------------------------------------------- failures and what is released

TEST_F(CryptoEngineTest, OneShotCallsFailWithTheirResultAndReleaseEverything) {
    boot();
    kernel::App &app = load_services();
    // One call up front lets anything that stays allocated after first use settle before the
    // footprint is taken.
    probe(app, kHashOneShot, u32le(3) + u32le(32) + text("warm"));
    const Footprint before = footprint(app);
    struct Case {
        const char *point;
        // Which pass through the point fails. For service 42 the passes 1, 2 and 3 are the key,
        // the data and the final; for service 40 they are the update and the final.
        unsigned nth;
        uint32_t cmd;
        int32_t want;
    } cases[] = {
        {"open:40", 1, kHashOneShot, 1}, {"service:40", 1, kHashOneShot, 1}, {"service:40", 2, kHashOneShot, 1},
        {"open:42", 1, kHmacOneShot, -1}, {"service:42", 1, kHmacOneShot, -1}, {"service:42", 2, kHmacOneShot, -1},
        {"service:42", 3, kHmacOneShot, -1},
    };
    for (const Case &c : cases) {
        k->faults.fail_nth(c.point, c.nth, 1);
        // The two commands lay out their arguments differently: algorithm and digest size for the
        // hash, algorithm and key length for the HMAC.
        const Bytes args = c.cmd == kHashOneShot ? u32le(3) + u32le(32) + text("data")
                                                 : u32le(2) + u32le(3) + text("key") + text("data");
        EXPECT_EQ(probe(app, c.cmd, args).status, c.want) << c.point << " #" << c.nth;
        // Checked after each row, so a leak is reported with the step that caused it.
        EXPECT_TRUE(footprint(app) == before) << c.point << " #" << c.nth << ": nothing left open";
    }
    // Both calls must work again after the injected failures, and leave the same footprint.
    EXPECT_EQ(probe(app, kHashOneShot, u32le(3) + u32le(32) + text("data")).status, 0);
    EXPECT_EQ(probe(app, kHmacOneShot, u32le(2) + u32le(3) + text("key") + text("data")).status, 0);
    EXPECT_TRUE(footprint(app) == before);
}

TEST_F(CryptoEngineTest, ObjectsHeldAcrossCommandsAreReleasedByTheirFreeCall) {
    boot();
    kernel::App &app = load_services();
    const Footprint before = footprint(app);
    ASSERT_EQ(probe(app, kCipherInit, u32le(1) + u32le(0)).status, 0);
    ASSERT_EQ(probe(app, kCipherInit, u32le(1) + u32le(1)).status, 0);
    ASSERT_EQ(probe(app, kHashInit, u32le(2) + u32le(2)).status, 0);
    ASSERT_EQ(probe(app, kHmacInit, u32le(2) + u32le(3)).status, 0);
    // Each of the four holders keeps exactly one handle open between commands.
    EXPECT_EQ(app.handle_count(), before.handles + 4);
    // Service 36 is the one behind selector 1, which the cipher in slot 0 uses.
    k->faults.fail_nth("service:36", 1, 1);
    EXPECT_EQ(set_param(app, kCipherSetParam, 0, 1, Bytes(16)), -1) << "an engine failure";
    // A holder whose last call failed must still free normally.
    EXPECT_EQ(probe(app, kCipherFree, u32le(0)).status, 0);
    EXPECT_EQ(probe(app, kCipherFree, u32le(1)).status, 0);
    EXPECT_EQ(probe(app, kHashFree, u32le(2)).status, 0);
    EXPECT_EQ(probe(app, kHmacFree, u32le(3)).status, 0);
    EXPECT_TRUE(footprint(app) == before);
    k->unload(app);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(app.leaks().empty()) << app.leaks().front();
}

}  // namespace
}  // namespace vesk::test
