#include "soter_commands.h"

#include <algorithm>
#include <cstdio>

#include "asym_keys.h"
#include "km_options.h"
#include "services/device/fingerprint_poster.h"

namespace vesk::cli {

namespace {

enum : uint32_t {
    kCmdGenerateAttk = 0x10001,
    kCmdExportAttk = 0x10003,
    kCmdDeviceId = 0x10004,
    kCmdConfigure = 0x116,
};

// The SOTER tags.
enum : uint32_t {
    kTagFromSoter = km::kBool | 11000,
    kTagSignedWithAttk = km::kBool | 11001,
    kTagSignedWithCommonKey = km::kBool | 11002,
    kTagAddCounter = km::kBool | 11004,
    kTagFingerWhenSign = km::kBool | 11005,
    kTagUid = km::kUint | 11007,
    kTagCommonKey = km::kBytes | 11008,
};

constexpr int32_t kNoAttk = -10010, kAttkThere = -10011;
constexpr size_t kPluginLengthAt = 359;  // in a key blob's header
constexpr size_t kDeviceIdResponse = 28;
constexpr size_t kAttkResponse = 1024;
constexpr uint32_t kAttkBits = 2048;

std::string hex_of(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

void add_generate_attk(CLI::App &soter, const GlobalOptions &g) {
    auto copies = std::make_shared<uint32_t>(4);
    CLI::App *c = soter.add_subcommand(
        "generate-attk", "Generate the device's SOTER attestation key (once per device) into its replay-protected "
                         "partition");
    c->add_option("--copies", *copies, "Encrypted copies kept in the partition, 1 to 4")
        ->capture_default_str()
        ->check(CLI::Range(1, 4));
    c->callback([copies, &g] {
        Session s(g.session());
        km::Bytes req(8, 0);
        km::wire::put32(req, 0, kCmdGenerateAttk);
        km::wire::put32(req, 4, *copies);
        const int32_t st = s.km().raw(req, 8);
        if (st == kAttkThere)
            throw Failure("SOTER_GENERATE_ATTK answered " + km::error_text(st) +
                          ": the device has its ATTK already (it is generated once)");
        check(s, st, "SOTER_GENERATE_ATTK");
        std::fprintf(stderr, "generated the ATTK in %u copies\n", *copies);
    });
}

void add_export_attk(CLI::App &soter, const GlobalOptions &g) {
    auto out = std::make_shared<OutputOption>();
    CLI::App *c = soter.add_subcommand("export-attk", "Write the ATTK's public key as PEM");
    out->add(c, "Where the public key goes");
    c->callback([out, &g] {
        if (out->hex) throw Failure("--hex: the public key is PEM text", 2);
        Output o(out->path, false, OutputKind::Text);
        Session s(g.session());
        const std::string pem = public_key_pem(export_attk(s));
        o.write(reinterpret_cast<const uint8_t *>(pem.data()), pem.size());
        o.commit();
    });
}

void add_device_id(CLI::App &soter, const GlobalOptions &g) {
    CLI::App *c = soter.add_subcommand("device-id", "Print the SOTER device id (the cpu_id of SOTER statements)");
    c->callback([&g] {
        Session s(g.session());
        km::Bytes req(8, 0), rsp;
        km::wire::put32(req, 0, kCmdDeviceId);
        check(s, s.km().raw(req, kDeviceIdResponse, &rsp), "SOTER_GET_DEVICE_ID");
        if (rsp.size() < kDeviceIdResponse) throw Failure("SOTER_GET_DEVICE_ID answered too little");
        const uint8_t *id = rsp.data() + 12;
        std::printf("cpu_id %s\nprovider %u\nmodel 0x%08x\nserial %llu\n", hex_of(id, 16).c_str(),
                    km::wire::get32(id), km::wire::get32(id + 4),
                    static_cast<unsigned long long>(km::wire::get64(id + 8)));
    });
}

}  // namespace

void add_soter_commands(CLI::App &soter, const GlobalOptions &g) {
    add_generate_attk(soter, g);
    add_export_attk(soter, g);
    add_device_id(soter, g);
}

void SoterSpec::add(CLI::App *c) {
    c->add_flag("--soter", soter,
                "A SOTER key (RSA, signing): its signatures cover a JSON statement of the data and the device, its "
                "public key leaves as a statement signed by the ATTK (export --soter)");
    common_key_opt = c->add_option("--soter-common-key", common_key,
                                   "SOTER: the statement of the public key is signed by this RSA key blob's key "
                                   "instead of the ATTK")
                         ->type_name("FILE");
    counter_opt = c->add_flag("--soter-counter", counter, "SOTER: statements carry the device's SOTER counter");
    finger_opt = c->add_flag("--soter-fingerprint", finger,
                             "SOTER: every signature needs a fingerprint recognised for that very operation (sign "
                             "--fingerprint) and names the finger");
    uid_opt = c->add_option("--soter-uid", uid, "SOTER: the uid statements name")->type_name("N");
}

void SoterSpec::append(km::Params &p, const std::string &algorithm) const {
    const bool any = common_key_opt->count() + counter_opt->count() + finger_opt->count() + uid_opt->count() > 0;
    if (!soter) {
        if (any) throw Failure("the --soter-… options are for SOTER keys: add --soter", 2);
        return;
    }
    if (algorithm != "rsa" && algorithm != "RSA") throw Failure("--soter: SOTER keys are RSA keys (-a rsa)", 2);
    p.push_back(km::Pbool(kTagFromSoter));
    if (common_key_opt->count() > 0) {
        const km::Bytes blob = decode_maybe_hex(read_input(common_key));
        if (blob.empty()) throw Failure("--soter-common-key: the blob is empty", 2);
        p.push_back(km::Pbool(kTagSignedWithCommonKey));
        p.push_back(km::P(kTagCommonKey, blob));
    } else {
        p.push_back(km::Pbool(kTagSignedWithAttk));
    }
    if (counter) p.push_back(km::Pbool(kTagAddCounter));
    if (finger) p.push_back(km::Pbool(kTagFingerWhenSign));
    if (uid_opt->count() > 0) p.push_back(km::P(kTagUid, uid));
}

bool is_soter_blob(const km::Bytes &blob) {
    return blob.size() >= kPluginLengthAt + 4 && km::wire::get32(blob.data() + kPluginLengthAt) != 0;
}

SoterStatement split_statement(const km::Bytes &answer) {
    if (answer.size() < 4) throw Failure("tessera's SOTER statement is cut short");
    const uint32_t len = km::wire::get32(answer.data());
    if (len > answer.size() - 4) throw Failure("tessera's SOTER statement is longer than its answer");
    SoterStatement st;
    st.json.assign(answer.begin() + 4, answer.begin() + 4 + len);
    st.signature.assign(answer.begin() + 4 + len, answer.end());
    return st;
}

void use_statement_exports(Session &s) {
    check(s, s.km().set_version(3, 1), "SET_VERSION");
    const km::Bytes list = km::encode_list({km::P(km::kUint | 705, 0), km::P(km::kUint | 706, 0)});
    km::Bytes req(12 + list.size(), 0);
    km::wire::put32(req, 0, kCmdConfigure);
    km::wire::put32(req, 4, 12);
    km::wire::put32(req, 8, 2);
    std::copy(list.begin(), list.end(), req.begin() + 12);
    check(s, s.km().raw(req, 8), "CONFIGURE");
}

void post_fingerprint(Session &s, uint64_t handle, uint64_t finger_id) {
    services::FingerResult r;
    r.operation_id = handle;
    r.finger_id = finger_id;
    services::post_finger_result(s.kernel(), r);
}

km::Bytes export_attk(Session &s) {
    km::Bytes req(8, 0), rsp;
    km::wire::put32(req, 0, kCmdExportAttk);
    const int32_t st = s.km().raw(req, kAttkResponse, &rsp);
    if (st == kNoAttk)
        throw Failure("SOTER_EXPORT_ATTK_PUBLIC answered " + km::error_text(st) +
                      ": the device has no ATTK yet (vesk soter generate-attk makes it)");
    check(s, st, "SOTER_EXPORT_ATTK_PUBLIC");
    const uint32_t at = km::wire::get32(rsp.data() + 4), len = km::wire::get32(rsp.data() + 8);
    if (at > rsp.size() || len > rsp.size() - at) throw Failure("SOTER_EXPORT_ATTK_PUBLIC answered a key past its end");
    return public_key_der(km::kAlgRsa, kAttkBits, km::Bytes(rsp.begin() + at, rsp.begin() + at + len));
}

}  // namespace vesk::cli
