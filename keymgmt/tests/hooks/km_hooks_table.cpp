// The hook table of the probe image: the one definition of km_hook_table
// (km_commands.h), whose presence alone turns the hook ids on. One range
// per hook area (km_hooks.h).
#include "km_commands.h"
#include "km_hooks.h"

namespace {

const km_hook_range_t kHookRanges[] = {
    {0x7E010000u, 0x7E01FFFFu, km_hooks_framing},
    {0x7E020000u, 0x7E02FFFFu, km_hooks_storage},
    {0x7E030000u, 0x7E03FFFFu, km_hooks_crypto},
    {0x7E040000u, 0x7E04FFFFu, km_hooks_keyblob},
    {0x7E050000u, 0x7E05FFFFu, km_hooks_asym},
    {0x7E060000u, 0x7E06FFFFu, km_hooks_attest},
    {0x7E070000u, 0x7E07FFFFu, km_hooks_soter},
};

}  // namespace

VESK_BEGIN_C

extern const km_hook_table_t km_hook_table = {kHookRanges, sizeof kHookRanges / sizeof kHookRanges[0]};

VESK_END_C
