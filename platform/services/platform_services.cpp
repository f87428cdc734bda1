#include "services/platform_services.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "services/device/app_message_service.h"
#include "services/device/app_service.h"
#include "services/crypto_engine/cipher_engine_service.h"
#include "services/crypto_engine/crypto_engine_ids.h"
#include "services/device/crypto_service.h"
#include "services/crypto_engine/hash_engine_service.h"
#include "services/crypto_engine/hmac_engine_service.h"
#include "services/device/memory_range_service.h"
#include "vesk/app_services.h"

namespace vesk::services {

namespace {

// Which state belongs to which kernel. The kernel's own tables own the
// state (through the factories below); an entry lives as long as it does.
std::mutex g_registry_mutex;
std::map<const kernel::Kernel *, PlatformState *> g_registry;

}  // namespace

// The identity is built from *secret, so secret has to stay declared before identity in the
// struct: members are initialised in declaration order.
PlatformState::PlatformState(kernel::Kernel &k)
    : kernel(k),
      secret(std::make_shared<DeviceSecret>(k.config().state_dir)),
      identity(std::make_shared<DeviceIdentity>(*secret)),
      random(std::make_shared<RandomSource>()),
      shared_buffers(std::make_shared<SharedBuffers>()),
      fuses(std::make_shared<FuseRows>(k.config().state_dir)),
      pins(std::make_shared<GpioPins>()),
      bulletin(std::make_shared<BulletinBoard>()),
      biometric(std::make_shared<BiometricListener>()) {
    // The entry is made last, once the members are built, so a lookup from another thread cannot
    // find a half-built state.
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    g_registry[&k] = this;
}

PlatformState::~PlatformState() {
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    auto it = g_registry.find(&kernel);
    // The entry is removed only while it still points here. If a later state has taken over the
    // same kernel address, its entry stays.
    if (it != g_registry.end() && it->second == this) g_registry.erase(it);
}

// The lock covers the lookup only. The returned reference is good for as long as the kernel keeps
// its state, so callers must not hold it past the kernel's end.
PlatformState &platform_state(kernel::Kernel &k) {
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    auto it = g_registry.find(&k);
    if (it == g_registry.end()) throw std::logic_error("this kernel has no platform services");
    return *it->second;
}

void register_platform_services(kernel::Kernel &k) {
    auto state = std::make_shared<PlatformState>(k);
    using kernel::App;

    k.register_service(VESK_CLASS_ICRYPTO, [&k, state](App &) { return std::make_shared<CryptoService>(k, state->secret); });
    k.register_service(VESK_CLASS_IDEVICEINFO,
                       [&k, state](App &) { return std::make_shared<DeviceInfoService>(k, state->identity); });
    k.register_service(VESK_CLASS_IMEMORYRANGE, [&k](App &) { return std::make_shared<MemoryRangeService>(k); });
    k.register_service(VESK_CLASS_IRANDOM, [&k, state](App &) { return std::make_shared<RandomService>(k, state->random); });
    k.register_service(VESK_CLASS_IAPPMESSAGE,
                       [&k, state](App &opener) { return std::make_shared<AppMessageService>(k, opener, state->secret); });
    k.register_service(VESK_CLASS_ISHAREDBUFFER, [&k, state](App &opener) {
        return std::make_shared<SharedBufferService>(k, opener, state->shared_buffers);
    });
    k.register_service(VESK_CLASS_IFUSEROW, [&k, state](App &) { return std::make_shared<FuseRowService>(k, state->fuses); });
    k.register_service(VESK_CLASS_IAPPSERVICE, [&k](App &opener) { return std::make_shared<AppService>(k, opener); });
    k.register_service(VESK_CLASS_IGPMX, [&k, state](App &) { return std::make_shared<GpmxService>(k, state->pins); });

    for (uint32_t cls : {engine::kCipherAes128, engine::kCipherAes256, engine::kCipherAes192})
        k.register_service(cls, [&k, cls](App &) { return std::make_shared<CipherService>(k, cls); });
    for (uint32_t cls : {engine::kHashSha512, engine::kHashSha1, engine::kHashSha256})
        k.register_service(cls, [&k, cls](App &) { return std::make_shared<HashService>(k, cls); });
    for (uint32_t cls : {engine::kHmacSha1, engine::kHmacSha256})
        k.register_service(cls, [&k, cls](App &) { return std::make_shared<HmacService>(k, cls); });

    register_shared_buffer_calls(k, state->shared_buffers);
    register_bulletin_calls(k, state->bulletin);
    k.register_listener(VESK_LISTENER_ZIS, [state](App &, const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
        return state->biometric->serve(req, rsp, len);
    });
}

}  // namespace vesk::services
