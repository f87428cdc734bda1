#include "app_setup.h"

#include "kest_commands.h"
#include "testing/openssl_oracle.h"
#include "km_commands.h"

namespace vesk::fuzz {

namespace {

using km::P;
using km::Pbool;

const km::Bytes kRootOfTrust = {'f', 'u', 'z', 'z', ' ', 'r', 'o', 'o', 't'};
constexpr uint32_t kTagOsVersion = km::kUint | 705;
constexpr uint32_t kTagOsPatchLevel = km::kUint | 706;
constexpr uint32_t kOsVersion = (9u << 14) | (2u << 7) | 3u;  // 9.2.3 as the boot record packs it
constexpr uint32_t kPatchLevel = (21u << 4) | 7u;             // 2021-07

void require(FuzzDevice &dev, int32_t st, const char *what) {
    if (st != 0) dev.die(std::string(what) + " answered " + std::to_string(st));
}

}  // namespace

std::vector<uint32_t> tessera_command_ids() {
    return {KM_CMD_ADD_RNG_ENTROPY, KM_CMD_GENERATE_KEY, KM_CMD_GET_KEY_CHARACTERISTICS, KM_CMD_IMPORT_KEY,
            KM_CMD_EXPORT_KEY, KM_CMD_DELETE_KEY, KM_CMD_DELETE_ALL_KEYS, KM_CMD_BEGIN, KM_CMD_UPDATE,
            KM_CMD_FINISH, KM_CMD_ABORT, KM_CMD_UPGRADE, KM_CMD_ATTEST, KM_CMD_CONFIGURE, KM_CMD_GET_VERSION,
            KM_CMD_SET_ROT, KM_CMD_READ_KM_DEVICE_STATE, KM_CMD_WRITE_KM_DEVICE_STATE, KM_CMD_MILESTONE_CALL,
            KM_CMD_GET_AUTH_TOKEN_KEY, KM_CMD_SET_VERSION, KM_CMD_SET_BOOT_STATE, KM_CMD_PROVISION_ATTEST_KEY,
            KM_CMD_PROVISION_DEVICE_IDS, KM_CMD_DESTROY_DEVICE_IDS, KM_CMD_SET_PROVISIONING_SUCCESS,
            KM_CMD_GK_ENROLL, KM_CMD_GK_VERIFY, KM_CMD_GK_DELETE_USER, KM_CMD_GK_DELETE_ALL_USERS,
            KM_CMD_SOTER_GENERATE_ATTK, KM_CMD_SOTER_VERIFY_ATTK, KM_CMD_SOTER_EXPORT_ATTK_PUBLIC,
            KM_CMD_SOTER_GET_DEVICE_ID,
            // answered as unknown commands
            KM_CMD_GET_SUPPORTED_ALGORITHMS, KM_CMD_GET_SUPPORTED_BLOCK_MODES, KM_CMD_GET_SUPPORTED_DIGESTS,
            KM_CMD_GET_SUPPORTED_IMPORT_FORMATS, KM_CMD_GET_SUPPORTED_EXPORT_FORMATS, KM_CMD_SECURE_WRITE_PROTECT,
            KM_CMD_SOTER_EXPORT_SOTER};
}

std::vector<uint32_t> kest_command_ids() {
    return {TZ_KEST_CMD_FUSE_READ,     TZ_KEST_CMD_FUSE_WRITE,   TZ_KEST_CMD_FUSE_LOCK,
            TZ_KEST_CMD_HASH_INIT,     TZ_KEST_CMD_HASH_UPDATE,  TZ_KEST_CMD_HASH_FINAL,
            TZ_KEST_CMD_BLOW_FUSES,    TZ_KEST_CMD_GET_DEVICE_ID, TZ_KEST_CMD_GET_VERSION,
            TZ_KEST_CMD_SST_LOCK,      TZ_KEST_CMD_AES,          TZ_KEST_CMD_SST_UNLOCK,
            TZ_KEST_CMD_SET_RPMB,      TZ_KEST_CMD_GET_RANDOM,   TZ_KEST_CMD_GET_INFO,
            TZ_KEST_CMD_IMPORT_KEY,    TZ_KEST_CMD_EXPORT_KEY,   TZ_KEST_CMD_CREATE_KEY,
            TZ_KEST_CMD_DELETE_KEY,    TZ_KEST_CMD_SYM_INIT,     TZ_KEST_CMD_SYM_UPDATE,
            TZ_KEST_CMD_SYM_END,       TZ_KEST_CMD_HMAC_INIT,    TZ_KEST_CMD_HMAC_UPDATE,
            TZ_KEST_CMD_HMAC_END,      TZ_KEST_CMD_RSA_ENCRYPT,  TZ_KEST_CMD_RSA_DECRYPT,
            TZ_KEST_CMD_RSA_ENCRYPT_LONG, TZ_KEST_CMD_PINX_SET,  TZ_KEST_CMD_PINX_UNSET};
}

km::Transport transport_of(FuzzDevice &dev) {
    return [&dev](const km::Bytes &request, size_t response_len) -> std::optional<km::Bytes> {
        Reply r = dev.send(request, response_len);
        if (r.invoke_result != 0) return std::nullopt;
        return r.bytes;
    };
}

void tessera_boot_setup(FuzzDevice &dev, int hal) {
    dev.kernel().set_property("enable_soter", 1u);
    km::Keymaster km(transport_of(dev));
    require(dev, km.set_root_of_trust(kRootOfTrust), "SET_ROT");
    if (hal == 0) return;
    if (hal == 1) {
        require(dev, km.set_version(1, 0), "SET_VERSION");
        return;
    }
    km::Bytes boot(48, 0);
    km::wire::put32(boot, 40, kOsVersion);
    km::wire::put32(boot, 44, kPatchLevel);
    require(dev, km.set_boot_state(boot), "SET_BOOT_STATE");
    require(dev, km.set_version(3, 1), "SET_VERSION");
    km::Bytes configure(4);
    km::wire::put32(configure, 0, KM_CMD_CONFIGURE);
    for (uint32_t v : {12u, 2u, kTagOsPatchLevel, 202107u, 0u, kTagOsVersion, 90203u, 0u}) {
        km::Bytes w(4);
        km::wire::put32(w, 0, v);
        configure.insert(configure.end(), w.begin(), w.end());
    }
    require(dev, km.raw(configure, 8), "CONFIGURE");
}

FuzzDevice &tessera_probe_device() {
    static FuzzDevice *d = [] {
        auto *x = new FuzzDevice(TESSERA_PROBE_IMAGE);
        tessera_boot_setup(*x, 0);
        return x;
    }();
    return *d;
}

km::Params aes_params(uint32_t bits, uint32_t mode, uint32_t padding) {
    return {P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, bits), P(km::kTagPurpose, km::kPurposeEncrypt),
            P(km::kTagPurpose, km::kPurposeDecrypt), P(km::kTagBlockMode, mode), P(km::kTagPadding, padding),
            Pbool(km::kTagNoAuthRequired), Pbool(km::kTagCallerNonce), P(km::kTagMinMacLength, 128)};
}

km::Params hmac_params() {
    return {P(km::kTagAlgorithm, km::kAlgHmac), P(km::kTagKeySize, 256), P(km::kTagPurpose, km::kPurposeSign),
            P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, km::kDigestSha256),
            P(km::kTagMinMacLength, 128), Pbool(km::kTagNoAuthRequired)};
}

km::Params ec_params() {
    return {P(km::kTagAlgorithm, km::kAlgEc), P(km::kTagKeySize, 256), P(km::kTagPurpose, km::kPurposeSign),
            P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, km::kDigestSha256),
            Pbool(km::kTagNoAuthRequired)};
}

km::Params rsa_params() {
    return {P(km::kTagAlgorithm, km::kAlgRsa), P(km::kTagKeySize, 1024), P(km::kTagRsaPublicExponent, 65537),
            P(km::kTagPurpose, km::kPurposeSign), P(km::kTagPurpose, km::kPurposeVerify),
            P(km::kTagPurpose, km::kPurposeEncrypt), P(km::kTagPurpose, km::kPurposeDecrypt),
            P(km::kTagDigest, km::kDigestNone), P(km::kTagDigest, km::kDigestSha256),
            P(km::kTagPadding, km::kPadNone), P(km::kTagPadding, km::kPadRsaPss), P(km::kTagPadding, km::kPadRsaOaep),
            P(km::kTagPadding, km::kPadPkcs1Sign), P(km::kTagPadding, km::kPadPkcs1Encrypt),
            Pbool(km::kTagNoAuthRequired)};
}

Bytes ec_material(EVP_PKEY *ec) {
    const auto [x, y] = test::ec_point(ec, 32);
    Bytes m;
    for (uint32_t w : {256u, 28u, 32u, 60u, 32u, 92u, 32u}) put32(m, m.size(), w);
    const Bytes d = test::key_number(ec, "priv", 32);
    for (const Bytes *v : {&d, &x, &y}) m.insert(m.end(), v->begin(), v->end());
    return m;
}

void tessera_abort(FuzzDevice &dev, uint64_t handle) {
    km::Keymaster km(transport_of(dev));
    km.abort(handle);
}

}  // namespace vesk::fuzz
