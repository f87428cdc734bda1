// The runtime's platform service objects against the stand-in's services:
// the cached lookup, the print callback, device identity, memory ranges,
// shared buffers, inter-application messages, listener requests, random
// bytes; and the stand-in's device-bound services on their own (ICrypto,
// fuse rows, GPIO pins).
#include <sys/stat.h>

#include "services/device/app_message_service.h"
#include "services/device/device_secret.h"
#include "services_fixture.h"

namespace vesk::test {
namespace {

// Probe commands carry addresses as 32-bit words, so the pointer is cut to its low half. The
// result names the buffer only while the arena lies below 4 GiB.
uint32_t addr(const client::Buffer &b) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.data())); }

// ------------------------------------------------------------ the cache

TEST_F(ServicesTest, LookingUpTheRandomClassTwiceOpensItOnce) {
    boot();
    kernel::App &app = load_services();
    EXPECT_EQ(probe(app, kLookup, u32le(17)).status, 0);
    EXPECT_EQ(probe(app, kLookup, u32le(17)).status, 0);
    // The random command answers the number of bytes delivered, so 8 here means full success. It
    // draws on class 17 once more, which the open count below must not show.
    EXPECT_EQ(probe(app, kRandom, u32le(8)).status, 8);
    EXPECT_EQ(k->faults.calls("open:17"), 1u) << "one open over the image's life, the library's binding included";
}

TEST_F(ServicesTest, AClassWithoutASlotNeverReachesTheEnvironment) {
    boot();
    // The class is registered so that an open would succeed. The -1 therefore comes from the
    // runtime's own slot check, and the zero open count confirms it.
    record(99);
    kernel::App &app = load_services();
    EXPECT_EQ(probe(app, kLookup, u32le(99)).status, -1);
    EXPECT_EQ(k->faults.calls("open:99"), 0u);
}

TEST_F(ServicesTest, AFailedOpenLeavesTheSlotEmptyForTheNextLookup) {
    boot();
    kernel::App &app = load_services();
    // The ordinal counts from the moment the fault is armed: this hits the next open of class 12
    // and lets later ones through. The failed open still counts as a call, hence 2 opens over
    // three lookups.
    k->faults.fail_nth("open:12", 1, 1);
    EXPECT_EQ(probe(app, kDevice32).u32(0), 0u) << "service missing: 0";
    EXPECT_EQ(probe(app, kDevice32).u32(0), platform().identity->value32);
    EXPECT_EQ(probe(app, kDevice32).u32(0), platform().identity->value32);
    EXPECT_EQ(k->faults.calls("open:12"), 2u) << "the second lookup filled the slot, the third used it";
}

TEST_F(ServicesTest, ALongLogLineReachesTheEnvironmentAsItsFirst159Bytes) {
    boot();
    kernel::App &app = load_services();
    std::string line;
    // The letters repeat every 26 bytes, so a line cut at the wrong place or starting at the wrong
    // offset would differ from the expected prefix. The last byte kept, index 158, is 'c' (158 %
    // 26 = 2).
    for (int i = 0; i < 200; ++i) line.push_back(static_cast<char>('a' + i % 26));
    k->clear_logs();
    EXPECT_EQ(probe(app, kEnvPrint, text(line)).status, 0);
    // Exactly one entry means the remaining 41 bytes were dropped, not logged as a second line.
    // The logs were cleared after loading so that startup output cannot add to the count.
    ASSERT_EQ(log_texts("probe_services").size(), 1u);
    EXPECT_EQ(log_texts("probe_services")[0], line.substr(0, 159));
}

TEST_F(ServicesTest, EveryServiceRefusesMalformedCalls) {
    boot();
    kernel::App &app = load_services();
    for (uint32_t cls : {11u, 12u, 15u, 17u, 21u, 23u, 28u, 45u, 35u, 36u, 37u, 38u, 39u, 40u, 41u, 42u}) {
        // The objects are opened and invoked from the host, so the malformed calls reach each
        // service directly instead of passing through the runtime's wrappers.
        kernel::KObjectPtr svc = k->open_service(app, cls);
        ASSERT_TRUE(svc) << cls;
        EXPECT_EQ(svc->service_class(), cls);
        for (uint32_t op = 0; op <= 6; ++op) {
            // Buffers that claim bytes behind a null address.
            kernel::KCall c = kernel::make_call(op, VESK_COUNTS(1, 1, 0, 0));
            c.in_buf(0).size = 16;
            c.out_buf(0).size = 32;
            EXPECT_NE(svc->invoke(c), 0) << cls << " op " << op;
            // A buffer that wraps past the end of the address space.
            uint8_t byte = 0;
            kernel::KCall w = kernel::make_call(op, VESK_COUNTS(1, 0, 0, 0));
            w.in_buf(0).ptr = &byte;
            // Adding SIZE_MAX to an address gives that address minus one: 0x1000 would end at
            // 0xfff. A bounds check that computes the end without looking for overflow would take
            // this for a tiny range.
            w.in_buf(0).size = SIZE_MAX;
            EXPECT_NE(svc->invoke(w), 0) << cls << " op " << op;
        }
        // With no arguments at all, only the operation number can be at fault, so the exact code
        // is required here. The loop above accepts any nonzero result.
        kernel::KCall unknown = kernel::make_call(0x1234, 0);
        EXPECT_EQ(svc->invoke(unknown), VESK_INVOKE_ERROR_INVALID) << cls;
    }
}

// ------------------------------------------------------ device identity

TEST_F(ServicesTest, DeviceInfoValuesAndTheirFailures) {
    boot();
    kernel::App &app = load_services();
    services::DeviceIdentity &id = *platform().identity;
    // All eight bytes differ, so an answer built from the high half (0x11223344) or with its bytes
    // swapped could not pass. The reference points into the live platform state, so the change
    // takes effect on the next call.
    id.value64 = 0x1122334455667788ull;
    EXPECT_EQ(probe(app, kDevice32).u32(0), id.value32);
    EXPECT_EQ(probe(app, kDevice64).u32(0), 0x55667788u) << "the low half of the 64-bit value";

    Reply r = probe(app, kDeviceBuffer, u32le(8));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sized(r.data), Bytes(id.record.begin(), id.record.begin() + 8));
    // The request asks for 100 bytes and the last argument widens the response to 200, so neither
    // limit cuts the record. The length word then has to be the record's own size and not the 100
    // asked for.
    r = probe(app, kDeviceBuffer, u32le(100), 200);
    EXPECT_EQ(sized(r.data), id.record) << "the length comes back as the size produced";

    // The invocation's result is not looked at by the value readers.
    k->faults.fail_nth("service:12", 1, 2);
    EXPECT_EQ(probe(app, kDevice32).u32(0), 0u);
    // Unlike the two value readers, the buffer wrapper hands the invocation's result back, so the
    // injected 7 arrives unchanged.
    k->faults.fail_nth("service:12", 1, 7);
    EXPECT_EQ(probe(app, kDeviceBuffer, u32le(8)).status, 7);
}

TEST_F(ServicesTest, DeviceInfoWithoutTheServiceAnswersEachWrappersFailureValue) {
    boot();
    // The class is removed before the image is loaded, so no earlier lookup can have filled the
    // slot. The value readers then answer 0, which a caller cannot tell from a real value of 0,
    // while the buffer wrapper answers 1.
    k->remove_service(VESK_CLASS_IDEVICEINFO);
    kernel::App &app = load_services();
    EXPECT_EQ(probe(app, kDevice32).u32(0), 0u);
    EXPECT_EQ(probe(app, kDevice64).u32(0), 0u);
    EXPECT_EQ(probe(app, kDeviceBuffer, u32le(8)).status, 1);
}

// --------------------------------------------------------- memory ranges

TEST_F(ServicesTest, OnlyTheNormalWorldArenaIsNonSecure) {
    boot();
    kernel::App &app = load_services();
    const uint32_t lo = static_cast<uint32_t>(arena->base());
    const uint32_t size = static_cast<uint32_t>(arena->capacity());
    Bytes secure(64);
    const uint32_t secure_addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(secure.data()));
    // The whole range has to lie inside the arena. The last 16 bytes pass and 17 from the same
    // start do not; a range starting one byte early fails although its second byte is inside. The
    // final case wraps in 32 bits: 0xfffffff0 + 0x20 = 0x10.
    struct Case {
        uint32_t address, length;
        int32_t want;
    } cases[] = {
        {lo, 16, 1}, {lo + size - 16, 16, 1}, {lo + size - 16, 17, 0}, {lo, size, 1}, {lo - 1, 2, 0},
        {secure_addr, 64, 0}, {0xfffffff0u, 0x20, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(probe(app, kNonsecure, u32le(c.address) + u32le(c.length)).status, c.want)
            << std::hex << c.address << "+" << c.length;
    // The same range answered 1 in the first case of the table, so the 0 can only come from the
    // injected failure.
    k->faults.fail_nth("service:15", 1, 1);
    EXPECT_EQ(probe(app, kNonsecure, u32le(lo) + u32le(16)).status, 0) << "a failed invocation is no";
}

TEST_F(ServicesTest, TheUnreferencedMemoryRangeWrappersSendTheirRecords) {
    boot();
    // The recorder takes the place of the class before the image loads, so that the runtime's
    // lookup finds it.
    auto rec = record(VESK_CLASS_IMEMORYRANGE);
    kernel::App &app = load_services();

    EXPECT_EQ(probe(app, kRangeSet, u64le(0x1000) + u64le(0x3000) + u32le(7)).status, 0);
    ASSERT_EQ(rec->seen.size(), 1u);
    EXPECT_EQ(rec->seen[0].op, 0u);
    // The counts word holds the number of input buffers in its low four bits and of output buffers
    // in the next four: 0x1 is one input, and 0x11 further down is one input and one output.
    EXPECT_EQ(rec->seen[0].counts, 0x1u);
    EXPECT_EQ(rec->seen[0].in[0], u64le(0x1000) + u64le(0x2000) + u32le(7)) << "{start, end - start, value}";
    // Without the order check, the unsigned subtraction 0x1000 - 0x3000 would wrap to a huge
    // length. The wrapper reports 0 all the same, so the caller cannot see that nothing was set.
    EXPECT_EQ(probe(app, kRangeSet, u64le(0x3000) + u64le(0x1000) + u32le(7)).status, 0) << "end below start";
    EXPECT_EQ(rec->seen.size(), 1u) << "... sends nothing";
    // The set wrapper folds a failure into 1, so the service's 2 is lost. The apply wrapper at the
    // end of this test returns the service's 9 as it is.
    rec->result = 2;
    EXPECT_EQ(probe(app, kRangeSet, u64le(0) + u64le(1) + u32le(0)).status, 1);

    rec->result = 0;
    rec->reply = u32le(0xabcd);
    rec->reply_size = 4;
    EXPECT_EQ(probe(app, kRangeQuery, u32le(5)).u32(0), 0xabcdu);
    EXPECT_EQ(rec->seen.back().op, 2u);
    EXPECT_EQ(rec->seen.back().counts, 0x11u);
    EXPECT_EQ(rec->seen.back().in[0], u32le(5));
    // The recorder still copies 0xabcd into the output when it returns a failure, so the 0 shows
    // that the wrapper ignores the output of a failed call.
    rec->result = 1;
    EXPECT_EQ(probe(app, kRangeQuery, u32le(5)).u32(0), 0u);

    rec->result = 9;
    EXPECT_EQ(probe(app, kRangeApply, u64le(1) + u64le(2) + u32le(3)).status, 9) << "the invocation's result";
    EXPECT_EQ(rec->seen.back().op, 3u);
    EXPECT_EQ(rec->seen.back().in[0], u64le(1) + u64le(2) + u32le(3));
}

// -------------------------------------------------------- shared buffers

TEST_F(ServicesTest, ASharedBufferIsRegisteredPreparedAndDeregistered) {
    boot();
    kernel::App &app = load_services();
    // The buffer has to come from the arena, since the service refuses to register memory outside
    // it, as the next test shows.
    client::Buffer buf = arena->alloc(64);
    const Bytes range = u32le(addr(buf)) + u32le(64);

    EXPECT_EQ(probe(app, kPrepareSecure, range).status, -1) << "not registered yet";
    EXPECT_EQ(probe(app, kRegister, range).status, 0);
    EXPECT_EQ(probe(app, kRegister, u32le(addr(buf) + 8) + u32le(8)).status, -1) << "overlaps a registration";
    // The list is emptied after the refused prepare above, so that only the next three calls can
    // add to it. Two entries for three calls show that the one running past the range is turned
    // down before the kernel call.
    k->recorded.clear();
    EXPECT_EQ(probe(app, kPrepareSecure, range).status, 0);
    EXPECT_EQ(probe(app, kPrepareNs, u32le(addr(buf) + 16) + u32le(16)).status, 0) << "a part of it";
    // Offset 16 plus 64 bytes ends at 80, beyond the 64 registered; the call before it ends at 32.
    EXPECT_EQ(probe(app, kPrepareNs, u32le(addr(buf) + 16) + u32le(64)).status, -1) << "runs past it";
    ASSERT_EQ(k->recorded.size(), 2u);
    EXPECT_EQ(k->recorded[0].id, VESK_SYS_PREPARE_SECURE_READ);
    EXPECT_EQ(k->recorded[1].id, VESK_SYS_PREPARE_NS_READ);
    // A single range also shows that the refused overlapping registration left nothing behind.
    EXPECT_EQ(platform().shared_buffers->ranges_of(app).size(), 1u);

    EXPECT_EQ(probe(app, kDeregister, u32le(addr(buf))).status, 0);
    k->clear_logs();
    EXPECT_EQ(probe(app, kDeregister, u32le(addr(buf))).status, -1) << "already gone: -1, and no log";
    EXPECT_TRUE(messages().empty()) << messages().front();
    EXPECT_EQ(probe(app, kPrepareNs, range).status, -1);
    EXPECT_TRUE(platform().shared_buffers->ranges_of(app).empty());

    // The fault is armed before the registration but strikes only the secure prepare, whose
    // wrapper returns the kernel's -7 unchanged. Registering the same range again also shows that
    // deregistration freed it.
    k->faults.fail_nth("syscall:-249", 1, -7);
    EXPECT_EQ(probe(app, kRegister, range).status, 0);
    EXPECT_EQ(probe(app, kPrepareSecure, range).status, -7);
}

TEST_F(ServicesTest, SharedBufferFailuresLogTheirTexts) {
    boot();
    kernel::App &app = load_services();
    client::Buffer buf = arena->alloc(32);
    Bytes secure(32);
    k->clear_logs();

    // The caller sees only -1; the service's own code, 1 here and the injected 42 below, goes into
    // the log line alone.
    EXPECT_EQ(probe(app, kRegister, u32le(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(secure.data()))) +
                                        u32le(32)).status,
              -1);
    EXPECT_TRUE(logged("\" In vesk_shared_buffer: ISharedBuffer_registerSharedBuffer returned =1\""));
    k->faults.fail_nth("service:23", 1, 42);
    EXPECT_EQ(probe(app, kRegister, u32le(addr(buf)) + u32le(32)).status, -1);
    EXPECT_TRUE(logged("\" In vesk_shared_buffer: ISharedBuffer_registerSharedBuffer returned =42\""));

    // Booting again lets the class be removed before the image is loaded, so the slot filled in
    // the first half cannot serve these calls. From here on the old buffer is used only for its
    // address.
    boot();
    k->remove_service(VESK_CLASS_ISHAREDBUFFER);
    kernel::App &bare = load_services();
    EXPECT_EQ(probe(bare, kRegister, u32le(addr(buf)) + u32le(32)).status, -1);
    EXPECT_EQ(probe(bare, kDeregister, u32le(addr(buf))).status, -1);
    // The comparison covers the whole message, so the space before the exclamation marks, present
    // in the second text and absent from this one, has to match too.
    EXPECT_TRUE(logged("\" In vesk_shared_buffer: vesk_register_shared_buffer: Object is NULL!!!\""));
    EXPECT_TRUE(logged("\" In vesk_shared_buffer: vesk_deregister_shared_buffer: Object is NULL !!!\""));
}

// ------------------------------------------------ inter-application messages

struct Encapsulated {
    // Held unsigned because the message codes, such as 0xFF000FFE, are negative when read as the
    // probe's signed status.
    uint32_t result;
    Bytes wrapped;
};

class AppMessageTest : public ServicesTest {
protected:
    Encapsulated encapsulate(kernel::App &app, const std::string &to, const Bytes &msg, uint32_t flags = 0,
                             uint32_t cap = 512) {
        // The name carries a length and the message does not: the message is whatever remains of
        // the request. The 1024-byte response has to hold the length word plus up to `cap` bytes
        // of output.
        Reply r = probe(app, kEncapsulate, u32le(flags) + u32le(cap) + u32le(static_cast<uint32_t>(to.size())) + text(to) + msg,
                        1024);
        return {static_cast<uint32_t>(r.status), sized(r.data)};
    }
    struct Decapsulated {
        uint32_t result;
        std::string sender;  // the whole 32-byte field
        Bytes message;
    };
    Decapsulated decapsulate(kernel::App &app, const Bytes &wrapped, uint32_t flags = 0, uint32_t cap = 512) {
        Reply r = probe(app, kDecapsulate, u32le(flags) + u32le(cap) + wrapped, 1024);
        // The response data starts with the fixed 32-byte sender field, and the length-prefixed
        // message follows at offset 32. The sender keeps its zero padding so that tests can check
        // the whole field.
        return {static_cast<uint32_t>(r.status), std::string(r.data.begin(), r.data.begin() + 32), sized(r.data, 32)};
    }
};

TEST_F(AppMessageTest, AMessageIsWrappedForItsDestinationOnly) {
    boot();
    kernel::App &app = load_services();
    const Bytes key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Encapsulated e = encapsulate(app, "gatekeeper", key);
    ASSERT_EQ(e.result, 0u);
    // The total is 87 bytes: 14 for "probe_services", 10 for "gatekeeper", 32 for the key and 31
    // of overhead. A longer name on either side makes the output longer.
    EXPECT_EQ(e.wrapped.size(), 2u + 14 + 1 + 10 + 12 + 32 + 16) << "the output length is the wrapped size";
    EXPECT_EQ(std::search(e.wrapped.begin(), e.wrapped.end(), key.begin(), key.end()), e.wrapped.end())
        << "the key does not travel in the clear";

    // Unwrapping on the host with the platform's secret checks the wrapped form without relying on
    // the runtime's decapsulation.
    auto m = services::unwrap_app_message(*platform().secret, "gatekeeper", e.wrapped);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sender, "probe_services");
    EXPECT_EQ(m->message, key);
    EXPECT_FALSE(services::unwrap_app_message(*platform().secret, "fingerprint", e.wrapped));
    Bytes altered = e.wrapped;
    // One flipped bit, at index 67 of 87, must make the whole message fail instead of yielding
    // altered contents.
    altered[altered.size() - 20] ^= 1;
    EXPECT_FALSE(services::unwrap_app_message(*platform().secret, "gatekeeper", altered));

    // Another device's secret opens nothing.
    services::DeviceSecret other(state_dir / "other-device");
    EXPECT_FALSE(services::unwrap_app_message(other, "gatekeeper", e.wrapped));
}

TEST_F(AppMessageTest, DecapsulationHandsOutTheSenderAndTheMessage) {
    boot();
    kernel::App &app = load_services();
    // Wrapping on the host lets the test choose a sender other than the probe itself, which the
    // probe's own encapsulate command could not do.
    auto wrapped = services::wrap_app_message(*k, *platform().secret, "tessera", "probe_services", text("hello"));
    ASSERT_TRUE(wrapped);
    Decapsulated d = decapsulate(app, *wrapped);
    ASSERT_EQ(d.result, 0u);
    EXPECT_EQ(d.sender, std::string("tessera") + std::string(25, '\0'));
    EXPECT_EQ(d.message, text("hello"));

    auto elsewhere = services::wrap_app_message(*k, *platform().secret, "tessera", "kest", text("hello"));
    EXPECT_EQ(decapsulate(app, *elsewhere).result, 0xFF000FEEu) << "rejected (27)";
    EXPECT_EQ(decapsulate(app, text("garbage")).result, 0xFF000FEFu) << "malformed (26)";
    // The same wrapped message was accepted above with room for 512 bytes, so the 3-byte limit
    // against a 5-byte message is the only cause.
    EXPECT_EQ(decapsulate(app, *wrapped, 0, 3).result, 0xFF000FF0u) << "output too small (25)";
}

TEST_F(AppMessageTest, ArgumentsAreCheckedInOrderBeforeTheService) {
    boot();
    // With the service gone, a call that passes every argument check ends in 0xFF000FFF. That
    // makes the last row the proof that the checks come first.
    k->remove_service(VESK_CLASS_IAPPMESSAGE);
    kernel::App &app = load_services();
    // Each row drops the flag that decided the row before, which exposes the order of the checks:
    // with all three set, flag 1 wins, then flag 2, then flag 4. The two directions differ only in
    // the code for flag 1.
    struct Case {
        uint32_t flags;
        uint32_t encapsulate, decapsulate;
    } cases[] = {
        {1 | 2 | 4, 0xFF000FFCu, 0xFF000FF3u}, {2 | 4, 0xFF000FFEu, 0xFF000FFEu},
        {4, 0xFF000FFDu, 0xFF000FFDu}, {0, 0xFF000FFFu, 0xFF000FFFu},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encapsulate(app, "gatekeeper", text("m"), c.flags).result, c.encapsulate) << c.flags;
        EXPECT_EQ(decapsulate(app, text("w"), c.flags).result, c.decapsulate) << c.flags;
    }
}

TEST_F(AppMessageTest, ServiceFailuresMapOntoTheMessageCodes) {
    boot();
    kernel::App &app = load_services();
    // Service codes 11, 20 and 32 map to 0xFF001009 minus the code: 0xFF001009 - 20 = 0xFF000FF5.
    // The rule would give 0xFF000FE8 for 33, but that code, like 10, 1 and -5, gets the general
    // failure 0xFF000FFF.
    struct Case {
        int32_t service;
        uint32_t want;
    } cases[] = {{11, 0xFF000FFEu}, {20, 0xFF000FF5u}, {32, 0xFF000FE9u}, {33, 0xFF000FFFu},
                 {10, 0xFF000FFFu}, {1, 0xFF000FFFu},  {-5, 0xFF000FFFu}};
    for (const Case &c : cases) {
        k->faults.fail_nth("service:21", 1, c.service);
        EXPECT_EQ(encapsulate(app, "gatekeeper", text("m")).result, c.want) << c.service;
        // A fault strikes one call only, so it is armed again for the other direction. It also
        // replaces the service's own verdict on "w", which is no valid wrapped message.
        k->faults.fail_nth("service:21", 1, c.service);
        EXPECT_EQ(decapsulate(app, text("w")).result, c.want) << c.service;
    }
    // Even this one-byte message wraps to 56 bytes (87 - 32 + 1), far above the 8 offered.
    EXPECT_EQ(encapsulate(app, "gatekeeper", text("m"), 0, 8).result, 0xFF000FF0u) << "output too small (25)";
    // 33 characters is one more than the 32-byte field in which decapsulation returns a name.
    EXPECT_EQ(encapsulate(app, std::string(33, 'n'), text("m")).result, 0xFF000FF2u) << "bad name (23)";
}

// ------------------------------------------------------ listener requests

TEST_F(ServicesTest, RequestServiceReachesTheListener) {
    boot();
    Bytes seen;
    k->register_listener(0x4242, [&seen](kernel::App &, const Bytes &req, uint8_t *rsp, size_t &len) {
        // The request is stored before the size check, so it is recorded even when the listener
        // then fails. The lambda captures `seen` by reference, so `seen` must outlive every
        // request made here.
        seen = req;
        // `len` arrives as the room in the response and leaves as the number of bytes written. The
        // later request offering 2 bytes fails at this line.
        if (len < 3) return 1;
        std::memcpy(rsp, "ok!", 3);
        len = 3;
        return 0;
    });
    kernel::App &app = load_services();
    Reply r = probe(app, kRequest, u32le(0x4242) + u32le(16) + text("ping"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(seen, text("ping"));
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 3), text("ok!"));
    EXPECT_EQ(probe(app, kRequest, u32le(0x4242) + u32le(2) + text("ping")).status, 1) << "a listener failure";
    EXPECT_EQ(probe(app, kRequest, u32le(0x4343) + u32le(2)).status, 1) << "no such listener";
    k->faults.fail_nth("service:48", 1, 2);
    EXPECT_EQ(probe(app, kRequest, u32le(0x4242) + u32le(16) + text("ping")).status, 1) << "a failed invocation";
}

TEST_F(ServicesTest, RequestServiceWithoutItsClassInvokesNothing) {
    boot();
    // The listener is present so that its absence cannot explain the failure. The two zero counts
    // then show that the request stopped at the failed open.
    k->register_listener(0x4242, [](kernel::App &, const Bytes &, uint8_t *, size_t &) { return 0; });
    kernel::App &app = load_services();
    k->faults.fail_nth("open:48", 1, 1);
    EXPECT_EQ(probe(app, kRequest, u32le(0x4242) + u32le(4) + text("ping")).status, 1);
    EXPECT_EQ(k->faults.calls("service:48"), 0u);
    EXPECT_EQ(k->faults.calls("listener:0x4242"), 0u);
}

// ---------------------------------------------------------- random bytes

TEST_F(ServicesTest, RandomBytesScriptedSeededShortAndFailed) {
    boot();
    kernel::App &app = load_services();
    // Five bytes are scripted and four are asked for; the one left over is used below.
    platform().random->script({1, 2, 3, 4, 5});
    Reply r = probe(app, kRandom, u32le(4));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 4), (Bytes{1, 2, 3, 4}));

    // Seeding does not discard what is left of the script. The first draw is therefore 5 followed
    // by 31 bytes of the seeded stream, and the second is 32 bytes of that stream, which is why
    // the comparison is shifted by one.
    platform().random->seed(77);
    Bytes first = probe(app, kRandom, u32le(32)).data;
    platform().random->seed(77);
    Bytes again = probe(app, kRandom, u32le(32)).data;
    EXPECT_EQ(first[0], 5) << "the rest of the script comes first, once";
    EXPECT_EQ(Bytes(first.begin() + 1, first.begin() + 32), Bytes(again.begin(), again.begin() + 31))
        << "the same seed, the same stream";
    platform().random->unseed();
    EXPECT_NE(probe(app, kRandom, u32le(32)).data, again);

    k->faults.short_nth("service:17", 1, 5);
    EXPECT_EQ(probe(app, kRandom, u32le(16)).status, 5) << "a short delivery is counted";
    k->faults.fail_nth("service:17", 1, 1);
    EXPECT_EQ(probe(app, kRandom, u32le(16)).status, 0) << "a failed invocation delivers nothing";
}

TEST_F(ServicesTest, RandomBytesNeverCountMoreThanAskedFor) {
    boot();
    auto rng = record(VESK_CLASS_IRANDOM);
    rng->reply = unhex("8f3a61c2d97e05b4");  // the library's binding draws from it too
    kernel::App &app = load_services();
    ASSERT_EQ(app.state(), kernel::AppState::Ready);
    // Set only after loading, so the library's own draw got an honest size. The recorder copies at
    // most the 8 bytes offered and inflates just the reported size, so the wrapper has to bring 64
    // down to 8.
    rng->reply_size = 64;
    EXPECT_EQ(probe(app, kRandom, u32le(8)).status, 8);
    ASSERT_FALSE(rng->seen.empty());
    EXPECT_EQ(rng->seen.back().counts, 0x10u);
    EXPECT_EQ(rng->seen.back().out_sizes, (std::vector<size_t>{8}));
}

// --------------------------------------------- ICrypto on the stand-in side

class DeviceKeyTest : public ServicesTest {
protected:
    Bytes derive(uint32_t op, const std::vector<Bytes> &ins, size_t n, int32_t *result = nullptr) {
        // Uses the most recently loaded application, or loads one if there is none, as after a
        // boot. Repeated derivations in a test thus share one caller.
        kernel::App &app = k->apps().empty() ? load_services() : *k->apps().back();
        kernel::KObjectPtr crypto = k->open_service(app, VESK_CLASS_ICRYPTO);
        std::vector<Bytes> outs{Bytes(n)};
        int32_t r = call_service(crypto, op, ins, outs);
        if (result) *result = r;
        // Checked on refused calls too: a failing service must leave the offered size alone. On
        // failure the helper returns no bytes, so tests that expect success compare against a real
        // length or value.
        EXPECT_EQ(reported.at(0), n) << "the output keeps the asked size";
        return r == 0 ? outs[0] : Bytes{};
    }
};

TEST_F(DeviceKeyTest, DerivationsAreDeterministicPerDeviceAndBoundToTheirLength) {
    boot();
    const Bytes input = text("key-management device-bound input");
    const Bytes k32 = derive(2, {input}, 32);
    const Bytes k8 = derive(2, {input}, 8);
    ASSERT_EQ(k32.size(), 32u);
    EXPECT_EQ(derive(2, {input}, 32), k32);
    EXPECT_NE(k8, Bytes(k32.begin(), k32.begin() + 8)) << "an 8-byte output is no prefix of the 32-byte one";
    EXPECT_NE(derive(2, {text("other input")}, 32), k32);

    const Bytes lib = derive(1, {Bytes{}, text("label"), text("context")}, 32);
    EXPECT_NE(lib, k32) << "the operation is bound";
    // "label" + "context" and "labelc" + "ontext" join to the same bytes, so without length
    // prefixes both calls would derive the same key.
    EXPECT_NE(derive(1, {Bytes{}, text("labelc"), text("ontext")}, 32), lib) << "fields are length-prefixed";
    EXPECT_NE(derive(1, {text("k"), text("label"), text("context")}, 32), lib) << "the caller's key is bound";

    boot();
    EXPECT_EQ(derive(2, {input}, 32), k32) << "the same device after a reboot";
    EXPECT_EQ(derive(1, {Bytes{}, text("label"), text("context")}, 32), lib);

    struct stat st {};
    ASSERT_EQ(stat((state_dir / "device" / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Deleting the directory makes the next boot create a new secret. The plain reboot above kept
    // the file and therefore the keys.
    std::filesystem::remove_all(state_dir / "device");
    boot();
    EXPECT_NE(derive(2, {input}, 32), k32) << "another device secret";
}

TEST_F(DeviceKeyTest, MalformedDerivationsAreRefused) {
    boot();
    int32_t r = 0;
    derive(2, {text("x")}, 0, &r);
    EXPECT_EQ(r, VESK_INVOKE_ERROR_INVALID) << "an empty output";
    // HKDF yields at most 255 hash blocks; with a 32-byte hash that is 255 * 32 = 8160, so 8161 is
    // the first length refused.
    derive(2, {text("x")}, 8161, &r);
    EXPECT_EQ(r, VESK_INVOKE_ERROR_INVALID) << "above the HKDF limit";
    derive(0, {u32le(3), text("a"), text("b")}, 16, &r);
    EXPECT_EQ(r, VESK_INVOKE_ERROR_INVALID) << "mode 3";
    // The same call with mode 1 succeeds, so the mode word alone caused the refusal before it.
    EXPECT_EQ(derive(0, {u32le(1), text("a"), text("b")}, 16).size(), 16u);
    k->faults.fail_nth("service:11", 1, 2);
    derive(2, {text("x")}, 16, &r);
    EXPECT_EQ(r, 2);
}

// ---------------------------------------------------------- fuse rows

class FuseRowTest : public ServicesTest {
protected:
    struct Read {
        // The result of the invocation itself. A bad row or type is reported in the `status` word
        // of the output instead, so a test has to look at the right one of the two.
        int32_t result;
        uint32_t w0, w1, status;
    };
    Read read(uint32_t row, uint32_t type = 0) {
        std::vector<Bytes> outs{Bytes(12)};
        int32_t r = call_service(fuses(), 0, {u32le(row) + u32le(type)}, outs);
        return {r, get32(outs[0], 0), get32(outs[0], 4), get32(outs[0], 8)};
    }
    std::pair<int32_t, uint32_t> write(uint32_t row, uint32_t w0, uint32_t w1) {
        std::vector<Bytes> outs{Bytes(4)};
        int32_t r = call_service(fuses(), 1, {u32le(row) + u32le(w0) + u32le(w1)}, outs);
        return {r, get32(outs[0], 0)};
    }
    kernel::KObjectPtr fuses() {
        // The application is loaded on first use and kept for later calls. A test that boots again
        // must first set `app_` to null, or this line would look at an application of the earlier
        // boot.
        if (!app_ || app_->unloaded()) app_ = &load_services();
        return k->open_service(*app_, VESK_CLASS_IFUSEROW);
    }
    kernel::App *app_ = nullptr;
};

TEST_F(FuseRowTest, RowsOnlyGainBitsAndSurviveAReboot) {
    boot();
    Read r = read(0xa03b0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.w0 | r.w1 | r.status, 0u) << "a fresh row reads 0";
    EXPECT_EQ(write(0xa03b0, 0x00010001, 0).second, 0u);
    // This write leaves out the bits set before it. Since rows accumulate, 0x00010001 | 0x00020000
    // gives 0x00030001; an overwrite would leave 0x00020000.
    EXPECT_EQ(write(0xa03b0, 0x00020000, 0x80000000).second, 0u);
    EXPECT_EQ(write(0xa03b0, 0, 0).second, 0u) << "writing no bits clears none";
    r = read(0xa03b0);
    EXPECT_EQ(r.w0, 0x00030001u);
    EXPECT_EQ(r.w1, 0x80000000u);

    app_ = nullptr;
    boot();
    r = read(0xa03b0);
    EXPECT_EQ(r.w0, 0x00030001u) << "persistent";
    EXPECT_EQ(r.w1, 0x80000000u);
    EXPECT_EQ(read(0xa03b8).w0, 0u);
}

TEST_F(FuseRowTest, BadRowsTypesAndShapes) {
    boot();
    // Rows are 8 bytes apart, and 0xa03b4 lies 4 bytes into one. The refusal arrives in the status
    // word, whereas the wrongly sized buffer below fails the invocation.
    EXPECT_EQ(read(0xa03b4).status, 1u) << "unaligned";
    EXPECT_EQ(read(0xa03b0, 1).status, 2u) << "type 1";
    EXPECT_EQ(write(0xa03b1, 1, 1).second, 1u);
    std::vector<Bytes> outs{Bytes(8)};
    EXPECT_EQ(call_service(fuses(), 0, {u32le(0xa03b0) + u32le(0)}, outs), VESK_INVOKE_ERROR_INVALID)
        << "an 8-byte answer buffer";
    k->faults.fail_nth("service:28", 1, 5);
    EXPECT_EQ(read(0xa03b0).result, 5);
}

// ------------------------------------------------------------- GPIO pins

TEST_F(ServicesTest, APinIsAcquiredConfiguredDrivenAndReleased) {
    boot();
    kernel::App &app = load_services();
    kernel::KObjectPtr gpmx = k->open_service(app, VESK_CLASS_IGPMX);
    std::vector<Bytes> id_out{Bytes(4)};
    // Operation 0 turns the pin's name into the id that the later operations take, so it has to
    // come first.
    ASSERT_EQ(call_service(gpmx, 0, {text("trusted_kernel_status")}, id_out), 0);
    const uint32_t id = get32(id_out[0], 0);
    std::vector<Bytes> none;
    EXPECT_EQ(call_service(gpmx, 2, {u32le(id) + u32le(1) + u32le(0) + u32le(2)}, none), 0);
    EXPECT_EQ(call_service(gpmx, 5, {u32le(id) + u32le(0)}, none), 0);
    EXPECT_EQ(call_service(gpmx, 3, {u32le(id) + u32le(1)}, none), 0);
    std::vector<Bytes> level{Bytes(4)};
    EXPECT_EQ(call_service(gpmx, 4, {u32le(id)}, level), 0);
    EXPECT_EQ(get32(level[0], 0), 1u);
    // The refused configuration must not change the pin: its direction is still 1 when the state
    // is checked at the end.
    EXPECT_EQ(call_service(gpmx, 2, {u32le(id) + u32le(2) + u32le(0) + u32le(2)}, none), VESK_INVOKE_ERROR)
        << "direction 2";
    EXPECT_EQ(call_service(gpmx, 1, {u32le(id)}, none), 0);
    EXPECT_EQ(call_service(gpmx, 3, {u32le(id) + u32le(0)}, none), VESK_INVOKE_ERROR) << "released";

    // The settings and the output history outlast the release. The history holds only the 1, so
    // the write of 0 refused after the release never reached the pin.
    services::GpioPins::Pin pin = platform().pins->pin("trusted_kernel_status");
    EXPECT_FALSE(pin.acquired);
    EXPECT_EQ(pin.direction, 1u);
    EXPECT_EQ(pin.drive, 2u);
    EXPECT_EQ(pin.mode_code, 0u);
    EXPECT_EQ(pin.outputs, (std::vector<uint32_t>{1}));
    EXPECT_EQ(call_service(gpmx, 0, {text("no_such_pin")}, id_out), VESK_INVOKE_ERROR);
}

}  // namespace
}  // namespace vesk::test
