// The key commands over command buffers: the operation-handle table (its
// 16 entries, handles that are gone), the ways an operation ends and what
// each leaves in the heap, the response layouts and their minimums, the
// rollback table around generation, import and upgrade, and the delete
// commands.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "km_fixture.h"
#include "services/storage/rpmb_device.h"

namespace vesk::test {
namespace {

// The parameter type sits in the high bits and the tag number in the low ones, so the two are
// or-ed into a single word. Both tags are used only for the CONFIGURE list in hal2_configured.
constexpr uint32_t kTagOsVersion = km::kUint | 705;
constexpr uint32_t kTagOsPatchLevel = km::kUint | 706;
// What BEGIN answers when a key limited to one use per 100 seconds is begun a second time right
// away; see AnUpgradedKeyKeepsItsUseAndRateLimits.
constexpr int32_t kRateLimit = -54;


// Shared ground of the tests below. Parameter builders and request builders feed the commands,
// header_of reads a returned blob back, and the rollback helpers look into the key id table
// through the test hooks. A typical test takes heap_in_use() as its baseline, drives a key or an
// operation to its end, then compares the heap and probes the handle or the id.
class KeyCommandsTest : public KeymasterTest {
protected:
    // An AES-128 key that needs no user authentication. The order matters to callers:
    // AFailedGenerationLeavesNoRollbackEntry replaces element 1, the key size, by its index. The
    // block modes and then the extras go behind the fixed entries, so they never shift them.
    static Params aes(std::vector<uint32_t> modes = {km::kModeEcb, km::kModeCbc}, Params extra = {}) {
        Params p = {P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, 128),
                    P(km::kTagPurpose, km::kPurposeEncrypt), P(km::kTagPurpose, km::kPurposeDecrypt),
                    P(km::kTagPadding, km::kPadNone), P(km::kTagPadding, km::kPadPkcs7),
                    Pbool(km::kTagNoAuthRequired)};
        for (uint32_t m : modes) p.push_back(P(km::kTagBlockMode, m));
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }
    // ECB without padding takes whole 16-byte blocks only, so tests that finish such an operation
    // feed it multiples of 16.
    static Params ecb() { return {P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone)}; }

    // Leaves the operation running: it holds one of the 16 table entries and some heap until the
    // caller finishes, aborts or breaks it, or deletes all keys. The check is EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    uint64_t begin_ok(const Bytes &blob, uint32_t purpose = km::kPurposeEncrypt, const Params &params = ecb()) {
        km::BeginResult b;
        EXPECT_EQ(km().begin(purpose, blob, params, &b), 0);
        return b.handle;
    }
    // Mostly a probe for whether a handle is still known, which is why the output is dropped. On a
    // live handle it does feed one full AES block by default, so the operation moves on.
    int32_t update(uint64_t handle, const Bytes &input = Bytes(16, 0x5A)) {
        km::UpdateResult u;
        return km().update(handle, {}, input, &u);
    }

    // Reads the characteristics straight from the blob's header, without asking the command for
    // them. A blob that does not decode fails the test but yields empty characteristics, so the
    // caller can go on without touching an empty optional.
    static km::KeyCharacteristics header_of(const Bytes &blob) {
        auto c = km::decode_key_header(blob.data(), blob.size());
        EXPECT_TRUE(c.has_value());
        return c.value_or(km::KeyCharacteristics{});
    }

    // Requests built by hand where a test needs its own response size.
    static Req begin_request(uint32_t purpose, const Bytes &blob, const Params &params) {
        const Bytes list = km::encode_list(params);
        // Offsets count from the start of the request, command id included: the id and five words
        // make 24 bytes, so the blob starts at 24 and the list directly behind it. A 100-byte blob
        // would put the list at 124.
        return Req(kCmdBegin).u32(purpose).u32(24).u32(static_cast<uint32_t>(blob.size()))
            .u32(static_cast<uint32_t>(24 + blob.size())).u32(static_cast<uint32_t>(params.size()))
            .bytes(blob).bytes(list);
    }
    static Req update_request(uint64_t handle, const Bytes &input) {
        // The id (4), the handle (8) and four words (16) make 28 bytes, which is the input offset
        // written into the request.
        return Req(kCmdUpdate).u64(handle).u32(0).u32(0).u32(28).u32(static_cast<uint32_t>(input.size())).bytes(input);
    }
    static Req finish_request(uint64_t handle) { return Req(kCmdFinish).u64(handle).pad(24); }
    static Req characteristics_request(const Bytes &blob) {
        // Two words and 16 bytes of padding after the id put the blob at 28. The export request
        // has one word more, the format, and so uses 32.
        return Req(kCmdGetCharacteristics).u32(28).u32(static_cast<uint32_t>(blob.size())).pad(16).bytes(blob);
    }
    static Req export_request(const Bytes &blob) {
        return Req(kCmdExportKey).u32(32).u32(static_cast<uint32_t>(blob.size())).u32(km::kFormatRaw).pad(16).bytes(blob);
    }
    static Req generate_request(const Params &params) {
        return Req(kCmdGenerateKey).u32(12).u32(static_cast<uint32_t>(params.size())).bytes(km::encode_list(params));
    }
    // IMPORT_KEY whose material follows the list.
    static Req import_request(uint32_t format, const Params &params, const Bytes &key) {
        const Bytes list = km::encode_list(params);
        // Six words of 4 bytes, id included, put the list at 24; the key material follows it at 24
        // plus the encoded list's length. The count is in parameters, whereas the material's size
        // is in bytes.
        return Req(kCmdImportKey).u32(format).u32(24).u32(static_cast<uint32_t>(params.size()))
            .u32(static_cast<uint32_t>(24 + list.size())).u32(static_cast<uint32_t>(key.size()))
            .bytes(list).bytes(key);
    }

    // BEGIN's status; a started operation is aborted at once.
    int32_t begin_status(const Bytes &blob) {
        // A successful call still spends one of the key's uses, even though the operation is
        // aborted: for a key with one use per boot the first call answers 0 and the second
        // kMaxOpsExceeded. No operation stays in the handle table, so it can be repeated freely.
        km::BeginResult b;
        const int32_t st = km().begin(km::kPurposeEncrypt, blob, ecb(), &b);
        if (st == 0) {
            EXPECT_EQ(km().abort(b.handle), 0);
        }
        return st;
    }
    static Req upgrade_request(const Bytes &blob) {
        return Req(kCmdUpgrade).u32(20).u32(static_cast<uint32_t>(blob.size())).u32(0).u32(0).bytes(blob);
    }
    // Takes every free rollback entry with ids from `first` on.
    void fill_rollback_table(uint64_t first) {
        // Entries are taken to be packed from index 0, so the first zero entry ends the count.
        // With one key in the table, used is 1 and the hook adds 1535 ids, 0x1000 to 0x15FE. The
        // ids must not collide with ones already present.
        uint32_t used = 0;
        while (used < 1536 && rollback_entry(used) != 0) ++used;
        Rsp r = send(Req(kHookRollbackFill).u64(first).u32(1536 - used), 16);
        ASSERT_EQ(r.status(), 0);
        // The hook stops at the first id it cannot add and reports how many went in, so a short
        // count means the table is not full and the calling test's premise is gone.
        ASSERT_EQ(r.u32(4), 1536 - used);
    }

    // Answers 0 when the id is in the table and kNotPresent when it is not.
    int32_t rollback_check(uint64_t key_id) { return send(Req(kHookRollbackCheck).u64(key_id), 8).status(); }
    // Reads the cached copy of the table, not the partition, so the cache has to be loaded first.
    // The answer holds the status at 0, the entry at 4 and a cache-present word at 12, which is
    // not looked at here.
    uint64_t rollback_entry(uint32_t index) { return send(Req(kHookRollbackEntry).u32(index), 16).u64(4); }

    // Lets the storage gate run, so that new keys enter the rollback table,
    // and loads the table's cache, which then lives until shutdown: heap
    // counts taken afterwards see only what a command leaves behind.
    void with_storage() {
        // The order counts: the version request comes first so that the storage state is settled
        // before it is asserted. The lookup of id 1, which no test has added yet, is expected to
        // fail, but it reads the table in on the way.
        ASSERT_EQ(get_version().status(), 0);
        ASSERT_EQ(state().storage_available, 1u);
        ASSERT_EQ(rollback_check(1), kNotPresent);
    }

    // HAL major 2 and a CONFIGURE with the boot's values (zero before any
    // SET_BOOT_STATE), so the key commands pass the configured gate.
    void hal2_configured() {
        // Has to run before the key is generated, because the key takes its OS fields at creation.
        // The version comes before CONFIGURE, whose list of two parameters starts at 12, behind
        // the id and two words.
        ASSERT_EQ(km().set_version(2, 0), 0);
        const Params values = {P(kTagOsVersion, 0), P(kTagOsPatchLevel, 0)};
        Req r = Req(kCmdConfigure).u32(12).u32(2).bytes(km::encode_list(values));
        ASSERT_EQ(send(r, 8).status(), 0);
    }

    // Fills the response with a known byte before the command runs. That separates bytes the
    // command zeroed from bytes it never wrote, which a buffer that starts out as zeros could not
    // show.
    Rsp send_prefilled(const std::vector<uint8_t> &request, size_t response_len, uint8_t fill) {
        auto obj = legacy(tessera());
        auto req = arena->alloc(request.size());
        req.fill(request);
        auto rsp = arena->alloc(response_len);
        rsp.fill(std::vector<uint8_t>(response_len, fill));
        Rsp r;
        r.invoke_result = nw->command(obj, req, rsp);
        r.bytes = rsp.bytes();
        return r;
    }
};

TEST_F(KeyCommandsTest, TheSeventeenthBeginFindsTheTableFull) {
    const Bytes blob = generate(aes());
    const uint32_t baseline = heap_in_use();
    std::vector<uint64_t> handles;
    for (int i = 0; i < 16; ++i) handles.push_back(begin_ok(blob));
    // Sorting brings equal handles together, since std::unique drops only neighbouring duplicates.
    // An end iterator that has not moved means there were none.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end()) << "handles are distinct";
    EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);

    // A second baseline, taken with the table full: the seventeenth BEGIN must free what it
    // allocated before it found no entry, while the sixteen running operations keep theirs.
    const uint32_t with_sixteen = heap_in_use();
    km::BeginResult b;
    k->clear_logs();
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, blob, ecb(), &b), kTooManyOperations);
    EXPECT_TRUE(logged("free handle not found"));
    EXPECT_EQ(heap_in_use(), with_sixteen) << "the refused record and its library context are released";

    for (uint64_t h : handles) EXPECT_EQ(km().abort(h), 0);
    EXPECT_EQ(heap_in_use(), baseline);
    EXPECT_NE(begin_ok(blob), 0u) << "aborted entries are free again";
}

TEST_F(KeyCommandsTest, AFailedBeginConsumesNoUse) {
    const Bytes blob = generate(aes({km::kModeEcb}, {P(km::kTagMaxUsesPerBoot, 2)}));
    km::BeginResult b;
    // Refused by the back end, after the authorisation checks passed.
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, blob,
                         {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadNone)}, &b), -8);
    // Refused for want of a free handle.
    const Bytes other = generate(aes());
    // Another key fills the table, so nothing here touches the use count of the limited key.
    std::vector<uint64_t> handles;
    for (int i = 0; i < 16; ++i) handles.push_back(begin_ok(other));
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, blob, ecb(), &b), kTooManyOperations);
    for (uint64_t h : handles) ASSERT_EQ(km().abort(h), 0);

    // Had either refusal above counted as a use, the second of these two would already exceed the
    // limit of 2.
    EXPECT_NE(begin_ok(blob), 0u);
    EXPECT_NE(begin_ok(blob), 0u);
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, blob, ecb(), &b), kMaxOpsExceeded) << "the third use of two";
}

TEST_F(KeyCommandsTest, UseCountsBelongToTheirKeyUntilItIsDeleted) {
    // Two imported keys with one use each. The second key's first use falls between the first
    // key's use and its refusal, so a count shared by both keys or reset by the other would show.
    const Bytes a = import(aes({km::kModeEcb}, {P(km::kTagMaxUsesPerBoot, 1)}), Bytes(16, 0xA1));
    const Bytes b = import(aes({km::kModeEcb}, {P(km::kTagMaxUsesPerBoot, 1)}), Bytes(16, 0xB2));
    km::BeginResult r;
    EXPECT_NE(begin_ok(a), 0u);
    EXPECT_NE(begin_ok(b), 0u);
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, a, ecb(), &r), kMaxOpsExceeded) << "another key's use resets nothing";
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, b, ecb(), &r), kMaxOpsExceeded);
    EXPECT_EQ(km().delete_key(a), 0);
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, a, ecb(), &r), kMaxOpsExceeded)
        << "an imported key's blob outlives DELETE_KEY, and so does its count";
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, b, ecb(), &r), kMaxOpsExceeded);
}

TEST_F(KeyCommandsTest, HandlesThatWereNeverIssuedOrAreFinishedAreUnknown) {
    const Bytes blob = generate(aes());
    // Zero is tried on its own because an empty table entry might be matched by it; BEGIN must
    // never hand it out, as the full-table test checks.
    EXPECT_EQ(update(0), kInvalidHandle);
    EXPECT_EQ(update(0x0123456789ABCDEFull), kInvalidHandle);
    EXPECT_EQ(km().abort(0x0123456789ABCDEFull), kInvalidHandle);

    const uint64_t h = begin_ok(blob);
    // One whole block, so that FINISH without padding has nothing incomplete left and succeeds.
    // After that all three commands must treat the handle as unknown.
    ASSERT_EQ(update(h), 0);
    Bytes out;
    ASSERT_EQ(km().finish(h, {}, {}, {}, &out), 0);
    EXPECT_EQ(update(h), kInvalidHandle);
    EXPECT_EQ(km().finish(h, {}, {}, {}, &out), kInvalidHandle);
    EXPECT_EQ(km().abort(h), kInvalidHandle);
}

TEST_F(KeyCommandsTest, AnUpdateWhoseAlgorithmStepFailsEndsTheOperation) {
    const Bytes blob = generate(aes());
    const uint32_t baseline = heap_in_use();
    const uint64_t h = begin_ok(blob);
    // 64 bytes of ECB output into a response with room for 16.
    Rsp r = send(update_request(h, Bytes(64, 1)), 20 + 16);
    // The fixed fields take 20 bytes and leave 16 for output, while 64 bytes of input produce four
    // blocks. The error comes from the cipher step, with the operation already looked up.
    EXPECT_EQ(r.status(), kInsufficientBuffer);
    // Nothing but the status may remain: no block that was already encrypted and no offsets.
    EXPECT_TRUE(r.all_zero_from(4));
    EXPECT_EQ(heap_in_use(), baseline) << "library context and record are released";
    EXPECT_EQ(update(h), kInvalidHandle);
}

TEST_F(KeyCommandsTest, AnUnparsableUpdateEndsTheOperation) {
    const Bytes blob = generate(aes());
    const uint32_t baseline = heap_in_use();
    const uint64_t h = begin_ok(blob);
    // The input claims more bytes than the request carries.
    Req bad = Req(kCmdUpdate).u64(h).u32(0).u32(0).u32(28).u32(1000).pad(4);
    // The request is 32 bytes long: 28 of fields and 4 of padding. An input of 1000 bytes at
    // offset 28 would end at 1028, far outside it.
    EXPECT_EQ(send(bad, 128).status(), kInvalidInputLength);
    EXPECT_EQ(heap_in_use(), baseline);
    // The handle field was readable although the rest was not, and that is enough to end the
    // operation it names.
    EXPECT_EQ(update(h), kInvalidHandle);
}

TEST_F(KeyCommandsTest, AFinishWhoseAuthorisationFailsEndsTheOperation) {
    // Per-use authentication: nothing is checked at BEGIN, FINISH needs a
    // token bound to the handle.
    Params p = aes({km::kModeEcb});
    // The shared parameters mark the key as usable without authentication. That tag has to go, or
    // the secure id added next would not force a token.
    p.erase(std::remove_if(p.begin(), p.end(), [](const km::Param &x) { return x.tag == km::kTagNoAuthRequired; }),
            p.end());
    p.push_back(P(km::kTagUserSecureId, 77));
    p.push_back(P(km::kTagUserAuthType, 2));
    const Bytes blob = generate(p);
    const uint32_t baseline = heap_in_use();
    const uint64_t h = begin_ok(blob);
    Bytes out;
    // No token is passed, so the refusal comes at FINISH. The operation is gone afterwards and
    // cannot be retried with a token.
    EXPECT_EQ(km().finish(h, {}, {}, {}, &out), kNotAuthenticated);
    EXPECT_EQ(heap_in_use(), baseline);
    EXPECT_EQ(update(h), kInvalidHandle);
}

// A request or blob that cannot be read leaves nothing to forget.
TEST_F(KeyCommandsTest, DeleteKeyOfWhatCannotBeReadAnswersZero) {
    const uint32_t baseline = heap_in_use();
    EXPECT_EQ(km().delete_key(Bytes(10, 0x42)), 0);
    EXPECT_EQ(km().delete_key({}), 0);
    // The request ends at byte 12, which is exactly where the 5000 bytes it announces would start.
    Req outside = Req(kCmdDeleteKey).u32(12).u32(5000);
    EXPECT_EQ(send(outside, 4).status(), 0);
    EXPECT_EQ(send(Req(kCmdDeleteKey), 4).status(), 0) << "request below its minimum";
    EXPECT_EQ(heap_in_use(), baseline);
}

TEST_F(KeyCommandsTest, CharacteristicsFromHalTwoOnWriteNothing) {
    hal2_configured();
    const Bytes blob = generate(aes());
    EXPECT_TRUE(header_of(blob).os_version.has_value()) << "HAL 2 keys carry the boot's OS version";
    Rsp r = send_prefilled(characteristics_request(blob).data(), 600, 0xAA);
    ASSERT_EQ(r.status(), 0);
    // 600 bytes less the 4 of the status leave 596. Even clearing the rest of the response would
    // lower the count, so this also rules out zeroing.
    EXPECT_EQ(std::count(r.bytes.begin() + 4, r.bytes.end(), 0xAA), 596) << "untouched after the status";
}

TEST_F(KeyCommandsTest, CharacteristicsCarryTheParameterFieldsOfTheBlob) {
    const Bytes blob = generate(aes());
    ASSERT_GE(blob.size(), kBlobHeaderSize);
    EXPECT_FALSE(header_of(blob).os_version.has_value()) << "below HAL 2 the OS fields stay absent";

    // One byte below the smallest accepted response, which is 419; the next call uses 419 plus 5
    // spare bytes to see what happens to the tail.
    Rsp short_rsp = send(characteristics_request(blob), 418);
    EXPECT_EQ(short_rsp.status(), kInsufficientBuffer);
    EXPECT_TRUE(short_rsp.all_zero_from(4));

    Rsp r = send_prefilled(characteristics_request(blob).data(), 419 + 5, 0xAA);
    ASSERT_EQ(r.status(), 0);
    // The word at 8 is the offset of the returned header and the word at 12 its length. Because
    // the response was filled with 0xAA, the zeros checked below were written by the command.
    EXPECT_EQ(r.u32(8), 24u);
    EXPECT_EQ(r.u32(12), kBlobHeaderSize);
    EXPECT_TRUE(std::all_of(r.bytes.begin() + 4, r.bytes.begin() + 8, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(r.bytes.begin() + 16, r.bytes.begin() + 24, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(blob.begin(), blob.begin() + kBlobParamsEnd, r.bytes.begin() + 24))
        << "the same parameter fields as the blob";
    EXPECT_TRUE(r.all_zero_from(24 + kBlobParamsEnd)) << "no material offset, tag, IV or MAC; the tail zeroed";
}

TEST_F(KeyCommandsTest, BeginReturnsTheNonceOnlyForEncryption) {
    // The key must allow caller nonces, or BEGIN would refuse the nonce given in the list.
    const Bytes blob = generate(aes({km::kModeCbc}, {Pbool(km::kTagCallerNonce)}));
    const Bytes nonce(16, 0x3C);
    const Params cbc = {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7),
                        P(km::kTagNonce, nonce)};

    Rsp enc = send(begin_request(km::kPurposeEncrypt, blob, cbc), 40);
    ASSERT_EQ(enc.status(), 0);
    // 40 is also the size of the whole fixed part: the handle at 8, the algorithm at 16, the nonce
    // from 20 to 35 and its length at 36.
    EXPECT_EQ(enc.u32(4), 40u);
    EXPECT_EQ(enc.u32(16), static_cast<uint32_t>(km::kAlgAes));
    EXPECT_EQ(Bytes(enc.bytes.begin() + 20, enc.bytes.begin() + 36), nonce);
    EXPECT_EQ(enc.u32(36), 16u);

    Rsp dec = send(begin_request(km::kPurposeDecrypt, blob, cbc), 40);
    ASSERT_EQ(dec.status(), 0);
    EXPECT_NE(dec.u64(8), 0u);
    EXPECT_EQ(dec.u32(16), static_cast<uint32_t>(km::kAlgAes));
    EXPECT_TRUE(dec.all_zero_from(20)) << "nonce fields of a DECRYPT stay zero";

    km::BeginResult generated;
    ASSERT_EQ(km().begin(km::kPurposeEncrypt, blob,
                         {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7)}, &generated), 0);
    EXPECT_EQ(generated.nonce.size(), 16u) << "a nonce made at BEGIN is returned";
}

TEST_F(KeyCommandsTest, UpgradeRetiresTheOldKeyId) {
    with_storage();
    const Bytes old_blob = generate(aes());
    const auto old_key = header_of(old_blob);
    ASSERT_TRUE(old_key.rollback_resistant);
    // Shows the id was in the table before the upgrade, so its absence afterwards is the upgrade's
    // doing.
    ASSERT_EQ(rollback_check(old_key.key_id), 0);

    Bytes new_blob;
    ASSERT_EQ(km().upgrade_key(old_blob, {}, &new_blob), 0);
    const auto new_key = header_of(new_blob);
    EXPECT_NE(new_key.key_id, old_key.key_id);
    EXPECT_TRUE(new_key.rollback_resistant);
    EXPECT_EQ(rollback_check(new_key.key_id), 0);
    EXPECT_EQ(rollback_check(old_key.key_id), kNotPresent);

    km::KeyCharacteristics c;
    // The old header still says rollback resistant, but its id is no longer in the table, and that
    // mismatch makes the blob invalid.
    EXPECT_EQ(km().get_characteristics(old_blob, nullptr, nullptr, &c), kInvalidKeyBlob) << "the old blob is retired";
    EXPECT_EQ(km().get_characteristics(new_blob, nullptr, nullptr, &c), 0);
    EXPECT_EQ(c.key_id, new_key.key_id);
    int32_t st = 0;
    run(km::kPurposeEncrypt, new_blob, ecb(), {Bytes(16, 7)}, {}, &st);
    EXPECT_EQ(st, 0) << "the upgraded key works";
}

TEST_F(KeyCommandsTest, AnUpgradeWhoseResponseCannotHoldTheBlobKeepsTheOldKey) {
    with_storage();
    const Bytes old_blob = generate(aes());
    const auto old_key = header_of(old_blob);
    // Room for the header but not for the material.
    Req r = Req(0x114).u32(20).u32(static_cast<uint32_t>(old_blob.size())).u32(0).u32(0).bytes(old_blob);
    // An upgraded blob starts at 16, so this response ends exactly where the material would begin.
    EXPECT_EQ(send(r, 16 + kBlobHeaderSize).status(), kInsufficientBuffer);
    EXPECT_EQ(rollback_check(old_key.key_id), 0);
    EXPECT_EQ(rollback_entry(0), old_key.key_id);
    EXPECT_EQ(rollback_entry(1), 0u) << "the new id was taken out again";
    km::KeyCharacteristics c;
    EXPECT_EQ(km().get_characteristics(old_blob, nullptr, nullptr, &c), 0);
}

TEST_F(KeyCommandsTest, OnlyGeneratedKeysEnterTheRollbackTable) {
    with_storage();
    // The import comes first on purpose: if imported keys were entered too, this one would occupy
    // entry 0 and the check on entry 0 below would fail.
    const Bytes imported = import(aes(), Bytes(16, 0x11));
    const Bytes generated = generate(aes());
    EXPECT_FALSE(header_of(imported).rollback_resistant);
    // Origin 2 stands for imported and 0, below, for generated.
    EXPECT_EQ(header_of(imported).origin, std::optional<uint32_t>(2u));
    EXPECT_TRUE(header_of(generated).rollback_resistant);
    EXPECT_EQ(header_of(generated).origin, std::optional<uint32_t>(0u));
    EXPECT_EQ(rollback_entry(0), header_of(generated).key_id);
    EXPECT_EQ(rollback_entry(1), 0u);
}

TEST_F(KeyCommandsTest, WithoutStorageNoKeyIsRollbackResistant) {
    // The storage is made unusable before the reload, so the fresh load finds it that way when its
    // storage gate runs. The root of trust is set again since the reload starts over.
    storage::set_rpmb_usable(*k, false);
    reload();
    set_root_of_trust();
    const auto key = header_of(generate(aes()));
    // Initialised but not available: the gate ran and found no usable storage. Key generation goes
    // on without it, and the key still gets an id and a creation time.
    ASSERT_EQ(state().storage_initialised, 1u);
    ASSERT_EQ(state().storage_available, 0u);
    EXPECT_FALSE(key.rollback_resistant);
    EXPECT_NE(key.key_id, 0u);
    EXPECT_TRUE(key.creation.has_value());
}

TEST_F(KeyCommandsTest, AFailedGenerationLeavesNoRollbackEntry) {
    with_storage();
    const uint32_t baseline = heap_in_use();
    Params bad_size = aes();
    // Element 1 of the shared list is the key size; 100 bits is no AES size, and -6 is the error
    // for an unsupported one.
    bad_size[1] = P(km::kTagKeySize, 100);
    Bytes blob;
    EXPECT_EQ(km().generate_key(bad_size, &blob), -6);
    EXPECT_EQ(rollback_entry(0), 0u);
    // The response has room for the header only: refused before a key id is
    // drawn.
    EXPECT_EQ(send(generate_request(aes()), 32 + kBlobHeaderSize).status(), kInsufficientBuffer);
    EXPECT_EQ(rollback_entry(0), 0u);
    EXPECT_EQ(heap_in_use(), baseline);
}

TEST_F(KeyCommandsTest, DeleteKeyTakesARollbackResistantKeyOutOfTheTable) {
    with_storage();
    const Bytes blob = generate(aes());
    const uint64_t id = header_of(blob).key_id;
    ASSERT_EQ(rollback_check(id), 0);
    EXPECT_EQ(km().delete_key(blob), 0);
    EXPECT_EQ(rollback_check(id), kNotPresent);
    km::BeginResult b;
    EXPECT_EQ(km().begin(km::kPurposeEncrypt, blob, ecb(), &b), kInvalidKeyBlob);
    // The blob still claims to be rollback resistant, so its missing id is reported. An imported
    // key, which has no id in the table, answers 0 on each deletion instead.
    EXPECT_EQ(km().delete_key(blob), kNotPresent) << "a second deletion finds no id to take out";
}

// A rollback-resistant key whose id cannot leave the table is not deleted,
// and DELETE_KEY says so instead of 0: its blob still works.
TEST_F(KeyCommandsTest, DeleteKeyAnswersATableThatCannotForget) {
    with_storage();
    const Bytes blob = generate(aes());
    const uint64_t id = header_of(blob).key_id;
    struct Case {
        const char *what;
        const char *fault;
        int32_t status;
    } cases[] = {
        {"the sector cannot be written", "rpmb:write", kTransferFailed},
        {"the table cannot be read", "rpmb:read", kTransferFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh load has no table cached, so its read is DELETE_KEY's.
        reload();
        set_root_of_trust();
        // Lets the storage gate run before the fault is armed, so that its own accesses cannot use
        // up the single failure meant for DELETE_KEY.
        ASSERT_EQ(get_version().status(), 0);
        k->faults.fail_nth(c.fault, 1, -3);
        EXPECT_EQ(km().delete_key(blob), c.status);
        // Cleared before the checks, which may read the storage themselves and must see it
        // working.
        k->faults.clear();
        EXPECT_EQ(rollback_check(id), 0) << "the key is still in the table";
        EXPECT_EQ(begin_status(blob), 0) << "and its blob still works";
    }
    EXPECT_EQ(km().delete_key(blob), 0);
    EXPECT_EQ(rollback_check(id), kNotPresent);
}

TEST_F(KeyCommandsTest, DeleteAllKeysEndsRunningOperations) {
    with_storage();
    const Bytes blob = generate(aes());
    const uint64_t a = begin_ok(blob);
    const uint64_t b = begin_ok(blob, km::kPurposeDecrypt);
    // Shows the operation was live before the deletion, so the unknown handle afterwards is the
    // deletion's effect.
    ASSERT_EQ(update(a), 0);
    EXPECT_EQ(km().delete_all_keys(), 0);
    EXPECT_EQ(update(a), kInvalidHandle);
    EXPECT_EQ(update(b), kInvalidHandle);
    EXPECT_EQ(rollback_check(header_of(blob).key_id), kNotPresent);
}

TEST_F(KeyCommandsTest, AFullKeyLifeLeavesTheHeapAtItsBaseline) {
    with_storage();
    // Taken after with_storage, because the table's cache stays allocated and would otherwise look
    // like a leak of the first command.
    const uint32_t baseline = heap_in_use();
    const Bytes blob = generate(aes());
    EXPECT_EQ(heap_in_use(), baseline) << "generate";

    km::KeyCharacteristics c;
    ASSERT_EQ(km().get_characteristics(blob, nullptr, nullptr, &c), 0);
    EXPECT_EQ(c.algorithm, std::optional<uint32_t>(km::kAlgAes));
    EXPECT_EQ(heap_in_use(), baseline) << "characteristics";

    const Bytes plain(32, 0x61);
    int32_t st = 0;
    const Bytes cipher = run(km::kPurposeEncrypt, blob, ecb(), {Bytes(plain.begin(), plain.begin() + 16),
                                                               Bytes(plain.begin() + 16, plain.end())}, {}, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(cipher.size(), 32u);
    EXPECT_EQ(heap_in_use(), baseline) << "begin/update/finish";
    // The ciphertext was made in two updates and is decrypted in one, so the split must not affect
    // the result.
    EXPECT_EQ(run(km::kPurposeDecrypt, blob, ecb(), {cipher}, {}, &st), plain);
    EXPECT_EQ(st, 0);

    const uint64_t h = begin_ok(blob);
    EXPECT_GT(heap_in_use(), baseline) << "the table holds the running operation";
    ASSERT_EQ(update(h), 0);
    EXPECT_EQ(km().abort(h), 0);
    EXPECT_EQ(heap_in_use(), baseline) << "abort";

    Bytes upgraded;
    ASSERT_EQ(km().upgrade_key(blob, {}, &upgraded), 0);
    EXPECT_EQ(heap_in_use(), baseline) << "upgrade";
    Bytes exported;
    // A symmetric key is not exportable, so this walks the refusal path, which has to give back
    // its memory as well.
    EXPECT_EQ(km().export_key(upgraded, km::kFormatRaw, nullptr, nullptr, &exported), kUnsupportedKeyFormat);
    EXPECT_EQ(heap_in_use(), baseline) << "export";

    // Left running deliberately: DELETE_ALL_KEYS has to release both for the heap to return to the
    // baseline.
    begin_ok(upgraded);
    begin_ok(upgraded, km::kPurposeDecrypt);
    EXPECT_EQ(km().delete_all_keys(), 0);
    EXPECT_EQ(heap_in_use(), baseline) << "delete all";
    EXPECT_EQ(km().delete_key(upgraded), kNotPresent) << "DELETE_ALL_KEYS took its id already";
    EXPECT_EQ(heap_in_use(), baseline) << "delete";
}

TEST_F(KeyCommandsTest, ResponsesBelowTheirMinimum) {
    const Bytes blob = generate(aes());
    const uint32_t baseline = heap_in_use();
    EXPECT_EQ(send(generate_request(aes()), 32 + kBlobHeaderSize - 1).status(), kInsufficientBuffer);
    // The blob starts at 32 and needs its header plus 16 bytes of raw key. With room for 15, the
    // response is one byte short.
    EXPECT_EQ(send(import_request(km::kFormatRaw, aes(), Bytes(16, 1)), 32 + kBlobHeaderSize + 15).status(),
              kInsufficientBuffer);
    EXPECT_EQ(send(begin_request(km::kPurposeEncrypt, blob, ecb()), 39).status(), kInsufficientBuffer);
    EXPECT_EQ(send(export_request(blob), 19).status(), kInsufficientBuffer);
    EXPECT_EQ(heap_in_use(), baseline);

    // UPDATE and FINISH below their minimum end the operation.
    const uint64_t u = begin_ok(blob);
    Rsp r = send(update_request(u, Bytes(16, 2)), 19);
    EXPECT_EQ(r.status(), kInsufficientBuffer);
    EXPECT_EQ(update(u), kInvalidHandle);
    const uint64_t f = begin_ok(blob);
    EXPECT_EQ(send(finish_request(f), 15).status(), kInsufficientBuffer);
    EXPECT_EQ(update(f), kInvalidHandle);
    EXPECT_EQ(heap_in_use(), baseline);

    // At the minimum: the fixed fields and no output.
    const uint64_t g = begin_ok(blob);
    // Five bytes are less than one AES block, so they are held back and nothing is output; the 20
    // bytes of fixed fields suffice.
    Rsp ok = send(update_request(g, Bytes(5, 3)), 20);
    ASSERT_EQ(ok.status(), 0);
    // Both offsets point just past the fixed fields, where output would start, while the length at
    // 12 is 0.
    EXPECT_EQ(ok.u32(4), 20u);
    EXPECT_EQ(ok.u32(8), 20u);
    EXPECT_EQ(ok.u32(12), 0u);
    EXPECT_EQ(ok.u32(16), 5u) << "buffered input counts as consumed";
    EXPECT_EQ(km().abort(g), 0);
}

TEST_F(KeyCommandsTest, APkcs8ImportOver65535BytesIsRefusedFirst) {
    const uint32_t baseline = heap_in_use();
    const Params params = {P(km::kTagAlgorithm, km::kAlgAes)};
    // 65536 is one byte over the limit. The length is refused before the back end could object to
    // the PKCS#8 format, as it does below for 65535 bytes.
    EXPECT_EQ(send(import_request(km::kFormatPkcs8, params, Bytes(65536, 0x30)), 8192).status(), kInvalidInputLength);
    // Only the length field counts: the material need not even be there.
    Req claimed = Req(kCmdImportKey).u32(km::kFormatPkcs8).u32(0).u32(0).u32(24).u32(0x7FFFFFFF);
    EXPECT_EQ(send(claimed, 8192).status(), kInvalidInputLength);
    EXPECT_EQ(heap_in_use(), baseline);
    EXPECT_EQ(send(import_request(km::kFormatPkcs8, params, Bytes(65535, 0x30)), 8192).status(),
              kUnsupportedKeyFormat)
        << "at the limit the back end decides";
    // -6 is the key size error, so raw material of the same length got past the length check and
    // was judged as an AES key.
    EXPECT_EQ(send(import_request(km::kFormatRaw, params, Bytes(65536, 0x30)), 8192).status(), -6)
        << "the limit is PKCS#8's alone";
}

TEST_F(KeyCommandsTest, AnUpgradedKeyKeepsItsUseAndRateLimits) {
    with_storage();
    struct Case {
        const char *what;
        bool generated;  // rollback resistant; else imported
        km::Param limit;
        int32_t refused;
    };
    const Case cases[] = {
        {"use limit, imported", false, P(km::kTagMaxUsesPerBoot, 1), kMaxOpsExceeded},
        {"use limit, rollback resistant", true, P(km::kTagMaxUsesPerBoot, 1), kMaxOpsExceeded},
        {"rate limit, imported", false, P(km::kTagMinSecondsBetweenOps, 100), kRateLimit},
        {"rate limit, rollback resistant", true, P(km::kTagMinSecondsBetweenOps, 100), kRateLimit},
    };
    // Gives the two imported keys different material, 0x21 and 0x22; it advances only when the
    // import branch runs.
    uint8_t material = 0x21;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Params params = aes({km::kModeEcb}, {c.limit});
        const Bytes blob = c.generated ? generate(params) : import(params, Bytes(16, material++));
        ASSERT_EQ(header_of(blob).rollback_resistant, c.generated);
        EXPECT_EQ(begin_status(blob), 0);
        // The first BEGIN was aborted, yet it used up the single use or started the 100 seconds.
        EXPECT_EQ(begin_status(blob), c.refused);
        Bytes upgraded;
        // Measured once the old key has its record, so any difference comes from the upgrade. The
        // rollback-resistant key keeps one record, moved to the new id; the imported one ends up
        // with two.
        const uint32_t heap = heap_in_use();
        ASSERT_EQ(km().upgrade_key(blob, {}, &upgraded), 0);
        ASSERT_NE(header_of(upgraded).key_id, header_of(blob).key_id);
        if (c.generated) {
            EXPECT_EQ(heap_in_use(), heap) << "the retired blob's record moved to the new id";
        } else {
            EXPECT_GT(heap_in_use(), heap) << "the old blob still works and keeps a record of its own";
        }
        EXPECT_EQ(begin_status(upgraded), c.refused) << "the new key id goes on from the old one's record";
        // Repeated to show that a refused attempt neither resets the record nor uses it up.
        EXPECT_EQ(begin_status(upgraded), c.refused);
        if (!c.generated) {
            // Asked only of the imported key: a rollback-resistant blob is retired by the upgrade
            // and would be refused as invalid before its limit was looked at.
            EXPECT_EQ(begin_status(blob), c.refused) << "the old blob keeps its own record";
        }
    }
}

TEST_F(KeyCommandsTest, AnUpgradeWithAFullVelocityTableMovesTheRecordToTheNewKey) {
    std::vector<Bytes> keys;
    for (uint8_t i = 0; i < 16; ++i) keys.push_back(import(aes({km::kModeEcb}, {P(km::kTagMaxUsesPerBoot, 1)}),
                                                           Bytes(16, static_cast<uint8_t>(0x40 + i))));
    // One use each creates sixteen records, which fills the table. The upgrade of keys[0] then
    // finds no room for a second record and has to reuse the one it has.
    for (const Bytes &key : keys) ASSERT_EQ(begin_status(key), 0);
    const uint32_t heap = heap_in_use();
    Bytes upgraded;
    ASSERT_EQ(km().upgrade_key(keys[0], {}, &upgraded), 0) << "a full table never fails the upgrade";
    EXPECT_EQ(heap_in_use(), heap) << "no second record";
    EXPECT_EQ(begin_status(upgraded), kMaxOpsExceeded) << "the record went to the new key id";
    // A neighbour's record must survive: had the upgrade evicted it to make room, this key would
    // work again.
    EXPECT_EQ(begin_status(keys[1]), kMaxOpsExceeded);
}

TEST_F(KeyCommandsTest, DeleteCommandsDropOnlyTheRecordsOfTheBlobsTheyEnd) {
    with_storage();
    const Bytes imported = import(aes({km::kModeEcb}, {P(km::kTagMaxUsesPerBoot, 1)}), Bytes(16, 0x61));
    EXPECT_EQ(begin_status(imported), 0);
    EXPECT_EQ(km().delete_key(imported), 0);
    EXPECT_EQ(begin_status(imported), kMaxOpsExceeded) << "its blob still works, so DELETE_KEY keeps its record";

    // Fifteen rollback-resistant keys and the imported one fill the table.
    std::vector<Bytes> resistant;
    for (int i = 0; i < 15; ++i) {
        resistant.push_back(generate(aes({km::kModeEcb}, {P(km::kTagMaxUsesPerBoot, 1)})));
        ASSERT_TRUE(header_of(resistant.back()).rollback_resistant);
        ASSERT_EQ(begin_status(resistant.back()), 0);
    }
    const Bytes newcomer = import(aes({km::kModeEcb}, {P(km::kTagMaxUsesPerBoot, 1)}), Bytes(16, 0x62));
    // This is the table of use records, not that of running operations: every earlier operation
    // was aborted, so handles are free. A limited key cannot begin unless its use can be recorded.
    EXPECT_EQ(begin_status(newcomer), kTooManyOperations);
    // Has no use or rate limit and therefore needs no record, so it can begin although that table
    // is full.
    const Bytes plain = generate(aes());
    const uint64_t running = begin_ok(plain);

    EXPECT_EQ(km().delete_all_keys(), 0);
    EXPECT_EQ(update(running), kInvalidHandle) << "every running operation ends";
    EXPECT_EQ(begin_status(imported), kMaxOpsExceeded) << "a record of a blob outside the table stays";
    EXPECT_EQ(begin_status(resistant[0]), kInvalidKeyBlob);
    EXPECT_EQ(begin_status(newcomer), 0) << "the records of the blobs that died made room";
}

TEST_F(KeyCommandsTest, AnUpgradeWithAFullRollbackTableKeepsTheKeyRollbackResistant) {
    with_storage();
    const Bytes old_blob = generate(aes());
    const uint64_t old_id = header_of(old_blob).key_id;
    fill_rollback_table(0x1000);
    // With no free entry, generation still succeeds but the key is not rollback resistant. An
    // upgrade that treated the new id the same way would silently lose that property.
    ASSERT_FALSE(header_of(generate(aes())).rollback_resistant) << "the table is full";

    Bytes new_blob;
    ASSERT_EQ(km().upgrade_key(old_blob, {}, &new_blob), 0);
    const auto new_key = header_of(new_blob);
    EXPECT_TRUE(new_key.rollback_resistant);
    EXPECT_EQ(rollback_check(new_key.key_id), 0);
    EXPECT_EQ(rollback_check(old_id), kNotPresent);
    // The entry has to be given up by the old id before the new one can take it, as there is no
    // other room.
    EXPECT_EQ(rollback_entry(0), new_key.key_id) << "the new id took the old one's entry";
    km::KeyCharacteristics c;
    EXPECT_EQ(km().get_characteristics(old_blob, nullptr, nullptr, &c), kInvalidKeyBlob);
    EXPECT_EQ(begin_status(new_blob), 0);
}

TEST_F(KeyCommandsTest, AFailedUpgradeWithAFullRollbackTableLeavesTheOldKeyWorking) {
    with_storage();
    struct Case {
        const char *what;
        const char *fault;  // rpmb write failing, counted from the upgrade on
        unsigned nth;
        size_t response_len;
    };
    const Case cases[] = {
        {"the new id cannot be written", "rpmb:write", 2, 4096},
        {"the old id cannot be retired", "rpmb:write", 1, 4096},
        {"the response cannot hold the blob", nullptr, 0, 16 + kBlobHeaderSize},
    };
    uint64_t first = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the table, so the key generated next lands in entry 0 and the fill takes the
        // remaining 1535.
        ASSERT_EQ(km().delete_all_keys(), 0);
        const Bytes old_blob = generate(aes());
        const uint64_t old_id = header_of(old_blob).key_id;
        ASSERT_EQ(rollback_entry(0), old_id);
        fill_rollback_table(first);
        // Keeps the filler ids of the rounds apart: they start at 0x1000, 0x11000 and 0x21000.
        first += 0x10000;
        // Armed after the fill, so the count starts with the upgrade's own writes: the first takes
        // the old id out, the second puts the new one in its place.
        if (c.fault) k->faults.fail_nth(c.fault, c.nth, -3);
        EXPECT_NE(send(upgrade_request(old_blob), c.response_len).status(), 0);
        // Has to come before the checks below, so that a failure still pending cannot hit them.
        k->faults.clear();
        EXPECT_EQ(rollback_entry(0), old_id) << "the old id is back in its entry";
        EXPECT_EQ(rollback_check(old_id), 0);
        km::KeyCharacteristics ch;
        EXPECT_EQ(km().get_characteristics(old_blob, nullptr, nullptr, &ch), 0);
        EXPECT_EQ(begin_status(old_blob), 0);
        // Adding an unused id must fail. If undoing the upgrade had freed an entry, this would
        // succeed instead.
        EXPECT_EQ(send(Req(kHookRollbackAdd).u64(1), 8).status(), kTableFull) << "no entry was left behind";
    }
}

TEST_F(KeyCommandsTest, APkcs8ImportIsMeasuredOnWhatTheParserTook) {
    // The client flips the format between raw and PKCS#8 while the command
    // runs: whatever the parser took, PKCS#8 over the limit never reaches
    // the back end (which would answer kUnsupportedKeyFormat).
    const Params params = {P(km::kTagAlgorithm, km::kAlgAes)};
    const Req request = import_request(km::kFormatRaw, params, Bytes(65536, 0x30));
    auto obj = legacy(tessera());
    auto req = arena->alloc(request.size());
    req.fill(request.data());
    auto rsp = arena->alloc(8192);
    std::atomic<bool> stop{false};
    // The format is the first word after the 4-byte id. Both values fit in its low byte, so
    // changing that single byte switches the word without a half-written state.
    uint8_t *format = req.data() + 4;
    std::thread flipper([&] {
        // Each value is held for 1 to 64 microseconds, so that some flip
        // falls between any two reads.
        for (uint32_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            const uint8_t value = (n & 1) ? static_cast<uint8_t>(km::kFormatPkcs8) : static_cast<uint8_t>(km::kFormatRaw);
            __atomic_store_n(format, value, __ATOMIC_RELAXED);
            // The hold time varies with n: 1, 38, then 11 microseconds. As 37 is odd, 64 rounds
            // pass through every length from 1 to 64, so the flips do not settle into step with
            // the command.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1 + (n * 37) % 64);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    });
    std::map<int32_t, int> statuses;
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(nw->command(obj, req, rsp), 0);
        ++statuses[rsp.i32(0)];
    }
    // The thread writes into the request buffer, so it is stopped and joined before the results
    // are judged and the buffer goes away.
    stop = true;
    flipper.join();
    EXPECT_EQ(statuses.count(kUnsupportedKeyFormat), 0u);
    // A parser that took PKCS#8 refuses the length; one that took raw refuses the key size with
    // -6. Timing decides how often each occurs, so neither is required to appear.
    for (const auto &[status, n] : statuses) EXPECT_TRUE(status == kInvalidInputLength || status == -6) << status;
}

TEST_F(KeyCommandsTest, AShortKeyResponseIsLoggedWithTheBlobWritersTexts) {
    const Bytes blob = generate(aes());
    // What the generated blob holds beyond its header; the generate and upgrade cases use it to
    // work out the required length.
    const uint32_t material = static_cast<uint32_t>(blob.size() - kBlobHeaderSize);
    const std::string common = "serializeCommon: rsplen less than required length rsplen:";
    // This text counts the room from the blob's offset on, whereas the common one gives the whole
    // response length. An import into 32 bytes plus the header thus reports the header size as its
    // space and the header plus 16 as required.
    auto key_blob = [](uint32_t space, uint32_t required) {
        return "serializeKeyBlob: rsplen less than required length rsplen: " + std::to_string(space) +
               " required_len: " + std::to_string(required);
    };
    struct Case {
        const char *what;
        Req request;
        size_t response_len;
        std::string text;
    };
    const Case cases[] = {
        {"generate below the blob offset", generate_request(aes()), 31, common + "31"},
        {"generate without room for the material", generate_request(aes()), 32 + kBlobHeaderSize + material - 1,
         key_blob(kBlobHeaderSize + material - 1, kBlobHeaderSize + material)},
        {"import below the blob offset", import_request(km::kFormatRaw, aes(), Bytes(16, 1)), 20, common + "20"},
        {"import with room for the header only", import_request(km::kFormatRaw, aes(), Bytes(16, 1)),
         32 + kBlobHeaderSize, key_blob(kBlobHeaderSize, kBlobHeaderSize + 16)},
        {"upgrade below the blob offset", upgrade_request(blob), 15, common + "15"},
        {"upgrade with room for the header only", upgrade_request(blob), 16 + kBlobHeaderSize,
         key_blob(kBlobHeaderSize, kBlobHeaderSize + material)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Done per case, since several cases log the same phrase and the count below must cover
        // one command only.
        k->clear_logs();
        EXPECT_EQ(send(c.request, c.response_len).status(), kInsufficientBuffer);
        EXPECT_TRUE(logged(c.text)) << c.text;
        size_t short_texts = 0;
        // Both writers' texts contain this phrase, so a refusal logged at two levels would be
        // counted twice.
        for (const auto &l : tessera_logs()) short_texts += l.find("rsplen less than required length") != std::string::npos;
        EXPECT_EQ(short_texts, 1u) << "one text, the writer's";
    }
}

}  // namespace
}  // namespace vesk::test
