// The SOTER service object: soter_peer takes the ATTK image through the
// kernel's application-to-application road, OpenSSL checks the private key
// it got; buffer sizes, normal-world buffers, callers the property does not
// list and the object's other operations.
#include "soter_fixture.h"

#include "services/device/app_service.h"

namespace vesk::test::soter {
namespace {

// Most tests here go through soter_peer with peer_fetch(); open_as() instead hands the test the
// service object itself, so that it can send calls the peer would not make.
class SoterServiceTest : public SoterTest {
protected:
    // OPEN on tessera's application object as the kernel runs it for an
    // application of this name.
    kernel::KObjectPtr open_as(const std::string &caller, uint32_t service_id, int32_t *result) {
        // The counts are input buffers, output buffers, input objects and output objects: the
        // service id goes in with the caller's identity, and the service object comes out.
        kernel::KCall c = kernel::make_call(VESK_APP_OP_OPEN, VESK_COUNTS(1, 0, 1, 1));
        // The call borrows the parameter's address, which holds because invoke() finishes before
        // this function returns.
        c.in_buf(0).ptr = &service_id;
        c.in_buf(0).size = sizeof service_id;
        c.in_obj(0).obj = std::make_shared<services::CallerIdentity>(caller);
        *result = tessera().app_object()->invoke(c);
        return c.out_obj(0).obj;
    }
};

TEST_F(SoterServiceTest, ThePeerGetsTheHeaderAndTheDecryptedAttk) {
    store_attk(1);
    const Fetch f = peer_fetch(kImageSize);
    ASSERT_EQ(f.opened, 0);
    ASSERT_EQ(f.invoked, 0);
    EXPECT_EQ(f.size, static_cast<uint32_t>(kImageSize));
    // The image is the 512-byte header sector exactly as stored, followed by the decrypted record,
    // 2560 bytes together.
    EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 512), medium_sector(kSoterPartition, 0));
    const Bytes record(f.data.begin() + 512, f.data.end());
    EXPECT_EQ(get32(record, 0), kSoterMagic);
    EXPECT_EQ(get32(record, 8), 16u);
    // The word at 12 is the material's length and the material starts at 16; the zero fill behind
    // it must be cut off before the key is parsed.
    const Bytes material(record.begin() + 16, record.begin() + 16 + get32(record, 12));
    Pkey peer_view = rsa_key_of(material, true);
    ASSERT_TRUE(peer_view);
    Ctx check(EVP_PKEY_CTX_new(peer_view.get(), nullptr), EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
    int32_t st = 1;
    Pkey exported = rsa_key_of(export_attk(&st), false);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(EVP_PKEY_eq(peer_view.get(), exported.get()), 1) << "n and e as exported";
    EXPECT_EQ(EVP_PKEY_eq(peer_view.get(), attk()), 1);
    bool traced = false;
    for (const auto &l : tessera_logs())
        traced = traced || l.find("data_lenin=2560, data_lenout=2560\"") != std::string::npos;
    EXPECT_TRUE(traced);
}

TEST_F(SoterServiceTest, TheImageNeedsRoomAndSecureMemory) {
    open_storage();
    // This has to run before store_attk(): the object opens without an ATTK and only the fetch
    // fails.
    Fetch none = peer_fetch(kImageSize);
    EXPECT_EQ(none.invoked, 1) << "no ATTK yet";
    store_attk(1);
    // A refused call leaves the size as it was passed, while a larger buffer comes back with the
    // size cut to the image's 2560 bytes. The normal-world row uses the exact size, so only the
    // kind of memory can refuse it.
    const struct {
        const char *name;
        uint32_t size, where;
        int32_t invoked;
        uint32_t size_after;
    } cases[] = {
        {"one byte short", kImageSize - 1, 0, 1, kImageSize - 1},
        {"exact", kImageSize, 0, 0, kImageSize},
        {"larger", 4096, 0, 0, kImageSize},
        {"normal-world memory", kImageSize, 1, 1, kImageSize},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Fetch f = peer_fetch(c.size, c.where);
        EXPECT_EQ(f.opened, 0);
        EXPECT_EQ(f.invoked, c.invoked);
        EXPECT_EQ(f.size, c.size_after);
        if (c.invoked != 0) {
            EXPECT_EQ(f.data, Bytes(c.size, 0)) << "nothing copied";
        }
    }
}

// Only an application soter_attk_clients lists gets the object; the
// normal world, which names no application, never does.
TEST_F(SoterServiceTest, OnlyListedApplicationsGetTheService) {
    store_attk(1);
    // Entries match as whole names once the spaces around them are dropped: "soter_pee" and
    // "soter_peer2" would pass a prefix comparison in one direction or the other.
    const struct {
        const char *clients;
        int32_t opened;
    } cases[] = {
        {"soter_peer", 0},         {"other, soter_peer ,x", 0}, {"other,someone", 1},
        {"soter_pee", 1},          {"soter_peer2", 1},          {"", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clients);
        k->set_property("soter_attk_clients", std::string(c.clients));
        const Fetch f = peer_fetch(kImageSize);
        EXPECT_EQ(f.opened, c.opened);
        if (c.opened != 0) {
            EXPECT_EQ(f.data, Bytes(kImageSize, 0));
            EXPECT_TRUE(logged("SOTER service: soter_peer is not in soter_attk_clients"));
        }
    }
    k->remove_property("soter_attk_clients");
    EXPECT_EQ(peer_fetch(kImageSize).opened, 1) << "unset: nobody";

    // The list names soter_peer again, so the two refusals that follow come from the nameless
    // caller and from the other service id, not from the property.
    k->set_property("soter_attk_clients", std::string("soter_peer"));
    int32_t r = 0;
    EXPECT_EQ(nw->open(tessera(), 0xff00, &r), nullptr);
    EXPECT_EQ(r, 1) << "the normal world";
    EXPECT_TRUE(logged("SOTER service: the caller names no trusted application"));
    EXPECT_EQ(peer_fetch(kImageSize, 0, 0xfeff).opened, 1) << "another service id";
}

TEST_F(SoterServiceTest, TheObjectAnswersItsOneOperationOnly) {
    store_attk(1);
    int32_t r = 1;
    kernel::KObjectPtr svc = open_as("soter_peer", 0xff00, &r);
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(svc);
    // Both are answered with 0 and leave the object usable: the fetch at the end of the test goes
    // through the same svc.
    kernel::KCall retain = kernel::make_call(VESK_OP_RETAIN, 0);
    EXPECT_EQ(svc->invoke(retain), 0);
    kernel::KCall release = kernel::make_call(VESK_OP_RELEASE, 0);
    EXPECT_EQ(svc->invoke(release), 0);
    Bytes image(kImageSize);
    // Each shape differs in one respect from the valid call, operation 0 with one output buffer:
    // another operation, an input in place of the output, and one output too many.
    for (const auto &[op, counts] : {std::pair<uint32_t, uint32_t>{1, VESK_COUNTS(0, 1, 0, 0)},
                                     {0, VESK_COUNTS(1, 0, 0, 0)},
                                     {0, VESK_COUNTS(0, 2, 0, 0)}}) {
        kernel::KCall c = kernel::make_call(op, counts);
        // Every argument gets a buffer of the full image size, so the answer 2 is due to the shape
        // of the call and not to lack of room.
        for (auto &a : c.args) {
            a.ptr = image.data();
            a.size = image.size();
        }
        EXPECT_EQ(svc->invoke(c), 2) << op << " " << counts;
    }
    // Checked before the valid fetch fills the same buffer; afterwards it would show nothing about
    // the refused calls.
    EXPECT_EQ(image, Bytes(kImageSize, 0));
    kernel::KCall fetch = kernel::make_call(0, VESK_COUNTS(0, 1, 0, 0));
    fetch.out_buf(0).ptr = image.data();
    fetch.out_buf(0).size = image.size();
    EXPECT_EQ(svc->invoke(fetch), 0);
    EXPECT_EQ(get32(image, 512), kSoterMagic);
}

}  // namespace
}  // namespace vesk::test::soter
