// The seed writer's tessera groups: tessera_commands and tessera_keyblob
// (requests recorded from the Keymaster and Gatekeeper clients), the parser
// hooks' arguments, and the attestation objects.
#include <openssl/evp.h>

#include "app_setup.h"
#include "attest_setup.h"
#include "client/gk_client.h"
#include "seed_writer.h"
#include "testing/openssl_oracle.h"

namespace vesk::fuzz {

using km::P;
using km::Params;
using km::Pbool;

namespace {

// The key blobs of the tessera seeds (imported on the seed device).
struct Keys {
    // Each blob is filled by an import_key call in tessera_command_seeds; the operation seeds and
    // the tessera_keyblob seeds then both draw on it.
    Bytes aes_cbc, aes_gcm, hmac, ec, rsa;
};

// BEGIN, UPDATE and FINISH of one operation as one input (UPDATE and
// FINISH take the BEGIN's handle).
void operation_seed(SeedFolder &out, const std::string &name, Recorder &rec, km::Keymaster &km, uint32_t purpose,
                    const Bytes &blob, const Params &params, const Bytes &input, const Bytes &signature = {}) {
    // Taken before BEGIN, so that rec.since(mark) yields this operation's requests and none of the
    // earlier ones in the shared log.
    const size_t mark = rec.log.size();
    km::BeginResult b;
    // A refused BEGIN writes no seed. Its request stays in the log, but the next seed takes a new
    // mark behind it.
    if (km.begin(purpose, blob, params, &b) != 0) return;
    km::UpdateResult u;
    km.update(b.handle, {}, input, &u);
    Bytes fin;
    km.finish(b.handle, {}, {}, signature, &fin);
    // The last list holds one flag byte per record: 0 for BEGIN, 1 for UPDATE and FINISH. Flag bit
    // 0 makes the tessera_commands target overwrite the recorded handle, which means nothing to
    // the device replaying it, with the one its own BEGIN returned.
    out.write(name, command_input(0, tessera_command_ids(), rec.since(mark), {0, 1, 1}));
}

}  // namespace

// Both clients send through one Recorder, so their requests land in a single log in call order,
// and a seed is the slice from a mark to the log's end. That is why each seed must be written
// before the next group of calls starts. The imports come before the seeds that use their blobs,
// and the deletions come last.
void tessera_command_seeds(const fs::path &dir) {
    FuzzDevice dev(TESSERA_IMAGE);
    tessera_boot_setup(dev, 0);
    Recorder rec(dev);
    km::Keymaster km(rec.transport());
    km.output_slack = 512;
    km::Gatekeeper gk(rec.transport());
    SeedFolder out(dir, "tessera_commands");
    const std::vector<uint32_t> table = tessera_command_ids();
    // The setup byte is the target's: bits 0-1 pick the boot and bit 2 makes storage fail. The
    // default 0 is the first boot with working storage.
    auto single = [&](const std::string &name, size_t mark, uint8_t setup = 0) {
        out.write(name, command_input(setup, table, rec.since(mark)));
    };

    // GENERATE_KEY of each kind. Generated keys are rollback resistant: their
    // ids live in this device's table only, so the keys the other seeds use
    // are imported (their blobs authenticate on every fuzz device).
    Bytes generated;
    size_t mark = rec.log.size();
    km.generate_key(aes_params(128, km::kModeCbc, km::kPadPkcs7), &generated);
    km.generate_key(aes_params(256, km::kModeGcm, km::kPadNone), &generated);
    single("generate-aes", mark);
    mark = rec.log.size();
    km.generate_key(hmac_params(), &generated);
    km.generate_key(ec_params(), &generated);
    single("generate-hmac-ec", mark);
    mark = rec.log.size();
    // Kept apart from the other kinds because the target lets a GENERATE_KEY naming RSA through
    // once per kRsaEvery (64) inputs and skips it otherwise.
    km.generate_key(rsa_params(), &generated);
    single("generate-rsa", mark);

    Keys k;
    // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t, so the cast is needed: a
    // plain int could have the wrong width. The SOTER import below reuses this key and declares
    // the same 1024 bits.
    test::Pkey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)), EVP_PKEY_free);
    test::Pkey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    mark = rec.log.size();
    // Raw material has to be exactly the declared size, 128 / 8 = 16 bytes here and 256 / 8 = 32
    // for the next key; otherwise aes_import answers KM_ERROR_IMPORT_PARAMETER_MISMATCH.
    km.import_key(aes_params(128, km::kModeCbc, km::kPadPkcs7), km::kFormatRaw, Bytes(16, 0x5A), &k.aes_cbc);
    km.import_key(aes_params(256, km::kModeGcm, km::kPadNone), km::kFormatRaw, Bytes(32, 0x6B), &k.aes_gcm);
    km.import_key(hmac_params(), km::kFormatRaw, Bytes(32, 0xA5), &k.hmac);
    single("import-aes-hmac", mark);
    mark = rec.log.size();
    km.import_key(ec_params(), km::kFormatPkcs8, ec_material(ec.get()), &k.ec);
    km.import_key(rsa_params(), km::kFormatPkcs8, test::pkcs8_der(rsa.get()), &k.rsa);
    Bytes exported;
    km.export_key(k.rsa, km::kFormatX509, nullptr, nullptr, &exported);
    single("import-ec-rsa-export", mark);

    mark = rec.log.size();
    km::KeyCharacteristics ch;
    km.get_characteristics(k.aes_cbc, nullptr, nullptr, &ch);
    Bytes upgraded;
    km.upgrade_key(k.aes_cbc, {}, &upgraded);
    km.export_key(k.ec, km::kFormatX509, nullptr, nullptr, &exported);
    single("characteristics-upgrade-export", mark);

    // 40 bytes take every path of the CBC encryption: 16 fill and flush the overflow buffer, 16 go
    // straight through, and 8 are held until FINISH pads them to a block, giving 48 bytes out.
    operation_seed(out, "aes-cbc-encrypt", rec, km, km::kPurposeEncrypt, k.aes_cbc,
                   {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7)}, Bytes(40, 0x11));
    // No nonce is passed, so BEGIN makes a random one. The 33 bytes are not a multiple of the
    // block and still come out at once in UPDATE; FINISH appends the 128 / 8 = 16 byte tag.
    operation_seed(out, "aes-gcm-encrypt", rec, km, km::kPurposeEncrypt, k.aes_gcm,
                   {P(km::kTagBlockMode, km::kModeGcm), P(km::kTagPadding, km::kPadNone), P(km::kTagMacLength, 128),
                    P(km::kTagAssociatedData, Bytes(5, 0x22))},
                   Bytes(33, 0x11));
    operation_seed(out, "hmac-sign", rec, km, km::kPurposeSign, k.hmac,
                   {P(km::kTagDigest, km::kDigestSha256), P(km::kTagMacLength, 256)}, Bytes(70, 0x33));
    operation_seed(out, "ec-sign", rec, km, km::kPurposeSign, k.ec, {P(km::kTagDigest, km::kDigestSha256)},
                   Bytes(50, 0x44));
    operation_seed(out, "rsa-pss-sign", rec, km, km::kPurposeSign, k.rsa,
                   {P(km::kTagDigest, km::kDigestSha256), P(km::kTagPadding, km::kPadRsaPss)}, Bytes(50, 0x55));
    // OAEP with SHA-256 under a 1024-bit key holds at most 128 - 2 * 32 - 2 = 62 bytes, so the 20
    // bytes fit.
    operation_seed(out, "rsa-oaep-encrypt", rec, km, km::kPurposeEncrypt, k.rsa,
                   {P(km::kTagDigest, km::kDigestSha256), P(km::kTagPadding, km::kPadRsaOaep)}, Bytes(20, 0x66));

    mark = rec.log.size();
    km::BeginResult b;
    km.begin(km::kPurposeDecrypt, k.aes_cbc, {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7)},
             &b);
    km.abort(b.handle);
    out.write("begin-abort", command_input(0, table, rec.since(mark), {0, 1}));

    mark = rec.log.size();
    Bytes handle, token;
    gk.enroll(7, nullptr, nullptr, {'p', 'w'}, &handle);
    // Needs the handle that enroll filled in and the same password, and so has to run before the
    // user is deleted.
    gk.verify(7, 99, handle, {'p', 'w'}, &token);
    gk.delete_user(7);
    gk.delete_all_users();
    single("gatekeeper", mark);

    mark = rec.log.size();
    // The lambda is called on the spot and builds a request of four bytes, the command id alone.
    km.raw([] {
        Bytes r(4);
        km::wire::put32(r, 0, 0x200);  // GET_VERSION
        return r;
    }(), 16);
    Bytes wrapped;
    km.get_auth_token_key(1, &wrapped);
    km.set_boot_state(Bytes(48, 0));
    single("version-token-key-boot-state", mark);
    // Nothing is sent again: the same recorded slice is written a second time with setup bit 2
    // set, so that the target refuses every RPMB read and write while replaying it. Bits 0-1 stay
    // 0, hence the same boot.
    single("storage-failing", mark, 4);

    // The blobs themselves, with the BEGIN each was made for.
    SeedFolder blobs(dir, "tessera_keyblob");
    // The layout tessera_keyblob reads: the choice byte, then the blob up to the end of the input.
    auto blob_seed = [&](const std::string &name, uint8_t choice, const Bytes &blob) {
        Bytes in = {choice};
        in.insert(in.end(), blob.begin(), blob.end());
        blobs.write(name, in);
    };
    // The shift binds tighter than the |, so the parameter choice sits in bits 2-3 above the
    // purpose. Choice 1 there is AES CBC with PKCS7.
    blob_seed("aes-cbc", km::kPurposeEncrypt | 1 << 2, k.aes_cbc);
    // Parameter choice 0 is the empty list; none of the sets in begin_params names GCM.
    blob_seed("aes-gcm", km::kPurposeDecrypt, k.aes_gcm);
    blob_seed("hmac", km::kPurposeSign | 2 << 2, k.hmac);
    blob_seed("ec", km::kPurposeSign | 2 << 2, k.ec);
    blob_seed("rsa", km::kPurposeSign | 3 << 2, k.rsa);
    Bytes bound;
    // The id and data appended here must stay byte for byte what the tessera_keyblob target passes
    // when choice bit 4 is set ("id" and "data"), since the key is bound to them.
    Params with_app = aes_params(128, km::kModeCbc, km::kPadPkcs7);
    with_app.push_back(P(km::kTagApplicationId, Bytes{'i', 'd'}));
    with_app.push_back(P(km::kTagApplicationData, Bytes{'d', 'a', 't', 'a'}));
    km.import_key(with_app, km::kFormatRaw, Bytes(16, 0x7C), &bound);
    // A SOTER key's blob carries the SOTER plugin record after its material.
    // (RSA, signing only, neither digest nor padding NONE.)
    Params soter = {P(km::kTagAlgorithm, km::kAlgRsa), P(km::kTagKeySize, 1024),
                    P(km::kTagRsaPublicExponent, 65537), P(km::kTagPurpose, km::kPurposeSign),
                    P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, km::kDigestSha256),
                    P(km::kTagPadding, km::kPadRsaPss), Pbool(km::kTagNoAuthRequired)};
    soter.push_back(Pbool(km::kBool | 11000));  // SOTER_IS_FROM_SOTER
    soter.push_back(Pbool(km::kBool | 11004));  // SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY
    Bytes soter_blob;
    const int32_t soter_status = km.import_key(soter, km::kFormatPkcs8, test::pkcs8_der(rsa.get()), &soter_blob);
    // The status is checked because a refused import would leave a seed without a usable blob. A
    // refusal is only reported, and the remaining seeds are still written.
    if (soter_status == 0) blob_seed("soter-rsa", km::kPurposeSign | 3 << 2, soter_blob);
    else std::fprintf(stderr, "the SOTER key was refused: %d\n", soter_status);
    blob_seed("aes-application", km::kPurposeEncrypt | 1 << 2 | 16, bound);

    mark = rec.log.size();
    km.delete_key(k.aes_cbc);
    km.delete_all_keys();
    // Setup 2 replays the deletions on the third boot, the one told HAL 3.1 and configured.
    single("delete", mark, 2);
}

// The parser hooks' arguments: a certificate OpenSSL made, a DER reader
// walk over it, tessera's own RSA material (read back from a blob) and EC
// material, SubjectPublicKeyInfo fields, a DER writer program.
void tessera_parser_seeds(const fs::path &dir) {
    // The hooks exist in the probe image. The client below talks to the device directly, without a
    // Recorder, because its requests only prepare arguments and are not seeds themselves.
    FuzzDevice dev(TESSERA_PROBE_IMAGE);
    tessera_boot_setup(dev, 0);
    km::Keymaster km(transport_of(dev));
    SeedFolder out(dir, "tessera_parsers");
    // The choice is an index into kParserHooks of the tessera_parsers target, so the numbers below
    // must follow that table's order. The target puts the hook id in front, so the arguments start
    // after it.
    auto seed = [&](const std::string &name, uint8_t choice, const Bytes &args) {
        Bytes in = {choice};
        in.insert(in.end(), args.begin(), args.end());
        out.write(name, in);
    };

    test::Pkey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    const Bytes cert_der = test::self_signed_certificate(ec.get(), "fuzz");
    seed("x509-parse", 0, blob_arg(cert_der));
    // Enter the certificate, its TBS, read the version, serial, algorithm.
    seed("der-read", 1, cat({blob_arg(cert_der), words({12, 7, 0x30, 16, 7, 0x30, 16, 20, 7, 0xA0, 0, 10, 21, 5,
                                                        0x02, 5, 0x30, 14, 19, 12, 13, 2})}));

    // A generated key will do here, since its blob is read back on the very device that made it.
    Bytes rsa_blob;
    km.generate_key(rsa_params(), &rsa_blob);
    Bytes read = words({0x7E040006, 1, 0});  // KM_HOOK_BLOB_READ: decrypt, no check
    read = cat({read, blob_arg(rsa_blob), words({0, 0, 0})});
    // The reply starts with three words and the hook's result (12 + 4 bytes), then 319 bytes
    // skipped here, the material's length and room for up to 4096 bytes of material. The length
    // therefore sits at offset 335 and the material starts at 339.
    const Reply r = dev.send(read, 12 + 4 + 319 + 4 + 4096);
    const size_t len_at = 12 + 4 + 319;
    const Bytes material(r.bytes.begin() + len_at + 4, r.bytes.begin() + len_at + 4 + r.u32(len_at));
    seed("rsa-material", 2, cat({words({3, 2, 1024}), blob_arg(material)}));

    // 32 bytes is the width of a P-256 coordinate; x and y go into the spki seed below.
    const auto [x, y] = test::ec_point(ec.get(), 32);
    seed("ec-material", 3, blob_arg(ec_material(ec.get())));

    const Bytes ec_oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    const Bytes p256_oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    seed("spki", 4, cat({words({3}), blob_arg(ec_oid), words({1}), blob_arg(p256_oid), blob_arg(x), blob_arg(y)}));
    // A SEQUENCE of an INTEGER, a BIT STRING and a UTC time.
    seed("der-write", 5, cat({words({5, 9, 0x30, 16, 6}), blob_arg({0x01, 0x00}), words({7, 0}), blob_arg({0xAB}),
                              words({8, 1, 2030, 1, 2, 3, 4, 5, 10})}));
    seed("below-modulus", 6, cat({blob_arg({0x01, 0x02}), blob_arg({0xC0, 0x01})}));
    seed("bigint-bytes", 7, cat({blob_arg({0x00, 0x00, 0x7F, 0x01}), words({8})}));
    // SOTER's base64 (both alphabets) and the JSON pretty-printer.
    const Bytes b64 = {'a', 'G', 'V', 's', 'b', 'G', '8', '-', '_', 'w', '='};
    seed("base64-decode", 8, cat({words({0, 64}), blob_arg(b64)}));
    // The same text with the other alphabet selected. '-' and '_' belong to the URL alphabet only,
    // so the two decodings can part at the eighth character.
    seed("base64-decode-url", 8, cat({words({1, 64}), blob_arg(b64)}));
    // In a raw string each \n stays a backslash and an n, which is the escape JSON needs; real
    // line breaks would not be valid inside a JSON string.
    const std::string json = R"({"pub_key":"-----BEGIN PUBLIC KEY-----\nMIIB\n","counter":7,"uid":[1,2,{"ok":true}]})";
    seed("json-pretty", 9, cat({words({1}), blob_arg(Bytes(json.begin(), json.end()))}));
    // 0xFB 0xFF 0x00 splits into the six-bit values 62, 63, 60 and 0, and the first two are where
    // the base64 alphabets differ. The fourth byte is left over and makes the encoder handle an
    // incomplete group.
    seed("base64-encode", 10, cat({words({0, 64, 0}), blob_arg({0xFB, 0xFF, 0x00, 0x10})}));
}

// tessera_attest: the attestation keys as tessera stored them; and for
// tessera_commands, PROVISION_ATTEST_KEY and ATTEST as the client sends
// them, on the HAL 3.1 boot.
void attest_seeds(const fs::path &dir) {
    Attestation &a = attestation();
    SeedFolder out(dir, "tessera_attest");
    auto seed = [&](const std::string &name, uint8_t choice) {
        Bytes in = {choice};
        // Bit 0 picks the object exactly as the target does, so the bytes written always belong to
        // the slot they will be stored in.
        const Bytes &o = a.objects[choice & 1];
        in.insert(in.end(), o.begin(), o.end());
        out.write(name, in);
    };
    seed("rsa-object", 0);
    // Bit 0 selects the EC object and bit 1 the EC key to attest, so the choice byte is 3. The
    // next seed adds bit 2 for the 1024-byte response, making 7.
    seed("ec-object", 1 | 2);
    seed("ec-object-short-response", 1 | 2 | 4);

    SeedFolder commands(dir, "tessera_commands");
    const std::vector<uint32_t> table = tessera_command_ids();
    // The setup byte: 2 picks the HAL 3.1 boot and leaves storage working. The records are
    // appended by hand because these requests were not taken from a Recorder's log.
    Bytes in = {2};
    // Provisioning has to come first, so that the attestation key is in place when ATTEST runs.
    // The last argument is each record's response length, 8 bytes and 16384 for the chain.
    for (const Bytes &r : {encode_record(table, a.provision_request, 8),
                           encode_record(table, km::attest_request(a.blobs[1], attest_params(), kAttestNotBefore,
                                                                   kAttestNotAfter),
                                         16384)})
        in.insert(in.end(), r.begin(), r.end());
    commands.write("provision-attest", in);
}

}  // namespace vesk::fuzz
