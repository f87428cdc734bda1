// Test-hook ids of kest's probe image, shared with the tests.
//   PLANT_KEY_FILE  req {id, u32 key id, u32 length, bytes}: the key object's
//                   whole content; rsp 4: 0, 1 a failed write, MALFORMED
//   HEAP_IN_USE     rsp 4: bytes of the application heap in use
#pragma once

#define KEST_HOOK_PLANT_KEY_FILE 0x7E000001u
#define KEST_HOOK_HEAP_IN_USE 0x7E000002u
#define KEST_HOOK_MALFORMED 0xbad0da7au
