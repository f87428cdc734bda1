// Mutation fuzzing of tessera's command handlers through command buffers.
//
// Valid requests of the key, operation, attestation and Gatekeeper commands
// are recorded as they go out through the normal-world clients (AES, HMAC,
// RSA and EC keys, the test PKI's attestation keys), beside hook requests over the parsers no command reaches yet (the
// DER reader, the X.509 parser and writer, the key-material checks); a
// fixed-seed generator then derives mutants of them (flipped bytes,
// boundary values in the u32 fields, truncation, extension, altered list
// counts and entries, short response buffers) and sends each. Every command must come back from a
// living tessera with a status that is 0, a Keymaster error or (Gatekeeper
// only) a retry timeout, and a failing command's response must be zero
// after its status word. At the end the heap is back at its baseline and a
// fresh load of tessera answers.
//
// The command id word is never mutated, so the fuzz stays on the commands
// it was seeded with (a mutated id could reach SET_VERSION or provisioning
// and end the run's coverage).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "asym_fixture.h"
#include "attest/attest_fixture.h"
#include "client/gk_client.h"

namespace vesk::test {
namespace {


constexpr uint32_t kFuzzSeed = 0x7E55E4A1;
// Scaled with the seed set, so each seed keeps its share of mutants.
constexpr int kMutants = 11000;
constexpr int kEpoch = 250;  // mutants between rebuilds of the seed set
constexpr size_t kMaxReported = 25;

constexpr uint32_t kCmdAttest = 0x115, kCmdProvisionAttestKey = 0x209, kCmdProvisionDeviceIds = 0x20A;

// Fixed header size and the offset of its parameter-list pair (0: none).
struct Layout {
    size_t header;
    size_t list_at;
};
Layout layout_of(uint32_t cmd) {
    switch (cmd) {
        case kCmdGenerateKey: return {12, 4};
        case kCmdImportKey: return {24, 8};
        case kCmdGetCharacteristics: return {28, 0};
        case kCmdExportKey: return {32, 0};
        case kCmdDeleteKey: return {12, 0};
        case kCmdBegin: return {24, 16};
        case kCmdUpdate: return {28, 12};
        case kCmdFinish: return {36, 12};
        case kCmdAbort: return {12, 0};
        case kCmdUpgrade: return {20, 12};
        case kCmdAttest: return {92, 12};
        case kCmdProvisionAttestKey: return {52, 0};
        case kCmdProvisionDeviceIds: return {12, 4};
        default: return {32, 0};  // Gatekeeper
    }
}

// Where a command's key-blob (offset, length) pair sits, 0 for none.
size_t blob_pair_of(uint32_t cmd) {
    switch (cmd) {
        case kCmdGetCharacteristics:
        case kCmdExportKey:
        case kCmdDeleteKey:
        case kCmdUpgrade:
        case kCmdAttest: return 4;
        case kCmdBegin: return 8;
        default: return 0;
    }
}

bool is_gatekeeper(uint32_t cmd) { return cmd == kCmdGkEnroll || cmd == kCmdGkVerify; }

bool is_keymaster_error(int32_t st) {
    if (st >= -41 && st <= -1) return true;
    if (st >= -66 && st <= -44) return true;
    return st == -72 || st == -100 || st == -101 || st == -1000 || st == -10001 || (st >= -10005 && st <= -10003);
}

// One recorded request. Operation commands (UPDATE, FINISH, ABORT) name the
// operation kind whose fresh handle is put at offset 4 before each mutant.
struct Seed {
    Bytes request;
    size_t response_len = 0;
    size_t used_len = 4;  // the valid response's last non-zero byte + 1
    int op_kind = -1;
    // DELETE_KEY and UPGRADE retire their blob: each mutant gets the blob
    // of a key generated with these parameters just before.
    bool fresh_blob = false;
    Params blob_params;
};

// How to start one kind of operation; the inputs its recorded UPDATE and
// FINISH carry, when not the default ones.
struct OpKind {
    uint32_t purpose;
    Bytes blob;
    Params params;
    Bytes update_input = {};
    Bytes finish_input = {};
    Bytes signature = {};
};

class CommandFuzzTest : public KeymasterTest {
protected:
    void SetUp() override {
        KeymasterTest::SetUp();
        km().output_slack = 512;  // room for RSA and EC outputs
        k->advance_clock(1000);  // an uptime of 0 refuses every verification
        ASSERT_EQ(get_version().status(), 0);
    }

    // A client whose commands are also kept as seeds while recording is on.
    km::Transport recording_transport() {
        return [this](const Bytes &request, size_t response_len) -> std::optional<Bytes> {
            Rsp r = send(request, response_len);
            if (r.invoke_result != 0) return std::nullopt;
            if (recording_ && r.status() == 0) {
                Seed s;
                s.request = request;
                s.response_len = response_len;
                size_t used = r.bytes.size();
                while (used > 4 && r.bytes[used - 1] == 0) --used;
                s.used_len = used;
                s.op_kind = recording_op_;
                seeds_.push_back(std::move(s));
            }
            return r.bytes;
        };
    }
    km::Keymaster &rec() {
        if (!rec_) {
            rec_ = std::make_unique<km::Keymaster>(recording_transport());
            rec_->output_slack = 512;
        }
        return *rec_;
    }
    km::Gatekeeper &gk() {
        if (!gk_) gk_ = std::make_unique<km::Gatekeeper>(recording_transport());
        return *gk_;
    }

    static Params aes_params(uint32_t bits, std::vector<uint32_t> modes, std::vector<uint32_t> pads, Params extra = {}) {
        Params p = {P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, bits), P(km::kTagPurpose, km::kPurposeEncrypt),
                    P(km::kTagPurpose, km::kPurposeDecrypt), Pbool(km::kTagNoAuthRequired)};
        for (uint32_t m : modes) p.push_back(P(km::kTagBlockMode, m));
        for (uint32_t pad : pads) p.push_back(P(km::kTagPadding, pad));
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }
    static Params hmac_params(uint32_t digest, uint32_t min_mac, uint32_t bits, Params extra = {}) {
        Params p = {P(km::kTagAlgorithm, km::kAlgHmac), P(km::kTagPurpose, km::kPurposeSign),
                    P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, digest),
                    P(km::kTagMinMacLength, min_mac), Pbool(km::kTagNoAuthRequired)};
        if (bits != 0) p.push_back(P(km::kTagKeySize, bits));
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }

    Seed export_seed(const Bytes &request) {
        Seed s;
        s.request = request;
        s.response_len = km().blob_response_len;
        return s;
    }

    // A test hook with its arguments: the parsers no command reaches yet (the
    // DER reader, the X.509 parser and writer, the key-material checks).
    void probe_seed(uint32_t id, const Bytes &args) {
        Seed s;
        s.request = Req(id).bytes(args).data();
        s.response_len = 4096;
        seeds_.push_back(std::move(s));
    }

    static Bytes blob_field(const Bytes &b) {
        Bytes out(4);
        km::wire::put32(out, 0, static_cast<uint32_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    // RSA and EC keys, their operations, and the seeds of the hooks over
    // their parsers.
    void build_asym_seeds(std::vector<OpKind> &kinds) {
        using namespace asym;
        Pkey rsa = load_key("rsa1024.pem"), ec = load_key("ec_p256.pem");
        ASSERT_TRUE(rsa && ec);
        Bytes rsa_blob, ec_blob, ec_generated, out;
        ASSERT_EQ(rec().import_key(rsa_params(), km::kFormatPkcs8, pkcs8_der(rsa.get()), &rsa_blob), 0);
        const auto [x, y] = ec_point(ec.get(), 32);
        Bytes ec_material(28, 0);
        km::wire::put32(ec_material, 0, 256);
        for (uint32_t i = 0; i < 3; ++i) {
            km::wire::put32(ec_material, 4 + 8 * i, 28 + 32 * i);
            km::wire::put32(ec_material, 8 + 8 * i, 32);
        }
        const Bytes d = key_number(ec.get(), "priv", 32);
        for (const Bytes *v : {&d, &x, &y}) ec_material.insert(ec_material.end(), v->begin(), v->end());
        ASSERT_EQ(rec().import_key(ec_params(), km::kFormatPkcs8, ec_material, &ec_blob), 0);
        ASSERT_EQ(rec().generate_key(ec_params({P(km::kTagKeySize, 224)}), &ec_generated), 0);
        ASSERT_EQ(rec().export_key(rsa_blob, km::kFormatX509, nullptr, nullptr, &out), 0);
        ASSERT_EQ(rec().export_key(ec_blob, km::kFormatX509, nullptr, nullptr, &out), 0);

        const Bytes head(32, 0x5A), tail(96, 0x5A);
        Bytes msg = head;
        msg.insert(msg.end(), tail.begin(), tail.end());
        const Bytes ct = ossl_rsa_encrypt(rsa.get(), km::kPadPkcs1Encrypt, km::kDigestNone, ascending(20));
        const Bytes rsa_sig = ossl_rsa_sign(rsa.get(), km::kPadPkcs1Sign, km::kDigestSha256, msg);
        const Bytes ec_sig = ecdsa_verify_form(ecdsa_raw(ossl_ecdsa_sign(ec.get(), km::kDigestSha256, msg), 32));
        kinds.push_back({km::kPurposeSign, rsa_blob, op_params(km::kPadRsaPss, km::kDigestSha256), head, tail});
        kinds.push_back({km::kPurposeSign, rsa_blob, op_params(km::kPadNone, km::kDigestNone), head, tail});
        kinds.push_back({km::kPurposeVerify, rsa_blob, op_params(km::kPadPkcs1Sign, km::kDigestSha256), head, tail,
                         rsa_sig});
        kinds.push_back({km::kPurposeEncrypt, rsa_blob, op_params(km::kPadRsaOaep, km::kDigestSha256), head,
                         Bytes(16, 0x5A)});
        kinds.push_back({km::kPurposeDecrypt, rsa_blob, op_params(km::kPadPkcs1Encrypt, km::kDigestNone),
                         Bytes(ct.begin(), ct.begin() + 64), Bytes(ct.begin() + 64, ct.end())});
        kinds.push_back({km::kPurposeSign, ec_blob, {P(km::kTagDigest, km::kDigestSha256)}, head, tail});
        kinds.push_back({km::kPurposeSign, ec_generated, {P(km::kTagDigest, km::kDigestNone)}, head, tail});
        kinds.push_back({km::kPurposeVerify, ec_blob, {P(km::kTagDigest, km::kDigestSha256)}, head, tail, ec_sig});

        // Attestation: the test PKI's keys and identifiers provisioned, then
        // ATTEST of both keys (the EC one with identifiers).
        using attest::pki_a;
        const km::Params ids = {P(km::kTagAttestationIdBrand, Bytes{'v'}), P(km::kTagAttestationIdBrand + 7, Bytes{'m'})};
        ASSERT_EQ(rec().provision_attest_key(pki_a().rsa(), pki_a().ec()), 0);
        ASSERT_EQ(rec().provision_device_ids(ids), 0);
        km::Params attest_params = {P(km::kTagAttestationChallenge, Bytes{'c'}),
                                    P(km::kTagAttestationApplicationId, Bytes{'a'})};
        ASSERT_EQ(rec().attest_key(rsa_blob, attest_params, attest::kNotBefore, attest::kNotAfter, nullptr), 0);
        attest_params.insert(attest_params.end(), ids.begin(), ids.end());
        ASSERT_EQ(rec().attest_key(ec_blob, attest_params, attest::kNotBefore, attest::kNotAfter, nullptr), 0);

        // The hooks: a certificate OpenSSL made, for the X.509 parser and a
        // DER reader walk; both kinds of key material; the SPKI writer.
        const Bytes cert_der = self_signed_certificate(ec.get(), "fuzz");
        probe_seed(0x7E050004, blob_field(cert_der));
        Bytes walk = blob_field(cert_der);
        const uint32_t steps[] = {7, 0x30, 16, 7, 0x30, 16, 20, 7, 0xA0, 0, 10, 21, 5, 0x02, 5, 0x30, 14, 19, 12, 13, 2};
        Bytes program(4);
        km::wire::put32(program, 0, 12);
        for (uint32_t v : steps) {
            Bytes w(4);
            km::wire::put32(w, 0, v);
            program.insert(program.end(), w.begin(), w.end());
        }
        walk.insert(walk.end(), program.begin(), program.end());
        probe_seed(0x7E050002, walk);
        Bytes rsa_material = Bytes(12, 0);
        km::wire::put32(rsa_material, 0, 3);
        km::wire::put32(rsa_material, 4, 2);
        km::wire::put32(rsa_material, 8, 1024);
        const Bytes m = read_material(rsa_blob);
        const Bytes mf = blob_field(m);
        rsa_material.insert(rsa_material.end(), mf.begin(), mf.end());
        probe_seed(0x7E050006, rsa_material);
        probe_seed(0x7E050007, blob_field(ec_material));
        Bytes spki(4);
        km::wire::put32(spki, 0, 3);
        for (const Bytes &f : {Bytes{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}}) {
            const Bytes b = blob_field(f);
            spki.insert(spki.end(), b.begin(), b.end());
        }
        Bytes one(4);
        km::wire::put32(one, 0, 1);
        spki.insert(spki.end(), one.begin(), one.end());
        for (const Bytes &f : {Bytes{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, x, y}) {
            const Bytes b = blob_field(f);
            spki.insert(spki.end(), b.begin(), b.end());
        }
        probe_seed(0x7E050005, spki);
    }

    // A blob's plain material (the blob reader hook, with decryption).
    Bytes read_material(const Bytes &blob) {
        Req r(0x7E040006);
        r.u32(1).u32(0).u32(static_cast<uint32_t>(blob.size())).bytes(blob).u32(0).u32(0).u32(0);
        Rsp rsp = send(r, 12 + 4 + 319 + 4 + 4096);
        const uint32_t len = rsp.u32(12 + 4 + 319);
        const size_t at = 12 + 4 + 319 + 4;
        return Bytes(rsp.bytes.begin() + at, rsp.bytes.begin() + at + len);
    }

    // Records one valid request of every fuzzed command. Keys with use or
    // rate limits are generated but never begun, so no velocity record
    // outlives the run.
    void build_seeds() {
        seeds_.clear();
        ops_.clear();
        recording_ = true;
        recording_op_ = -1;
        const Bytes app_id = {'a', 'p', 'p'}, app_data = {'d', 'a', 't', 'a', '!'};
        Bytes aes128, aes256gcm, aes_app, hmac256, hmac_imported, victim, b;

        ASSERT_EQ(rec().generate_key(aes_params(128, {km::kModeEcb, km::kModeCbc}, {km::kPadNone, km::kPadPkcs7},
                                                {Pbool(km::kTagCallerNonce)}),
                                     &aes128), 0);
        ASSERT_EQ(rec().generate_key(aes_params(256, {km::kModeGcm}, {km::kPadNone}, {P(km::kTagMinMacLength, 96)}),
                                     &aes256gcm), 0);
        ASSERT_EQ(rec().generate_key(hmac_params(km::kDigestSha256, 128, 256), &hmac256), 0);
        ASSERT_EQ(rec().generate_key(aes_params(192, {km::kModeCtr}, {km::kPadNone},
                                                {P(km::kTagMaxUsesPerBoot, 3), P(km::kTagMinSecondsBetweenOps, 2),
                                                 P(km::kTagActiveDatetime, 1000), P(km::kTagUsageExpireDatetime, ~0ull >> 1),
                                                 P(km::kTagUserId, 5)}),
                                     &b), 0);
        ASSERT_EQ(rec().generate_key({P(km::kTagAlgorithm, km::kAlgHmac), P(km::kTagPurpose, km::kPurposeSign),
                                      P(km::kTagDigest, km::kDigestSha512), P(km::kTagMinMacLength, 256),
                                      P(km::kTagKeySize, 512), P(km::kTagUserSecureId, 0x1122334455667788ull),
                                      P(km::kTagUserAuthType, 2), P(km::kTagAuthTimeout, 60)},
                                     &b), 0);
        ASSERT_EQ(rec().import_key(aes_params(128, {km::kModeEcb}, {km::kPadNone},
                                              {P(km::kTagApplicationId, app_id), P(km::kTagApplicationData, app_data)}),
                                   km::kFormatRaw, Bytes(16, 0x3C), &aes_app), 0);
        ASSERT_EQ(rec().import_key(hmac_params(km::kDigestSha256, 160, 0), km::kFormatRaw, Bytes(32, 0xA5),
                                   &hmac_imported), 0);
        ASSERT_EQ(rec().import_key(aes_params(256, {km::kModeCbc}, {km::kPadPkcs7}), km::kFormatRaw, Bytes(32, 0x77), &b),
                  0);

        km::KeyCharacteristics c;
        ASSERT_EQ(rec().get_characteristics(aes128, nullptr, nullptr, &c), 0);
        ASSERT_EQ(rec().get_characteristics(aes_app, &app_id, &app_data, &c), 0);
        ASSERT_EQ(rec().get_characteristics(hmac256, nullptr, nullptr, &c), 0);
        // EXPORT of a symmetric key is refused; its seed is recorded by hand.
        {
            km::wire::Request r(kCmdExportKey, 32);
            r.field(4, aes_app);
            r.u32(12, km::kFormatRaw);
            r.optional(16, &app_id);
            r.optional(24, &app_data);
            seeds_.push_back(export_seed(r.bytes()));
            km::wire::Request r2(kCmdExportKey, 32);
            r2.field(4, hmac256);
            seeds_.push_back(export_seed(r2.bytes()));
        }

        // Keys of their own for the commands that retire a blob.
        const Params app_key = aes_params(128, {km::kModeEcb}, {km::kPadNone},
                                          {P(km::kTagApplicationId, app_id), P(km::kTagApplicationData, app_data)});
        const std::vector<std::pair<uint32_t, Params>> retiring = {
            {kCmdUpgrade, hmac_params(km::kDigestSha256, 128, 128)},
            {kCmdUpgrade, app_key},
            {kCmdDeleteKey, aes_params(128, {km::kModeEcb}, {km::kPadNone})},
            {kCmdDeleteKey, hmac_params(km::kDigestSha256, 128, 128)},
        };
        for (const auto &[cmd, params] : retiring) {
            ASSERT_EQ(km().generate_key(params, &victim), 0);
            const size_t at = seeds_.size();
            if (cmd == kCmdUpgrade) {
                const bool with_app = params.size() == app_key.size();
                ASSERT_EQ(rec().upgrade_key(victim,
                                            with_app ? Params{P(km::kTagApplicationId, app_id),
                                                              P(km::kTagApplicationData, app_data)}
                                                     : Params{},
                                            &b), 0);
            } else {
                ASSERT_EQ(rec().delete_key(victim), 0);
            }
            ASSERT_EQ(seeds_.size(), at + 1);
            seeds_[at].fresh_blob = true;
            seeds_[at].blob_params = params;
        }

        // Operations: BEGIN, UPDATE, FINISH of each kind, and an ABORT.
        const Bytes iv(16, 0x42), aad = {1, 2, 3, 4, 5};
        ops_ = {
            {km::kPurposeEncrypt, aes128, {P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone)}},
            {km::kPurposeEncrypt, aes128,
             {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7), P(km::kTagNonce, iv)}},
            {km::kPurposeDecrypt, aes128, {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadNone),
                                           P(km::kTagNonce, iv)}},
            {km::kPurposeEncrypt, aes256gcm,
             {P(km::kTagBlockMode, km::kModeGcm), P(km::kTagPadding, km::kPadNone), P(km::kTagMacLength, 128)}},
            {km::kPurposeEncrypt, aes_app, {P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone),
                                            P(km::kTagApplicationId, app_id), P(km::kTagApplicationData, app_data)}},
            {km::kPurposeSign, hmac256, {P(km::kTagDigest, km::kDigestSha256), P(km::kTagMacLength, 256)}},
            {km::kPurposeVerify, hmac_imported, {P(km::kTagDigest, km::kDigestSha256)}},
        };
        ASSERT_NO_FATAL_FAILURE(build_asym_seeds(ops_));
        Bytes mac;
        {
            // A real MAC for the verify kind's FINISH signature.
            km::BeginResult br;
            ASSERT_EQ(km().begin(km::kPurposeSign, hmac_imported,
                                 {P(km::kTagDigest, km::kDigestSha256), P(km::kTagMacLength, 256)}, &br), 0);
            km::UpdateResult u;
            ASSERT_EQ(km().update(br.handle, {}, Bytes(32, 0x5A), &u), 0);
            ASSERT_EQ(km().finish(br.handle, {}, Bytes(8, 0x11), {}, &mac), 0);
        }
        for (int kind = 0; kind < static_cast<int>(ops_.size()); ++kind) {
            const OpKind &op = ops_[kind];
            const bool gcm = kind == 3;
            km::BeginResult br;
            recording_op_ = -1;
            ASSERT_EQ(rec().begin(op.purpose, op.blob, op.params, &br), 0) << "kind " << kind;
            recording_op_ = kind;
            km::UpdateResult u;
            const bool custom = !op.update_input.empty();
            ASSERT_EQ(rec().update(br.handle, gcm ? Params{P(km::kTagAssociatedData, aad)} : Params{},
                                   custom ? op.update_input : Bytes(32, 0x5A), &u),
                      0) << "kind " << kind;
            Bytes out;
            const bool verify = op.purpose == km::kPurposeVerify;
            const Bytes finish_input = custom ? op.finish_input : verify ? Bytes(8, 0x11) : Bytes(16, 0x5A);
            const Bytes signature = custom ? op.signature : verify ? mac : Bytes{};
            ASSERT_EQ(rec().finish(br.handle, {}, finish_input, signature, &out), 0) << "kind " << kind;
            recording_op_ = -1;
            ASSERT_EQ(km().begin(op.purpose, op.blob, op.params, &br), 0);
            recording_op_ = kind;
            ASSERT_EQ(rec().abort(br.handle), 0);
            recording_op_ = -1;
        }

        // Gatekeeper: a first enrolment, a re-enrolment and a verification.
        const Bytes pw1 = {'f', 'i', 'r', 's', 't'}, pw2 = {'s', 'e', 'c', 'o', 'n', 'd'};
        Bytes h1, h2, token;
        ASSERT_EQ(gk().enroll(7, nullptr, nullptr, pw1, &h1), 0);
        ASSERT_EQ(gk().enroll(7, &h1, &pw1, pw2, &h2), 0);
        ASSERT_EQ(gk().verify(7, 0x0102030405060708ull, h2, pw2, &token), 0);
        recording_ = false;
    }

    // Puts a fresh handle of the seed's operation kind at offset 4; the
    // handle, 0 for seeds of other commands.
    uint64_t prepare(Seed &s) {
        if (s.fresh_blob) {
            Bytes blob;
            EXPECT_EQ(km().generate_key(s.blob_params, &blob), 0);
            const uint32_t at = get32(s.request, 4);
            EXPECT_EQ(get32(s.request, 8), blob.size()) << "a fresh blob of another size";
            if (get32(s.request, 8) == blob.size()) std::copy(blob.begin(), blob.end(), s.request.begin() + at);
        }
        if (s.op_kind < 0) return 0;
        const OpKind &op = ops_[s.op_kind];
        km::BeginResult br;
        const int32_t st = km().begin(op.purpose, op.blob, op.params, &br);
        EXPECT_EQ(st, 0) << "fresh operation of kind " << s.op_kind;
        if (st != 0) return 0;
        km::wire::put64(s.request, 4, br.handle);
        return br.handle;
    }

    uint32_t boundary(const Bytes &req, size_t header) {
        const uint32_t n = static_cast<uint32_t>(req.size());
        const uint32_t values[] = {0u, 1u, 2u, 4u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffffcu, 0x10000u,
                                   n, n - 1, n + 1, n - 4, n + 4, static_cast<uint32_t>(header),
                                   static_cast<uint32_t>(header - 1), 0x15555556u /* 12x wraps to 8 */,
                                   0x40000000u, 0x0aaaaaabu};
        return values[rng_() % (sizeof(values) / sizeof(values[0]))];
    }

    // One mutation of req (never the command id) and perhaps of the
    // response length.
    void mutate_once(Bytes &req, size_t &rsp_len, const Seed &seed, const Layout &lay) {
        const uint32_t choice = rng_() % 11;
        switch (choice) {
            case 0: {  // flip bytes
                if (req.size() <= 4) break;
                const int n = 1 + static_cast<int>(rng_() % 4);
                for (int i = 0; i < n; ++i) req[4 + rng_() % (req.size() - 4)] ^= static_cast<uint8_t>(1 + rng_() % 255);
                break;
            }
            case 1:  // a header field
                if (lay.header > 4) put32(req, 4 + 4 * (rng_() % ((lay.header - 4) / 4)), boundary(req, lay.header));
                break;
            case 2:  // any u32, aligned or not
                if (req.size() >= 8) put32(req, 4 + rng_() % (req.size() - 7), boundary(req, lay.header));
                break;
            case 3:  // truncate
                if (!req.empty()) req.resize(rng_() % req.size());
                break;
            case 4: {  // extend (a request truncated into its id gets the id back)
                if (req.size() < 4) {
                    req.resize(4);
                    put32(req, 0, get32(seed.request, 0));
                }
                const size_t n = 1 + rng_() % 64;
                const bool zeros = rng_() % 2;
                for (size_t i = 0; i < n; ++i) req.push_back(zeros ? 0 : static_cast<uint8_t>(rng_()));
                break;
            }
            case 5: {  // the list's count or offset
                if (lay.list_at == 0) break;
                const uint32_t count = get32(req, lay.list_at + 4);
                const uint32_t counts[] = {0u, 1u, count - 1, count + 1, count * 2, 0xffffffffu, 0x15555556u,
                                           0x80000000u, 16u, 17u, 64u, 65u, 0x0aaaaaabu};
                if (rng_() % 3 == 0) put32(req, lay.list_at, boundary(req, lay.header));
                else put32(req, lay.list_at + 4, counts[rng_() % (sizeof(counts) / sizeof(counts[0]))]);
                break;
            }
            case 6: {  // one list entry: tag, value, or the data's offset/length
                if (lay.list_at == 0) break;
                const uint32_t off = get32(req, lay.list_at), count = get32(req, lay.list_at + 4);
                if (count == 0 || count > 64 || off + 12ull * count > req.size()) break;
                const size_t entry = off + 12 * (rng_() % count);
                const uint32_t tags[] = {km::kTagPurpose, km::kTagAlgorithm, km::kTagKeySize, km::kTagBlockMode,
                                         km::kTagDigest, km::kTagPadding, km::kTagCallerNonce, km::kTagMinMacLength,
                                         km::kTagApplicationId, km::kTagApplicationData, km::kTagNonce,
                                         km::kTagAssociatedData, km::kTagAuthToken, km::kTagMacLength,
                                         km::kTagUserSecureId, km::kTagAuthTimeout, km::kTagActiveDatetime,
                                         km::kTagRsaPublicExponent, km::kTagEcCurve, km::kBignum | 9999, 0u,
                                         0xffffffffu, km::kBytes | 0x0fffffff};
                switch (rng_() % 4) {
                    case 0: put32(req, entry, tags[rng_() % (sizeof(tags) / sizeof(tags[0]))]); break;
                    case 1: put32(req, entry, static_cast<uint32_t>(rng_())); break;
                    case 2: put32(req, entry + 4, boundary(req, lay.header)); break;
                    default: put32(req, entry + 8, boundary(req, lay.header)); break;
                }
                break;
            }
            case 7: {  // a (offset, length) pair's length near the request's end
                if (lay.header <= 8) break;
                const size_t pair = 4 + 4 * (rng_() % ((lay.header - 8) / 4));
                const uint32_t off = get32(req, pair);
                const int32_t delta = static_cast<int32_t>(rng_() % 9) - 4;
                put32(req, pair + 4, static_cast<uint32_t>(static_cast<int64_t>(req.size()) - off + delta));
                break;
            }
            case 8: {  // the response buffer
                const uint32_t how = rng_() % 3;
                if (how == 0) rsp_len = rng_() % 65;
                else if (how == 1) rsp_len = seed.used_len + rng_() % 5 - 2;
                else rsp_len = seed.used_len > 8 ? seed.used_len - 1 - rng_() % 8 : seed.used_len;
                break;
            }
            case 9: {  // a field of the key blob's header, read before any check
                const size_t pair = blob_pair_of(get32(seed.request, 0));
                if (pair == 0) break;
                const uint32_t at = get32(req, pair), len = get32(req, pair + 4);
                if (at < 4 || at > req.size() || len > req.size() - at || len < 400) break;
                const uint32_t fields[] = {16, 20, 24, 273, 319, 323, 327, 339, 355, 359, 363,
                                           static_cast<uint32_t>(rng_() % 395)};
                const uint32_t field = fields[rng_() % (sizeof(fields) / sizeof(fields[0]))];
                const uint32_t values[] = {0u, 1u, 395u, 396u, len, len - 1, len + 1, len - 395, 0x7fffffffu,
                                           0xffffffffu, 0x80000000u, 255u, 64u, 65u, 0x100u};
                const uint32_t v = values[rng_() % (sizeof(values) / sizeof(values[0]))];
                if (rng_() % 4 == 0) req[at + field] = static_cast<uint8_t>(v);
                else put32(req, at + field, v);
                break;
            }
            default: {  // splice a stretch of another seed of any command
                const Seed &other = seeds_[rng_() % seeds_.size()];
                if (other.request.size() <= 4 || req.size() <= 4) break;
                const size_t from = 4 + rng_() % (other.request.size() - 4);
                const size_t len = std::min<size_t>(1 + rng_() % 32, other.request.size() - from);
                const size_t to = 4 + rng_() % (req.size() - 4);
                for (size_t i = 0; i < len && to + i < req.size(); ++i) req[to + i] = other.request[from + i];
                break;
            }
        }
    }

    void report(const std::string &what, uint32_t cmd, const Bytes &req, size_t rsp_len) {
        ++failures_;
        if (failures_ > kMaxReported) return;
        char head[96];
        std::snprintf(head, sizeof head, "cmd 0x%x, response_len %zu, request (%zu bytes): ", cmd, rsp_len, req.size());
        ADD_FAILURE() << what << "\n  " << head << hex(req);
    }

    // Back to a living, rooted tessera after a dead invoke.
    void revive() {
        reload();
        rec_.reset();
        gk_.reset();
        set_root_of_trust();
        ASSERT_EQ(get_version().status(), 0);
    }

    std::mt19937 rng_{kFuzzSeed};
    std::vector<Seed> seeds_;
    std::vector<OpKind> ops_;
    bool recording_ = false;
    int recording_op_ = -1;
    size_t failures_ = 0;
    std::map<uint32_t, std::set<int32_t>> seen_;

private:
    std::unique_ptr<km::Keymaster> rec_;
    std::unique_ptr<km::Gatekeeper> gk_;
};

TEST_F(CommandFuzzTest, MutatedRequestsGetAnErrorStatusAndLeaveNothingBehind) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(build_seeds());
    ASSERT_GE(seeds_.size(), 40u);
    std::set<uint32_t> commands;
    for (const Seed &s : seeds_) commands.insert(get32(s.request, 0));
    for (uint32_t cmd : {kCmdGenerateKey, kCmdImportKey, kCmdGetCharacteristics, kCmdExportKey, kCmdDeleteKey, kCmdBegin,
                         kCmdUpdate, kCmdFinish, kCmdAbort, kCmdUpgrade, kCmdGkEnroll, kCmdGkVerify})
        EXPECT_TRUE(commands.count(cmd)) << "no seed of command 0x" << std::hex << cmd;

    // The baseline: no key, no operation, no enrolled user, the caches loaded.
    ASSERT_EQ(km().delete_all_keys(), 0);
    ASSERT_EQ(km::Gatekeeper(recording_transport()).delete_all_users(), 0);
    const uint32_t baseline = heap_in_use();

    int successes = 0;
    for (int i = 0; i < kMutants && failures_ < kMaxReported; ++i) {
        if (i % kEpoch == 0) {
            ASSERT_EQ(km().delete_all_keys(), 0);
            ASSERT_EQ(km::Gatekeeper(recording_transport()).delete_all_users(), 0);
            k->advance_clock(1000);
            ASSERT_NO_FATAL_FAILURE(build_seeds());
        }
        Seed seed = seeds_[rng_() % seeds_.size()];
        const uint32_t cmd = get32(seed.request, 0);
        const Layout lay = layout_of(cmd);
        const uint64_t handle = prepare(seed);
        Bytes req = seed.request;
        size_t rsp_len = seed.response_len;
        const int rounds = 1 + static_cast<int>(rng_() % 3);
        for (int r = 0; r < rounds; ++r) mutate_once(req, rsp_len, seed, lay);

        Rsp rsp = send(req, rsp_len);
        if (rsp.invoke_result != 0) {
            report("invoke failed (" + std::to_string(rsp.invoke_result) + "): tessera dead or hung", cmd, req, rsp_len);
            ASSERT_NO_FATAL_FAILURE(revive());
            ASSERT_NO_FATAL_FAILURE(build_seeds());
            continue;
        }
        if (rsp_len >= 4) {
            const int32_t st = rsp.status();
            seen_[cmd].insert(st);
            const bool ok = st == 0 || is_keymaster_error(st) || (st > 0 && is_gatekeeper(cmd));
            if (!ok) report("status " + std::to_string(st) + " is no Keymaster result", cmd, req, rsp_len);
            if (st != 0 && !rsp.all_zero_from(4))
                report("failing status " + std::to_string(st) + " with a non-zero response", cmd, req, rsp_len);
            if (st == 0) ++successes;
            // A BEGIN that went through holds a table entry: give it back.
            if (cmd == kCmdBegin && st == 0 && rsp_len >= 16) {
                const int32_t ab = km().abort(rsp.u64(8));
                EXPECT_TRUE(ab == 0 || ab == kInvalidHandle) << ab;
            }
        }
        if (handle != 0) {
            const int32_t ab = km().abort(handle);
            if (ab != 0 && ab != kInvalidHandle) report("ABORT after the mutant: " + std::to_string(ab), cmd, req, rsp_len);
        }
        // GET_VERSION must still answer after every mutant.
        Rsp v = get_version();
        if (v.invoke_result != 0 || v.status() != 0) {
            report("GET_VERSION after the mutant: invoke " + std::to_string(v.invoke_result) + ", status " +
                       std::to_string(v.status()),
                   cmd, req, rsp_len);
            ASSERT_NO_FATAL_FAILURE(revive());
            ASSERT_NO_FATAL_FAILURE(build_seeds());
        }
    }
    EXPECT_EQ(failures_, 0u) << "failures found (first " << kMaxReported << " reported)";
    EXPECT_GT(successes, 0) << "no mutant was accepted: the mutations are all fatal";

    // Nothing is left behind: every operation ended, every key and user gone.
    ASSERT_EQ(km().delete_all_keys(), 0);
    ASSERT_EQ(km::Gatekeeper(recording_transport()).delete_all_users(), 0);
    EXPECT_EQ(heap_in_use(), baseline) << "heap bytes still held after the fuzz";

    // And tessera loads again and answers.
    reload();
    set_root_of_trust();
    EXPECT_EQ(get_version().status(), 0);

    std::string statuses;
    for (const auto &[cmd, set] : seen_) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%x:", cmd);
        statuses += b;
        for (int32_t st : set) statuses += " " + std::to_string(st);
        statuses += "\n";
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("command fuzz: %d mutants, %d accepted, %.1f s; statuses seen:\n%s", kMutants, successes, secs,
                statuses.c_str());
}

}  // namespace
}  // namespace vesk::test
