/*
 * The test hook of kest's probe image: it sees every command id before the
 * table and answers non-zero when it took the command. Only the probe image
 * (kest_probe) links a definition; everywhere else the weak reference is
 * null and no id is a hook.
 */
#ifndef KEST_HOOKS_H
#define KEST_HOOKS_H

#include "basalt/types.h"

VESK_BEGIN_C

#define KEST_HOOK_FIRST 0x7E000000u
#define KEST_HOOK_LAST 0x7EFFFFFFu

int32_t kest_test_hook(uint32_t id, uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len)
    __attribute__((weak, visibility("hidden")));

VESK_END_C

#endif
