/*
 * The line that mirrors the lock state: the pin "trusted_kernel_status",
 * configured as an output and driven to 1 (locked) or 0. The pin's id is
 * released on every path once it was obtained.
 */
#include "kest.h"
#include "vesk/fuse_pin_services.h"

namespace {

constexpr const char *kPin = "trusted_kernel_status";
constexpr const char *kName = "Pinx";
constexpr vesk_gpio_config kOutput = {1, 0, 2};  // output, no pull, drive 2
constexpr uint32_t kModeOutput = 1;

// After a failed step: give the id back; the result stays a failure.
uint32_t give_back(uint32_t id) {
    if (vesk_gpmx_release_gpio_id(id) != 0) KEST_LOG("%s: vesk_gpmx_release_gpio_id: Failed", kName);
    return 1;
}

}  // namespace

VESK_BEGIN_C

uint32_t Pinx(uint32_t value) {
    const uint32_t level = value == 1 ? 1u : 0u;
    uint32_t id = 0;
    if (vesk_gpmx_get_gpio_id(kPin, &id) != 0) {
        KEST_LOG("%s: vesk_gpmx_get_gpio_id: Failed", kName);
        return 1;
    }
    if (vesk_gpmx_config_gpio_id(id, &kOutput) != 0) {
        KEST_LOG("%s: vesk_gpmx_config_gpio_id: Failed", kName);
        return give_back(id);
    }
    if (vesk_gpmx_select_gpio_id_mode(id, kModeOutput) != 0) {
        KEST_LOG("%s: vesk_gpmx_select_gpio_id_mode to %d: Failed", kName, static_cast<int>(kModeOutput));
        return give_back(id);
    }
    if (vesk_gpmx_select_gpio_id_out(id, level) != 0) {
        KEST_LOG("%s: vesk_gpmx_select_gpio_id_out to %d: Failed", kName, static_cast<int>(level));
        return give_back(id);
    }
    if (vesk_gpmx_release_gpio_id(id) != 0) {
        KEST_LOG("%s: vesk_gpmx_release_gpio_id: Failed", kName);
        return 1;
    }
    return 0;
}

VESK_END_C
