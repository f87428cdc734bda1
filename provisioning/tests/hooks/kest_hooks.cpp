// The hooks of kest's probe image (kest_hook_ids.h): they reach what no
// command shows, so tests can plant key objects of any content and watch
// the heap.
#include "kest_hook_ids.h"
#include "kest_hooks.h"
#include "kest_keys.h"
#include "support/endian.h"
#include "vesk/objstore.h"
#include "vesk/runtime_state.h"

VESK_BEGIN_C

int32_t kest_test_hook(uint32_t id, uint8_t *request, uint32_t request_len, uint8_t *response,
                       uint32_t response_len) {
    if (id < KEST_HOOK_FIRST || id > KEST_HOOK_LAST) return 0;
    if (response_len < 8) return 1;
    uint32_t result = KEST_HOOK_MALFORMED;
    switch (id) {
    case KEST_HOOK_PLANT_KEY_FILE: {
        if (request_len < 12) break;
        const uint32_t key_id = vsup_load_le32(request + 4), len = vsup_load_le32(request + 8);
        if (len > request_len - 12) break;
        char path[KEST_KEY_PATH_SIZE];
        if (kest_key_path("kest_test_hook", key_id, path) != 0) break;
        const sfs_fd fd = vesk_sfs_open(path, VESK_SFS_O_RDWR | VESK_SFS_O_CREAT | VESK_SFS_O_TRUNC);
        if (fd == 0) break;
        result = len == 0 || vesk_sfs_write(fd, request + 12, static_cast<int>(len)) == static_cast<int>(len) ? 0 : 1;
        vesk_sfs_close(fd);
        break;
    }
    case KEST_HOOK_HEAP_IN_USE:
        vsup_store_le32(response + 4, vesk_heap_ctx.bytes_in_use);
        return 1;
    default: break;
    }
    vsup_store_le32(response + 4, result);
    return 1;
}

VESK_END_C
