#include "services/storage/storage_services.h"

#include <memory>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "services/storage/rpmb_device.h"
#include "services/storage/storage_listener.h"
#include "services/storage/sw_fuses.h"
#include "vesk/storage.h"

namespace vesk::kernel {

namespace {

uint64_t result(int32_t r) { return static_cast<uint64_t>(static_cast<uint32_t>(r)); }

template <typename T>
T *ptr(uintptr_t word) {
    return reinterpret_cast<T *>(word);
}

uint32_t u32(uintptr_t word) { return static_cast<uint32_t>(word); }

}  // namespace

void register_storage_services(Kernel &k) {
    const std::filesystem::path &state = k.config().state_dir;
    auto at = [&state](const char *name) { return state.empty() ? std::filesystem::path() : state / name; };

    auto rpmb = std::make_shared<storage::RpmbDevice>(k, at("rpmb"));
    auto fuses = std::make_shared<storage::SwFuses>(k, at("sw_fuses"));
    auto listener = std::make_shared<storage::StorageListener>(k, at("storage"));

    k.register_syscall(VESK_SYS_STOR_DEVICE_INIT, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->device_init(app, u32(a[0]), ptr<uint8_t>(a[2])));
    });
    k.register_syscall(VESK_SYS_STOR_OPEN_PARTITION, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->open_partition(app, ptr<const uint8_t>(a[0]), u32(a[1]), ptr<uint8_t>(a[2])));
    });
    k.register_syscall(VESK_SYS_STOR_ADD_PARTITION, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->add_partition(app, ptr<const uint8_t>(a[0]), u32(a[1]), u32(a[2])));
    });
    k.register_syscall(VESK_SYS_STOR_DEVICE_INFO, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->device_info(app, ptr<const uint8_t>(a[0]), ptr<uint8_t>(a[1])));
    });
    k.register_syscall(VESK_SYS_STOR_PARTITION_INFO, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->partition_info(app, ptr<const uint8_t>(a[0]), ptr<uint8_t>(a[1])));
    });
    k.register_syscall(VESK_SYS_STOR_READ_SECTORS, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->read(app, ptr<const uint8_t>(a[0]), u32(a[1]), u32(a[2]), ptr<uint8_t>(a[3])));
    });
    k.register_syscall(VESK_SYS_STOR_WRITE_SECTORS, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->write(app, ptr<const uint8_t>(a[0]), u32(a[1]), u32(a[2]), ptr<const uint8_t>(a[3])));
    });
    k.register_syscall(VESK_SYS_STOR_SYNC_DEVICE, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->sync_device(app, ptr<const uint8_t>(a[0])));
    });
    k.register_syscall(VESK_SYS_STOR_SYNC_PARTITION, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->sync_partition(app, ptr<const uint8_t>(a[0])));
    });
    k.register_syscall(VESK_SYS_STOR_CLOSE_PARTITION, [rpmb](App &app, const uintptr_t *a) {
        return result(rpmb->close_partition(app, ptr<const uint8_t>(a[0])));
    });
    k.register_syscall(VESK_SYS_RPMB_QUERY,
                       [rpmb](App &, const uintptr_t *a) { return result(rpmb->query(ptr<uint8_t>(a[0]))); });

    k.register_syscall(VESK_SYS_SW_FUSE_QUERY, [fuses](App &, const uintptr_t *a) {
        return result(fuses->query(u32(a[0]), ptr<uint8_t>(a[1]), u32(a[2])));
    });
    k.register_syscall(VESK_SYS_SW_FUSE_BLOW,
                       [fuses](App &, const uintptr_t *a) { return result(fuses->blow(u32(a[0]))); });

    k.register_listener(VESK_LISTENER_STORAGE,
                        [listener](App &caller, const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
                            return listener->serve(caller, req, rsp, len);
                        });
}

}  // namespace vesk::kernel
