// The platform services of the stand-in and the state behind them, one set
// per boot of a Kernel:
//
//   class 11 ICrypto        services/device/crypto_service.h
//   class 12 IDeviceInfo    services/device/device_info_service.h
//   class 15 IMemoryRange   services/device/memory_range_service.h
//   class 17 IRandom        services/device/random_service.h
//   class 21 IAppMessage    services/device/app_message_service.h
//   class 23 ISharedBuffer  services/device/shared_buffer_service.h (+ -249, -250)
//   class 28 IFuseRow       services/device/fuse_row_service.h
//   class 45 IGpmx          services/device/gpmx_service.h
//   class 60 IAppService    services/device/app_service.h
//   35-42    crypto engine  services/crypto_engine/crypto_engine_ids.h
//   -114, -115 bulletin board      services/device/bulletin_board.h
//   listener 0x9000 biometrics     services/listeners/biometric_listener.h
//   the fingerprint application's posts   services/device/fingerprint_poster.h
//
// Every open of a class gives a new object; objects of a boot share its
// state. Tests reach that state through platform_state().
#pragma once

#include <memory>

#include "services/listeners/biometric_listener.h"
#include "services/device/bulletin_board.h"
#include "services/device/device_info_service.h"
#include "services/device/device_secret.h"
#include "services/device/fuse_row_service.h"
#include "services/device/gpmx_service.h"
#include "services/device/random_service.h"
#include "services/device/shared_buffer_service.h"

namespace vesk::kernel {
class Kernel;
}

namespace vesk::services {

struct PlatformState {
    explicit PlatformState(kernel::Kernel &k);
    ~PlatformState();
    PlatformState(const PlatformState &) = delete;
    PlatformState &operator=(const PlatformState &) = delete;

    kernel::Kernel &kernel;
    std::shared_ptr<const DeviceSecret> secret;
    std::shared_ptr<DeviceIdentity> identity;
    std::shared_ptr<RandomSource> random;
    std::shared_ptr<SharedBuffers> shared_buffers;
    std::shared_ptr<FuseRows> fuses;
    std::shared_ptr<GpioPins> pins;
    std::shared_ptr<BulletinBoard> bulletin;
    std::shared_ptr<BiometricListener> biometric;
};

// Registers every service, kernel call and listener above; called once by
// every Kernel as it boots.
void register_platform_services(kernel::Kernel &k);

// The state of a kernel's boot; throws when the kernel registered none.
PlatformState &platform_state(kernel::Kernel &k);

}  // namespace vesk::services
