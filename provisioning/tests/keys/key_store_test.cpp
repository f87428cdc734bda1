// The key store: identifiers, limits, flags and the lock gate, what import
// and create do to an object already there, and an import over a key cut
// by a power failure at every write.
#include <filesystem>

#include "kest_fixture.h"
#include "testing/bytes.h"

namespace vesk::test {
namespace {

// Status 4 answers an id out of range and also an object that does not exist.
constexpr uint32_t kSfs = 4, kLength = 5, kNotAllowed = 8;

class Keys : public KestTest {};

TEST_F(Keys, IdsFromZeroTo9999NameObjectsAndLargerIdsNothing) {
    for (uint32_t id : {0u, 7u, 9999u}) {
        SCOPED_TRACE(id);
        // The id seeds the pattern, so an export that reached another id's object would return the
        // wrong bytes.
        EXPECT_EQ(kest().import_key(id, kest::kExportable, pattern(16, id)), 0u);
        Bytes key;
        EXPECT_EQ(kest().export_key(id, &key), 0u);
        EXPECT_EQ(key, pattern(16, id));
    }
    // Must be checked before the ids below, which put this very text in the log.
    EXPECT_FALSE(logged("SFS filename invalid"));
    for (uint32_t id : {10000u, 0xffffffffu}) {
        EXPECT_EQ(kest().import_key(id, kest::kExportable, pattern(16, 1)), kSfs);
        EXPECT_EQ(kest().create_key(id, 0, 16), kSfs);
        EXPECT_EQ(kest().export_key(id, nullptr), kSfs);
        EXPECT_EQ(kest().delete_key(id), kSfs);
    }
    EXPECT_TRUE(logged("Kest_ImportKey: SFS filename invalid (key_id 10000 > 9999)"));
    // Id 0 is "…/kest/0": another id with the same digits is another object.
    EXPECT_EQ(kest().delete_key(0), 0u);
    Bytes key;
    EXPECT_EQ(kest().export_key(0, &key), kSfs);
    EXPECT_EQ(kest().export_key(7, &key), 0u);
}

TEST_F(Keys, SizesAtAndPastTheLimits) {
    struct Case {
        const char *what;
        std::function<uint32_t(kest::Kest &)> run;
        uint32_t status;
    };
    // Each case has its own id, so the exports below can tell what each one stored. Flags 1 let
    // those keys be exported.
    const Case cases[] = {
        {"import 2000", [](kest::Kest &c) { return c.import_key(1, 1, pattern(2000, 1)); }, 0},
        {"import 2001", [](kest::Kest &c) { return c.import_key(2, 1, pattern(2001, 1)); }, kLength},
        {"import 0", [](kest::Kest &c) { return c.import_key(3, 1, {}); }, 0},
        {"create 256", [](kest::Kest &c) { return c.create_key(4, 1, 256); }, 0},
        {"create 257", [](kest::Kest &c) { return c.create_key(5, 1, 257); }, kLength},
        {"create 0", [](kest::Kest &c) { return c.create_key(6, 1, 0); }, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.run(kest()), c.status) << c.what;
    Bytes key;
    EXPECT_EQ(kest().export_key(1, &key), 0u);
    EXPECT_EQ(key, pattern(2000, 1));
    EXPECT_EQ(kest().export_key(2, &key), kSfs) << "nothing stored for a refused import";
    EXPECT_EQ(kest().export_key(3, &key), 0u);
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(kest().export_key(4, &key), 0u);
    EXPECT_EQ(key.size(), 256u);
    EXPECT_EQ(kest().export_key(5, &key), kSfs);
    // Files the commands never write: the read-back limit and a cut header.
    ASSERT_EQ(plant(20, key_object(1, pattern(2044, 3))), 0u);
    // The read-back limit counts the flags word: 4 + 2044 = 2048 bytes still fit, while 4 + 2045 =
    // 2049 are refused, which is the size the log line names.
    EXPECT_EQ(kest().export_key(20, &key), 0u);
    EXPECT_EQ(key.size(), 2044u);
    ASSERT_EQ(plant(21, key_object(1, pattern(2045, 3))), 0u);
    EXPECT_EQ(kest().export_key(21, &key), kLength);
    EXPECT_TRUE(logged("Kest_ExportKey: The key data (2049) is larger than max allowed (2048)"));
    ASSERT_EQ(plant(22, Bytes{0, 0, 1}), 0u);
    EXPECT_EQ(kest().export_key(22, &key), kLength) << "shorter than its flags";
    // Delete refuses such an object as well, with the length status: three bytes cannot hold the
    // four-byte flags word. An empty object gets the same 5, not the 4 of a missing one.
    EXPECT_EQ(kest().delete_key(22), kLength);
    ASSERT_EQ(plant(23, {}), 0u);
    EXPECT_EQ(kest().delete_key(23), kLength);
}

// The order of the steps matters, because the lock state is decided once per load: first the
// undecided load, then the same load after lock, and only after a reload the unlocked one.
TEST_F(Keys, FlagsDecideExportAndTheLockDecidesProtectedKeys) {
    EXPECT_EQ(kest().import_key(1, 0, pattern(16, 1)), 0u);
    Bytes key{1};
    EXPECT_EQ(kest().export_key(1, &key), kNotAllowed);
    // Sent raw to see the response's own length word at offset 4, which a refusal must set to 0.
    Raw r = send(u32le(104) + u32le(1), 0x80c);
    EXPECT_EQ(get32(r.bytes, 4), 0u) << "length 0";
    EXPECT_TRUE(logged("key 1 is NOT exportable"));

    // A protected key before any lock command.
    EXPECT_EQ(kest().import_key(2, kest::kLockedOnly | kest::kExportable, pattern(16, 2)), kNotAllowed);
    EXPECT_EQ(kest().create_key(2, kest::kLockedOnly, 16), kNotAllowed);
    // Import and create have just refused to make a protected key, so the hook writes the object
    // past the gate.
    ASSERT_EQ(plant(2, key_object(kest::kLockedOnly | kest::kExportable, pattern(16, 2))), 0u);
    EXPECT_EQ(kest().export_key(2, &key), kNotAllowed);
    EXPECT_EQ(kest().delete_key(2), kNotAllowed);
    // Import and create over it are refused too, and it stays as it was.
    EXPECT_EQ(kest().import_key(2, kest::kExportable, pattern(16, 9)), kNotAllowed);
    EXPECT_EQ(kest().create_key(2, kest::kExportable, 32), kNotAllowed);

    EXPECT_EQ(kest().lock(), 0u);
    EXPECT_EQ(kest().export_key(2, &key), 0u);
    EXPECT_EQ(key, pattern(16, 2)) << "untouched by the refused writes";
    EXPECT_EQ(kest().import_key(2, kest::kLockedOnly | kest::kExportable, pattern(20, 4)), 0u);
    EXPECT_EQ(kest().export_key(2, &key), 0u);
    EXPECT_EQ(key, pattern(20, 4));
    EXPECT_EQ(kest().delete_key(2), 0u);

    // A load decided unlocked keeps refusing.
    reload();
    // Planting still works here because the hook writes the file directly and does not ask for the
    // lock state.
    ASSERT_EQ(plant(3, key_object(kest::kLockedOnly | kest::kExportable, pattern(8, 3))), 0u);
    EXPECT_EQ(kest().unlock(), 0u);
    EXPECT_EQ(kest().export_key(3, &key), kNotAllowed);
    EXPECT_EQ(kest().import_key(3, kest::kExportable, pattern(8, 4)), kNotAllowed);
}

TEST_F(Keys, CreateDrawsFirstAndAFailedWriteLeavesNoHalfKey) {
    EXPECT_EQ(kest().import_key(5, kest::kExportable, pattern(32, 5)), 0u);
    // The first draw returns 31 of the 32 bytes asked for. Create must notice this before it opens
    // the object for writing, or the old key would be lost.
    k->faults.short_nth("service:17", 1, 31);
    EXPECT_EQ(kest().create_key(5, kest::kExportable, 32), kLength);
    Bytes key;
    EXPECT_EQ(kest().export_key(5, &key), 0u);
    EXPECT_EQ(key, pattern(32, 5)) << "the old key stays after a short draw";

    platform().random->script(pattern(64, 6));
    EXPECT_EQ(kest().create_key(5, kest::kExportable, 64), 0u);
    EXPECT_EQ(kest().export_key(5, &key), 0u);
    EXPECT_EQ(key, pattern(64, 6)) << "the drawn bytes are the key";

}

// The n-th call to the object store's file listener fails, for n = 1, 2, …
// until the failure meets the write of the key itself: that create answers
// 4 and leaves no object behind, also where a key was before.
TEST_F(Keys, ACreateWhoseWriteFailsRemovesTheObject) {
    for (bool over_a_key : {false, true}) {
        SCOPED_TRACE(over_a_key ? "over a key" : "a new key");
        bool met = false;
        // The bound of 40 ends the search if the failure never meets the key's write; the check of
        // met after the loop then fails the test.
        for (unsigned n = 1; !met && n < 40; ++n) {
            // An empty store for each n keeps the rounds alike, so that raising n moves the
            // failure along the same series of calls and no damage carries over.
            std::filesystem::remove_all(state_dir);
            reboot();
            if (over_a_key) {
                ASSERT_EQ(kest().import_key(6, kest::kExportable, pattern(32, 6)), 0u);
            }
            // Cleared after the import, so a write error found below can only come from this
            // create.
            k->clear_logs();
            k->faults.fail_nth("listener:0x7000", n, 1);
            const uint32_t st = kest().create_key(6, kest::kExportable, 64);
            // Disarmed before the export, which goes through the same store and must not meet the
            // fault itself.
            k->faults.clear();
            // The failure hit some other store call in this round, whose outcome is not judged
            // here; the next n moves it one call further.
            if (!logged("Kest_CreateKey: error writing data to SFS")) continue;
            met = true;
            EXPECT_EQ(st, kSfs);
            Bytes key;
            EXPECT_EQ(kest().export_key(6, &key), kSfs) << "no half key and no old key";
        }
        EXPECT_TRUE(met);
    }
}

TEST_F(Keys, RefusalsGiveBackEveryBufferAndHandle) {
    EXPECT_EQ(kest().import_key(1, kest::kExportable, pattern(16, 1)), 0u);
    // Measured after a first command, so memory that is set up once and kept does not count as a
    // loss.
    const uint32_t before = heap_in_use();
    Bytes key;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kest().export_key(1, &key), 0u);
        EXPECT_EQ(kest().export_key(2, &key), kSfs);
        EXPECT_EQ(kest().delete_key(2), kSfs);
    }
    // The two refusals have different causes, the lock gate and the size limit, and both must
    // leave the heap as it was.
    EXPECT_EQ(kest().import_key(1, kest::kLockedOnly, pattern(16, 1)), kNotAllowed);
    EXPECT_EQ(kest().import_key(1, kest::kExportable, pattern(2001, 1)), kLength);
    EXPECT_EQ(heap_in_use(), before) << "every buffer and handle is given back";
}

// An import over a key, cut after each object-store write in turn (the cut
// write lost whole, then torn): after a reboot the key is the old one or
// the new one.
TEST_F(Keys, APowerCutDuringAnImportLeavesTheOldKeyOrTheNew) {
    namespace fs = std::filesystem;
    // One new key is shorter than the old 700 bytes and one is longer, so the cuts meet both a
    // shrinking and a growing object.
    const Bytes old_key = pattern(700, 1), new_key = pattern(300, 2), longer = pattern(1500, 3);
    const fs::path snapshot = state_dir.string() + ".snapshot";
    for (const Bytes *next : {&new_key, &longer}) {
        fs::remove_all(state_dir);
        reboot();
        ASSERT_EQ(kest().import_key(9, kest::kExportable, old_key), 0u);
        // Both are torn down before the copy, so no running boot can change the store while the
        // snapshot is taken.
        nw.reset();
        k.reset();
        fs::remove_all(snapshot);
        fs::copy(state_dir, snapshot, fs::copy_options::recursive);
        bool reached_new = false;
        // n is the number of writes let through before the cut. Once it reaches the number the
        // import makes, nothing is cut, the new key must be there, and the loop ends.
        for (unsigned n = 0; !reached_new; ++n) {
            ASSERT_LT(n, 40u) << "the import never ran uncut";
            for (std::optional<size_t> torn : {std::optional<size_t>{}, std::optional<size_t>{100}}) {
                SCOPED_TRACE("cut after " + std::to_string(n) + (torn ? " torn" : ""));
                // Every run starts from the stored old key. The directory is removed first because
                // a copy over it would leave files that the snapshot does not have.
                fs::remove_all(state_dir);
                fs::copy(snapshot, state_dir, fs::copy_options::recursive);
                reboot();
                // Armed after the reboot, so the writes of booting and loading are not counted.
                k->faults.power_cut_after_all(n, torn);
                // The status is ignored, since a cut import may answer anything; what counts is
                // the key found after the next boot.
                kest().import_key(9, kest::kExportable, *next);
                // Asked before the faults are cleared and the boot that recorded the cut is
                // replaced.
                const bool cut = k->faults.power_was_cut();
                k->faults.clear();
                reboot();
                Bytes got;
                // A missing or unreadable object fails here: losing both keys is not an allowed
                // outcome.
                ASSERT_EQ(kest().export_key(9, &got), 0u);
                EXPECT_TRUE(got == old_key || got == *next) << "a key of " << got.size() << " bytes";
                if (!cut) {
                    EXPECT_EQ(got, *next);
                    reached_new = true;
                }
            }
        }
    }
    fs::remove_all(snapshot);
}

}  // namespace
}  // namespace vesk::test
