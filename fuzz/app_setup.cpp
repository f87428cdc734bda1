#include "app_setup.h"

#include "kest_commands.h"
#include "km_commands.h"

namespace vesk::fuzz {

namespace {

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

void tessera_abort(FuzzDevice &dev, uint64_t handle) {
    km::Keymaster km(transport_of(dev));
    km.abort(handle);
}

}  // namespace vesk::fuzz
