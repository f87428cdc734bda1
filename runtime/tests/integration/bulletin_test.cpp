// The biometric bulletin-board client against the stand-in's board and its
// biometric listener: the message a post leaves, the parse of received
// messages (good, damaged, foreign), the two kernel calls and the event
// road to listener 0x9000.
#include "services/listeners/biometric_listener.h"
#include "services_fixture.h"

namespace vesk::test {
namespace {

Bytes item(uint8_t type, const Bytes &value) {
    Bytes b(3 + value.size());
    b[0] = type;
    b[1] = static_cast<uint8_t>(value.size());
    b[2] = static_cast<uint8_t>(value.size() >> 8);
    std::copy(value.begin(), value.end(), b.begin() + 3);
    return b;
}

struct Fields {
    uint8_t result = 1;
    uint64_t first = 0x1122334455667788ull, second = 7, stamp = 0x123456789ull, operation = 0xaabbccdd00112233ull;
};

// An authentication result in the writer's item order.
Bytes message(const Fields &f = {}, uint8_t lib_version = 2) {
    return Bytes{2} + item(6, {lib_version}) + item(7, {1}) + item(4, {f.result}) + item(1, u64le(f.first)) +
           item(2, u64le(f.second)) + item(5, u64le(f.stamp)) + item(8, u64le(f.operation));
}

class BulletinTest : public ServicesTest {
protected:
    int32_t post(kernel::App &app, uint32_t kind, const Fields &f, uint32_t extra_mode = 0, uint32_t declared = 0,
                 const Bytes &extra = {}) {
        return probe(app, kBioSet,
                     u32le(kind) + u32le(f.result) + u64le(f.first) + u64le(f.second) + u64le(f.operation) +
                         u32le(extra_mode) + u32le(declared) + extra)
            .status;
    }
    struct Got {
        int32_t status;
        Fields fields;
        uint32_t extra_len;
        Bytes extra;
        std::string name;
    };
    Got get(kernel::App &app, uint32_t kind = 0, uint32_t flags = 0, uint32_t extra_cap = 64, uint32_t name_cap = 33) {
        Reply r = probe(app, kBioGet, u32le(kind) + u32le(flags) + u32le(extra_cap) + u32le(name_cap),
                        4 + 40 + extra_cap + name_cap);
        Got g{r.status, {}, get32(r.data, 36), {}, {}};
        g.fields.result = r.data[0];
        g.fields.first = get64(r.data, 4);
        g.fields.second = get64(r.data, 12);
        g.fields.operation = get64(r.data, 20);
        g.fields.stamp = get64(r.data, 28);
        g.extra.assign(r.data.begin() + 40, r.data.begin() + 40 + std::min(g.extra_len, extra_cap));
        const char *name = reinterpret_cast<const char *>(r.data.data() + 40 + extra_cap);
        g.name.assign(name, strnlen(name, name_cap));
        return g;
    }
    void put_note(const Bytes &bytes, const std::string &category = "finger", const std::string &poster = "fpta") {
        platform().bulletin->post(category, bytes, poster, 0);
    }
};

TEST_F(BulletinTest, APostedResultIsThe57ByteMessage) {
    boot();
    kernel::App &app = load_services();
    Fields f;
    k->set_clock(f.stamp);
    k->clear_logs();
    ASSERT_EQ(post(app, 0, f), 0);
    auto note = platform().bulletin->latest("finger");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->data.size(), 57u);
    EXPECT_EQ(note->data, message(f));
    EXPECT_EQ(note->poster, "probe_services");
    EXPECT_TRUE(logged("\"[biometric] Set authentication result succeeded\""));

    // With extra data: 3 + its length more, as the last item.
    ASSERT_EQ(post(app, 1, f, 1, 5, text("extra")), 0);
    note = platform().bulletin->latest("iris");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->data, message(f) + item(3, text("extra")));
}

TEST_F(BulletinTest, APostedResultReadsBack) {
    boot();
    kernel::App &app = load_services();
    Fields f;
    f.result = 0;
    k->set_clock(f.stamp);
    ASSERT_EQ(post(app, 0, f, 1, 4, text("data")), 0);
    k->clear_logs();
    Got g = get(app);
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.fields.result, 0);
    EXPECT_EQ(g.fields.first, f.first);
    EXPECT_EQ(g.fields.second, f.second);
    EXPECT_EQ(g.fields.operation, f.operation);
    EXPECT_EQ(g.fields.stamp, f.stamp);
    EXPECT_EQ(g.extra_len, 4u);
    EXPECT_EQ(g.extra, text("data"));
    EXPECT_EQ(g.name, "probe_services");
    EXPECT_TRUE(logged("\"[biometric] Get authentication result succeeded\""));
    EXPECT_EQ(get(app, 1).status, 1) << "nothing posted for iris";
}

TEST_F(BulletinTest, ReadingUsesTheFullCapacity) {
    boot();
    kernel::App &app = load_services();
    ASSERT_EQ(post(app, 0, Fields{}), 0);
    // A later, longer note: the read's capacity is 256, not the last post's 57.
    put_note(message() + item(3, Bytes(150, 0xee)));
    Got g = get(app, 0, 0, 200);
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.extra_len, 150u);
    EXPECT_EQ(g.name, "fpta");
}

TEST_F(BulletinTest, ReceivedMessagesParseOrFailWithTheirResult) {
    boot();
    kernel::App &app = load_services();
    Bytes no_item8 = Bytes{2} + item(6, {2}) + item(7, {1}) + item(4, {1}) + item(1, u64le(1)) + item(2, u64le(2)) +
                     item(5, u64le(3));
    Bytes short_first = Bytes{2} + item(6, {2}) + item(7, {1}) + item(4, {1}) + item(1, u64le(1)) +
                        item(2, u64le(2)) + item(5, u64le(3)) + item(8, u64le(4)) + item(1, Bytes(4, 1));
    const Bytes good = message();
    const Bytes items_only(good.begin() + 1, good.end());
    Bytes past_end = good;
    past_end[past_end.size() - 10] = 9;  // item 8's length now reaches past the end
    struct Case {
        const char *what;
        Bytes note;
        int32_t want;
        const char *log;
    } cases[] = {
        {"an unknown type 12 is skipped", message() + item(12, {1, 2, 3}), 0,
         "\"[biometric-serializer] Found unknown Type: 12\""},
        {"a type without destination is skipped", Bytes{2} + item(10, u32le(5)) + items_only,
         0, nullptr},
        {"a zero type byte ends the message", message() + Bytes{0, 0xff, 0xff, 0xff}, 0, nullptr},
        {"item 8 missing", no_item8, 3, "\"[biometric-serializer] Not all mandatory data elements could be read.\""},
        {"a mandatory item of the wrong size", short_first, 3,
         "\"[biometric-serializer] Not all mandatory data elements could be read.\""},
        {"library version 1", message({}, 1), 4, "\"[biometric] bio_get_auth_result failed. [bio-lib version mismatch]\""},
        {"serializer version 3", Bytes{3} + items_only, 3,
         "\"[biometric-serializer] Expected version: 2, actual version: 3\""},
        {"an item past the end", past_end, 3,
         "\"[biometric-serializer] TLV length points outsize of buffer boundaries [Type: 8, Length: 9]\""},
        {"three bytes left over", message() + Bytes{5, 1, 0}, 3, "\"[biometric-serializer] Reached the end of the buffer\""},
        {"extra data above the capacity", message() + item(3, Bytes(65, 1)), 3,
         "\"[biometric-serializer] Insufficient buffer for data item. [type: 3, available length: 64, required leng"},
    };
    for (const Case &c : cases) {
        put_note(c.note);
        k->clear_logs();
        Got g = get(app);
        EXPECT_EQ(g.status, c.want) << c.what;
        if (c.log) {
            bool found = false;
            for (const std::string &m : messages()) found |= m.rfind(c.log, 0) == 0;
            EXPECT_TRUE(found) << c.what << ": " << c.log;
        }
        if (c.want == 3 && c.log && std::string(c.log).find("Not all") == std::string::npos) {
            EXPECT_TRUE(logged("\"[biometric-serializer] buffer de-serialization failed.\"")) << c.what;
        }
        if (c.want == 3) {
            EXPECT_TRUE(logged("\"[biometric] bio_get_auth_result failed. [de-serialization error]\"")) << c.what;
        }
        if (c.want != 0) {
            EXPECT_EQ(g.fields.first, 0u) << c.what << ": the record is filled only on success";
        }
    }
}

TEST_F(BulletinTest, InvalidInputIsRefusedBeforeTheBoard) {
    boot();
    kernel::App &app = load_services();
    k->clear_logs();
    EXPECT_EQ(post(app, 2, Fields{}), 2);
    EXPECT_EQ(post(app, 0, Fields{}, 3), 2) << "a null record";
    EXPECT_EQ(get(app, 2).status, 2);
    EXPECT_EQ(get(app, 0, 1).status, 2) << "a null timestamp";
    EXPECT_EQ(get(app, 0, 8).status, 2) << "a null record";
    EXPECT_EQ(k->faults.calls("syscall:-114") + k->faults.calls("syscall:-115"), 0u);
    EXPECT_TRUE(logged("\"[biometric] bio_set_auth_result failed. [invalid input]\""));
    EXPECT_TRUE(logged("\"[biometric] bio_get_auth_result failed. [invalid input parameters]\""));
}

TEST_F(BulletinTest, PostingAndReadingFailures) {
    boot();
    kernel::App &app = load_services();
    k->faults.fail_nth("syscall:-114", 1, -5);
    k->clear_logs();
    EXPECT_EQ(post(app, 0, Fields{}), 3);
    EXPECT_TRUE(logged("\"[biometric] bio_set_auth_result failed. [note posting failed]\""));

    put_note(message(), "finger", "a_poster_with_a_long_name");
    EXPECT_EQ(get(app, 0, 0, 64, 25).status, 1) << "the poster's name does not fit 25 bytes";
    EXPECT_EQ(get(app, 0, 0, 64, 26).status, 0);
    k->faults.fail_nth("syscall:-115", 1, -2);
    k->clear_logs();
    EXPECT_EQ(get(app).status, 1);
    EXPECT_TRUE(logged("\"[biometric] bio_read_result failed. [no data could be read from the bulletin-board]\""));
    EXPECT_TRUE(logged("\"[biometric] bio_get_auth_result failed. [no result is available]\""));
    k->faults.short_nth("syscall:-115", 1, 40);
    EXPECT_EQ(get(app).status, 3) << "a cut note";
}

TEST_F(BulletinTest, AnOversizedExtraItemIsRefusedWithoutWrapping) {
    boot();
    kernel::App &app = load_services();
    k->clear_logs();
    // The descriptor claims almost 4 GB; only 8 bytes are really there.
    EXPECT_EQ(post(app, 0, Fields{}, 1, 0xfffffff0u, Bytes(8, 1)), 3);
    EXPECT_TRUE(logged("\"[biometric-serializer] Data item too big to get serialized [type: 3, Length: 4294967280]\""));
    EXPECT_TRUE(logged("\"[biometric] bio_set_auth_result failed. [serialization internal error]\""));
    EXPECT_EQ(platform().bulletin->posts(), 0u);
    // The largest extra item that fits: 256 - 57 - 3 bytes.
    EXPECT_EQ(post(app, 0, Fields{}, 1, 196, Bytes(196, 2)), 0);
    EXPECT_EQ(post(app, 0, Fields{}, 1, 197, Bytes(197, 2)), 3);
    EXPECT_EQ(post(app, 0, Fields{}, 2, 5, text("extra")), 0) << "a null extra address adds nothing";
    EXPECT_EQ(platform().bulletin->latest("finger")->data.size(), 57u);
}

TEST_F(BulletinTest, ThePostersNameIsAlwaysTerminated) {
    boot();
    const Bytes note = message();
    // A kernel that fills all 33 bytes of the name.
    k->register_syscall(VESK_SYS_BULLETIN_READ, [note](kernel::App &, const uintptr_t *a) -> uint64_t {
        std::memcpy(reinterpret_cast<void *>(a[0]), note.data(), note.size());
        const uint32_t n = static_cast<uint32_t>(note.size());
        std::memcpy(reinterpret_cast<void *>(a[1]), &n, 4);
        std::memset(reinterpret_cast<void *>(a[4]), 'A', a[5]);
        return 0;
    });
    kernel::App &app = load_services();
    Got g = get(app, 0, 0, 64, 64);
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.name, std::string(32, 'A'));
}

TEST_F(BulletinTest, TheKernelCallsCheckTheirArguments) {
    boot();
    kernel::App &app = load_services();
    Bytes finger = text("finger") + Bytes(3, 0);
    Bytes bad_category(9, 'x');  // no terminator
    struct Case {
        uint32_t flags, len;
        Bytes category;
        int32_t want;
        unsigned kernel_calls;
    } cases[] = {{1, 4, finger, -1, 0}, {2, 4, finger, -1, 0}, {0, 0, finger, -1, 0},
                 {0, 4, bad_category, -1, 1}, {0, 4, finger, 0, 1}};
    for (const Case &c : cases) {
        const unsigned before = k->faults.calls("syscall:-114");
        EXPECT_EQ(probe(app, kBulletinPost, u32le(c.flags) + u32le(c.len) + c.category + text("data")).status, c.want);
        EXPECT_EQ(k->faults.calls("syscall:-114") - before, c.kernel_calls);
    }
    Reply r = probe(app, kBulletinRead, u32le(16) + finger, 8 + 33 + 16);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get32(r.data, 0), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.data.data() + 4)), "probe_services");
    EXPECT_EQ(Bytes(r.data.begin() + 37, r.data.begin() + 41), text("data"));
    EXPECT_EQ(probe(app, kBulletinRead, u32le(3) + finger, 8 + 33 + 3).status, -3) << "does not fit";
    EXPECT_EQ(probe(app, kBulletinRead, u32le(16) + text("iris") + Bytes(5, 0), 8 + 33 + 16).status, -2);
    EXPECT_EQ(probe(app, kBulletinRead, u32le(0) + finger, 8 + 33).status, -1) << "no capacity: no kernel call";

    Reply cat = probe(app, kBioCategory, u32le(1));
    EXPECT_EQ(cat.status, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cat.data.data())), "iris");
    k->clear_logs();
    EXPECT_EQ(probe(app, kBioCategory, u32le(2)).status, 0);
    EXPECT_TRUE(logged("\"[biometric] bio_set_note_category failed. [failed to set note category]\""));
}

// ---------------------------------------------------------- listener events

TEST_F(BulletinTest, AnEventReachesTheListenerAndItsReplyIsMapped) {
    boot();
    kernel::App &app = load_services();
    k->clear_logs();
    EXPECT_EQ(probe(app, kBioWait, u32le(0) + u32le(42) + u32le(0) + text("enrol")).status, 0);
    auto events = platform().biometric->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 0u);
    EXPECT_EQ(events[0].value, 42u);
    EXPECT_EQ(events[0].text, "enrol");
    EXPECT_EQ(events[0].message,
              Bytes{2} + item(6, {2}) + item(7, {1}) + item(9, {0}) + item(10, u32le(42)) + item(11, text("enrol")));
    EXPECT_TRUE(logged("\"[biometric] Wait for NS event succeeded\""));

    struct Reply_ {
        uint32_t status, value;
        int32_t want;
    } replies[] = {{0, 0, 3}, {1, 0, 0}, {2, 0, 6}, {3, 0, 5}, {4, 0, 3}, {1, 9, 3}};
    for (const Reply_ &c : replies) {
        platform().biometric->set_reply(c.status, c.value);
        EXPECT_EQ(probe(app, kBioWait, u32le(0) + u32le(1) + u32le(0) + text("x")).status, c.want)
            << c.status << "/" << c.value;
    }
    EXPECT_TRUE(logged("\"[biometric-serializer] Unknown returned value received from the ZIS Listener [4]\""));
    EXPECT_TRUE(logged("\"[biometric] Wait for NS event failed\""));
}

TEST_F(BulletinTest, EventsThatCannotBeSent) {
    boot();
    kernel::App &app = load_services();
    const size_t before = platform().biometric->events().size();
    struct Case {
        uint32_t type, value, flags;
        std::string text;
        int32_t want;
        const char *log;
    } cases[] = {
        {0, 1, 1, "", 2, "\"[biometric] bio_wait_for_ns_event failed. [invalid input parameters]\""},
        {0, 0, 0, "x", 2, "\"[biometric] bio_wait_for_ns_event failed. [invalid input parameters]\""},
        {1, 1, 0, "x", 3, "\"[biometric] bio_serialize_ns_event_data failed. [invalid event type detected]\""},
        {0, 1, 0, "", 2, "\"[biometric-serializer] event serialization failed [invalid input]\""},
        {0, 1, 0, std::string(129, 't'), 2, "\"[biometric-serializer] event serialization failed [invalid input]\""},
    };
    for (const Case &c : cases) {
        k->clear_logs();
        EXPECT_EQ(probe(app, kBioWait, u32le(c.type) + u32le(c.value) + u32le(c.flags) + text(c.text), 300).status,
                  c.want)
            << c.log;
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
    EXPECT_EQ(platform().biometric->events().size(), before);
    EXPECT_EQ(probe(app, kBioWait, u32le(0) + u32le(1) + u32le(0) + text(std::string(128, 't'))).status, 0)
        << "128 characters fit";

    k->faults.fail_nth("listener:0x9000", 1, 1);
    k->clear_logs();
    EXPECT_EQ(probe(app, kBioWait, u32le(0) + u32le(1) + u32le(0) + text("x")).status, 3);
    EXPECT_TRUE(logged("\"[biometric] bio_wait_for_ns_event failed. [couldn't communicate with the ZIS Listener]\""));
}

}  // namespace
}  // namespace vesk::test
