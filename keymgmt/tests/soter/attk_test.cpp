// The ATTK and its partition: generation into up to four copies (read back
// and decrypted here with OpenSSL under the stand-in's derivation), the
// refusals that keep a partition usable, power cuts during the writes,
// damaged and crafted copies, the public-key export and the device id.
#include "soter_fixture.h"

#include "services/storage/rpmb_device.h"

namespace vesk::test::soter {
namespace {

class AttkTest : public SoterTest {
protected:
    // A partition with nothing in it, on a new boot.
    void fresh_partition() {
        std::filesystem::remove_all(partition_dir(kSoterPartition));
        restart(true);
        open_storage();
        ASSERT_TRUE(partition_exists(kSoterPartition));
    }

    // The record a copy decrypts to, checked against the header: the key
    // material it carries.
    Bytes material_of_copy(const std::vector<Bytes> &sectors, uint32_t i) {
        const auto record = open_copy(sectors, i);
        if (!record) {
            ADD_FAILURE() << "copy " << i << " does not decrypt";
            return {};
        }
        EXPECT_EQ(get32(*record, 0), kSoterMagic);
        EXPECT_EQ(get32(*record, 4), 0u);
        EXPECT_EQ(get32(*record, 8), 16u);
        EXPECT_EQ(get32(*record, 12) + 16, record->size());
        return Bytes(record->begin() + 16, record->end());
    }

    Bytes crafted_record(const Bytes &material, uint32_t offset, uint32_t length) {
        Bytes r = u32le(kSoterMagic);
        for (uint32_t v : {0u, offset, length}) {
            const Bytes w = u32le(v);
            r.insert(r.end(), w.begin(), w.end());
        }
        r.insert(r.end(), material.begin(), material.end());
        return r;
    }
};

TEST_F(AttkTest, EveryCommandAnswersDisabledWhileSoterIsOff) {
    k->set_property("enable_soter", 0u);
    reload();
    set_root_of_trust();
    int32_t st = 0;
    EXPECT_EQ(generate_attk(1), kSoterDisabled);
    EXPECT_EQ(verify_attk(), kSoterDisabled);
    export_attk(&st);
    EXPECT_EQ(st, kSoterDisabled);
    device_id(&st);
    EXPECT_EQ(st, kSoterDisabled);
}

// Copies 9 and 0x104 store four, 2 stores two: each copy decrypts here to
// the same record, whose key OpenSSL checks and whose n and e are what
// EXPORT_ATTK_PUBLIC answers; unused copies stay zero.
TEST_F(AttkTest, GenerationStoresTheCopiesAskedForEachDecryptingToTheSameKey) {
    const struct {
        uint32_t asked, stored;
    } cases[] = {{9, 4}, {0x104, 4}, {2, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        fresh_partition();
        ASSERT_EQ(generate_attk(c.asked), 0);
        const std::vector<Bytes> sectors = soter_sectors();
        const Bytes &h = sectors[0];
        EXPECT_EQ(get32(h, 0), kSoterMagic);
        EXPECT_EQ(get32(h, 12), 0xFF01u);
        EXPECT_EQ(get32(h, 16), c.stored);
        EXPECT_EQ(get64(h, 24), 0u) << "counter";
        const Bytes material = material_of_copy(sectors, 0);
        Pkey pkey = rsa_key_of(material, true);
        ASSERT_TRUE(pkey);
        Ctx check(EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
        EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
        EXPECT_EQ(EVP_PKEY_get_bits(pkey.get()), 2048);
        EXPECT_EQ(be_bytes(pkey.get(), OSSL_PKEY_PARAM_RSA_E), Bytes({1, 0, 1}));
        for (uint32_t i = 0; i < 4; ++i) {
            if (i < c.stored) {
                EXPECT_EQ(get32(h, 48 + 40 * i), 4 * i);
                EXPECT_EQ(material_of_copy(sectors, i), material) << i;
            } else {
                for (uint32_t s = 1 + 4 * i; s < 5 + 4 * i; ++s) EXPECT_EQ(sectors[s], Bytes(512, 0)) << s;
            }
        }
        restart(false);
        ASSERT_EQ(verify_attk(), 0);
        int32_t st = 1;
        const Bytes exported = export_attk(&st);
        ASSERT_EQ(st, 0);
        Pkey pub = rsa_key_of(exported, false);
        ASSERT_TRUE(pub);
        EXPECT_EQ(EVP_PKEY_eq(pub.get(), pkey.get()), 1);
    }
}

// No copies (the low byte 0) is refused before anything happens, so the
// partition can still take an ATTK; once one is there, another is refused
// and the partition stays as it was.
TEST_F(AttkTest, ZeroCopiesAndASecondGenerationLeaveThePartitionAsItWas) {
    open_storage();
    const std::vector<Bytes> empty = soter_sectors();
    for (uint32_t copies : {0u, 0x100u}) {
        EXPECT_EQ(generate_attk(copies), kInsufficientBuffer) << copies;
        EXPECT_EQ(soter_sectors(), empty) << copies;
    }
    EXPECT_EQ(send(Req(kCmdGenerateAttk), 7).status(), kInsufficientBuffer) << "request under 8 bytes";
    EXPECT_EQ(verify_attk(), kNotSet);
    EXPECT_TRUE(logged("SOTER: Header not validated"));

    store_attk(1);
    const std::vector<Bytes> stored = soter_sectors();
    EXPECT_EQ(generate_attk(2), kAttkInvalid);
    EXPECT_TRUE(logged("ATTK already provisioned"));
    EXPECT_EQ(soter_sectors(), stored);
}

// Storing derives the device id's serial, then the copies' key: when
// either derivation fails nothing reaches the partition, and the next
// attempt stores the ATTK.
TEST_F(AttkTest, AFailedDerivationWritesNothing) {
    for (unsigned nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        fresh_partition();
        const std::vector<Bytes> empty = soter_sectors();
        k->faults.fail_nth("service:11", nth, 1);
        Answer a = probe(blob_arg(Req(KM_HOOK_SOTER_STORE_ATTK).u32(1), attk_material()), 8);
        EXPECT_EQ(a.i32(), kNotSet);
        EXPECT_NE(a.i32(), 0);
        EXPECT_EQ(soter_sectors(), empty);
        if (nth == 1) {
            EXPECT_TRUE(logged_failure("query_device_id", -3)) << "the device id failed first";
        }
        EXPECT_EQ(verify_attk(), kNotSet);
        store_attk(1);
        EXPECT_EQ(verify_attk(), 0);
    }
}

TEST_F(AttkTest, AStoredHeaderWithoutCopiesIsInvalidForGood) {
    open_storage();
    Bytes h(512, 0);
    put32(h, 0, kSoterMagic);
    put32(h, 12, 0xFF01);
    poke_medium_sector(kSoterPartition, 0, h);
    restart(false);
    EXPECT_EQ(verify_attk(), kAttkInvalid);
    EXPECT_TRUE(logged("Magic matches but attk invalid"));
    EXPECT_EQ(generate_attk(1), kAttkInvalid);
}

TEST_F(AttkTest, WithoutReplayProtectedStorageThereIsNoAttk) {
    storage::set_rpmb_usable(*k, false);
    restart(false);
    open_storage();
    EXPECT_EQ(verify_attk(), kNoStorage);
    EXPECT_EQ(generate_attk(1), kNoStorage);
    EXPECT_TRUE(logged("RPMB not provisioned"));
}

// The power goes after each write of the storing step (four sectors of the
// copy, then the header); after the reboot there is either no ATTK, and
// one can be made, or the whole ATTK.
TEST_F(AttkTest, APowerCutDuringStoringLeavesNoAttkOrAWholeOne) {
    for (unsigned writes = 0; writes <= 5; ++writes) {
        SCOPED_TRACE(writes);
        std::filesystem::remove_all(partition_dir(kSoterPartition));
        restart(true);
        open_storage();
        k->faults.power_cut_after_all(writes);
        Answer a = probe(blob_arg(Req(KM_HOOK_SOTER_STORE_ATTK).u32(1), attk_material()), 8);
        a.i32();
        EXPECT_EQ(a.i32(), 0) << "a lost write looks like a good one";
        restart(true);
        const int32_t found = verify_attk();
        if (writes < 5) {
            EXPECT_EQ(found, kNotSet);
            store_attk(1);
            EXPECT_EQ(verify_attk(), 0);
        } else {
            EXPECT_EQ(found, 0);
        }
        int32_t st = 1;
        const Bytes first = export_attk(&st);
        ASSERT_EQ(st, 0);
        restart(true);
        EXPECT_EQ(export_attk(&st), first) << "stable across a reboot";
        Pkey pub = rsa_key_of(first, false);
        EXPECT_EQ(EVP_PKEY_eq(pub.get(), attk()), 1);
    }
}

// A damaged copy 0 leaves copy 1; with both damaged there is no ATTK.
TEST_F(AttkTest, ADamagedCopyFallsBackToTheNext) {
    store_attk(2);
    Bytes s = medium_sector(kSoterPartition, 2);
    s[100] ^= 1;
    poke_medium_sector(kSoterPartition, 2, s);
    restart(false);
    EXPECT_EQ(verify_attk(), 0);
    int32_t st = 1;
    Pkey pub = rsa_key_of(export_attk(&st), false);
    EXPECT_EQ(EVP_PKEY_eq(pub.get(), attk()), 1);

    Bytes t = medium_sector(kSoterPartition, 5);
    t[0] ^= 1;
    poke_medium_sector(kSoterPartition, 5, t);
    restart(false);
    EXPECT_EQ(verify_attk(), kAttkInvalid);
    EXPECT_TRUE(logged("Magic matches but attk invalid"));
    EXPECT_TRUE(logged_failure("get_validated_attk", kAttkInvalid));
}

// Headers and records that would have the loader read or trust what is not
// there: the copy fails (ASan watches the reads), a good copy after it
// still serves.
TEST_F(AttkTest, CraftedCopiesFailAndTheNextGoodOneServes) {
    const Bytes material = attk_material();
    const uint32_t len = static_cast<uint32_t>(material.size());
    Bytes n_past_end = material;
    put32(n_past_end, 0, len - 8);  // n's entry reaches past the material
    struct Case {
        const char *name;
        std::function<void()> craft;
    } cases[] = {
        {"encrypted length 2049",
         [this] {
             Bytes h = medium_sector(kSoterPartition, 0);
             put32(h, 52, 2049);
             poke_medium_sector(kSoterPartition, 0, h);
         }},
        {"encrypted length 15",
         [this] {
             Bytes h = medium_sector(kSoterPartition, 0);
             put32(h, 52, 15);
             poke_medium_sector(kSoterPartition, 0, h);
         }},
        {"sector offset 5",
         [this] {
             Bytes h = medium_sector(kSoterPartition, 0);
             put32(h, 48, 5);
             poke_medium_sector(kSoterPartition, 0, h);
         }},
        {"material offset 20", [&] { plant_copy(0, crafted_record(material, 20, len), 2); }},
        {"material longer than the copy",
         [&] { plant_copy(0, crafted_record(material, 16, len + 1), 2); }},
        {"an entry past the material", [&] { plant_copy(0, crafted_record(n_past_end, 16, len), 2); }},
        {"no record magic",
         [&] {
             Bytes r = crafted_record(material, 16, len);
             r[0] ^= 1;
             plant_copy(0, r, 2);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(partition_dir(kSoterPartition));
        restart(true);
        store_attk(2);
        c.craft();
        restart(false);
        EXPECT_EQ(verify_attk(), 0) << "copy 1 serves";
        // With the good copy gone as well nothing is left.
        Bytes s = medium_sector(kSoterPartition, 5);
        s[7] ^= 0x80;
        poke_medium_sector(kSoterPartition, 5, s);
        restart(false);
        EXPECT_EQ(verify_attk(), kAttkInvalid);
    }
    // More than four copies is no header of this partition.
    Bytes h = medium_sector(kSoterPartition, 0);
    put32(h, 16, 5);
    poke_medium_sector(kSoterPartition, 0, h);
    restart(false);
    EXPECT_EQ(verify_attk(), kInvalidArgument);
}

// What the tag does not cover (after the encrypted length) never reaches
// the image: the peer sees zeros there.
TEST_F(AttkTest, BytesAfterTheEncryptedLengthAreZeroInTheImage) {
    store_attk(1);
    const uint32_t len = get32(medium_sector(kSoterPartition, 0), 52);
    Bytes last = medium_sector(kSoterPartition, 4);
    std::fill(last.begin() + 300, last.end(), 0xA5);
    ASSERT_GT(len, 0u);
    ASSERT_LT(len, 3 * 512u + 300) << "the garbage lies past the encrypted bytes";
    poke_medium_sector(kSoterPartition, 4, last);
    restart(false);
    const Fetch f = peer_fetch(kImageSize);
    ASSERT_EQ(f.invoked, 0);
    EXPECT_EQ(Bytes(f.data.begin() + 512 + len, f.data.end()), Bytes(2048 - len, 0));
}

// The copies' key never stays on the heap; a store that fails leaves no
// plaintext of the ATTK behind either (the cache and the work buffers are
// wiped before they are freed).
TEST_F(AttkTest, NoSecretOutlivesItsUse) {
    const Bytes key = soter_kdf(32);
    const Bytes d = be_bytes(attk(), OSSL_PKEY_PARAM_RSA_D);
    const Bytes p = be_bytes(attk(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    store_attk(1);
    restart(false);
    ASSERT_EQ(verify_attk(), 0);
    expect_clean({key}, "storing and loading");

    std::filesystem::remove_all(partition_dir(kSoterPartition));
    restart(true);
    open_storage();
    k->faults.fail_nth("rpmb:write", 2, -5);
    Answer a = probe(blob_arg(Req(KM_HOOK_SOTER_STORE_ATTK).u32(1), attk_material()), 8);
    a.i32();
    EXPECT_NE(a.i32(), 0);
    EXPECT_EQ(a.heap_before(), a.heap_after()) << "the cache went";
    expect_clean({key, d, p}, "a failed store");
}

// The cache holds the decrypted ATTK until tessera ends; its shutdown
// releases it, so tessera leaves with an empty heap.
TEST_F(AttkTest, ShutdownReleasesTheCache) {
    store_attk(1);
    restart(false);
    ASSERT_EQ(verify_attk(), 0);
    kernel::App &app = tessera();
    k->unload(app);
    EXPECT_EQ(app.state(), kernel::AppState::Unloaded) << app.end_reason();
    EXPECT_TRUE(app.leaks().empty());
    reload();
}

TEST_F(AttkTest, PublicKeyExportNeedsAnAttkAndRoomForNAndE) {
    open_storage();
    int32_t st = 0;
    export_attk(&st);
    EXPECT_EQ(st, kNotSet);
    store_attk(1);
    const Bytes n = be_bytes(attk(), OSSL_PKEY_PARAM_RSA_N);
    const size_t exact = 12 + 64 + n.size() + 3;  // the exponent as the library wrote it: 3 bytes here
    const Bytes exported = export_attk(&st, exact);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(exported.size(), exact - 12);
    EXPECT_EQ(get32(exported, 0), 64u);
    EXPECT_EQ(Bytes(exported.begin() + 64, exported.begin() + 64 + n.size()), n);
    EXPECT_EQ(Bytes(exported.begin() + 16, exported.begin() + 64), Bytes(48, 0)) << "the unused entries";
    export_attk(&st, exact - 1);
    EXPECT_EQ(st, kInsufficientBuffer);
    EXPECT_TRUE(logged("rsplen: " + std::to_string(exact - 1)));
}

// Provider 0, the platform's device value byte-reversed, and the serial
// from derivation type 7 read as a big-endian number; no ATTK needed.
TEST_F(AttkTest, DeviceIdComesFromThePlatformAndTheDerivation) {
    services::platform_state(*k).identity->value32 = 0x11223344;
    int32_t st = 1;
    const Bytes id = device_id(&st);
    ASSERT_EQ(st, 0);
    Bytes want = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    const Bytes serial = soter_kdf(8);
    want.insert(want.end(), serial.rbegin(), serial.rend());
    EXPECT_EQ(id, want);
    EXPECT_EQ(send(Req(kCmdDeviceId), 27).status(), kInsufficientBuffer);
    EXPECT_EQ(verify_attk(), kNotSet) << "the ATTK was not consulted";
}

}  // namespace
}  // namespace vesk::test::soter
