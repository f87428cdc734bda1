// Commands of the object store's probe image (objstore_probe.cpp), shared
// with the tests and the bench. Arguments are u32 words after the command;
// "bytes" follow the words.
#pragma once

#include <stdint.h>
#include <string.h>

namespace objstore_probe {

enum Command : uint32_t {
    kOpen = 1,          // storage, flags, idlen, id bytes            -> rc, handle
    kCreate = 2,        // storage, flags, idlen, datalen, attrlen; id, attrs, data -> rc, handle
    kCloseDelete = 3,   // handle                                     -> rc
    kRead = 4,          // handle, size                               -> rc, count, bytes
    kWrite = 5,         // handle, size, bytes                        -> rc
    kTruncate = 6,      // handle, size                               -> rc
    kSeek = 7,          // handle, offset, whence                     -> rc
    kRename = 8,        // handle, idlen, id bytes                    -> rc
    kClose = 9,         // handle                                     -> rc
    kInfo = 10,         // handle                                     -> rc, seven words
    kAttributes = 11,
    kReplace = 12,      // handle, size, bytes                        -> rc   // handle -> 0, count, carry1, per attribute id and {a, b} or {len, bytes}
    kEnumAlloc = 20,    // null out?                                  -> rc, enumerator
    kEnumFree = 21,     // enumerator
    kEnumReset = 22,    // enumerator
    kEnumStart = 23,    // enumerator, storage                        -> rc
    kEnumNext = 24,     // enumerator, null info?                     -> rc, info, idlen, id[64]
    kSfsOpen = 30,      // flags, path text                           -> fd
    kSfsRead = 31,      // fd, length                                 -> n, bytes
    kSfsWrite = 32,     // fd, length, bytes                          -> n
    kSfsSeek = 33,      // fd, offset, whence                         -> position or -1
    kSfsGetSize = 34,   // fd, null out?                              -> r, size
    kSfsClose = 35,     // fd                                         -> r
    kSfsRm = 36,        // path text                                  -> r
    kSfsError = 37,     //                                            -> number
    kSfsList = 38,      //                                            -> r, count, list?, entries
    kSfsAntiRollback = 39,  // null out?                              -> r, byte
    kDropCaches = 40,   // every cache of the store is read again at its next use
    kHeap = 41,         // reset peak?                                -> 0, in use, peak
    kBenchFill = 42,    // handle, total, chunk, seed                 -> rc
    kBenchRead = 43,    // handle, total                              -> rc, count, checksum
    kRawChange = 44,    // total, segment, write?                     -> rc
    kFileRead = 50,     // offset, length, path text                  -> rc, count, bytes
    kFileWrite = 51,    // offset, length, backup, pathlen; path, bytes -> rc, count
    kFileRemove = 52,   // path text                                  -> rc
    kFileRename = 53,   // oldlen; old, new text                      -> rc
    kFilePath = 54,     // file name text                             -> rc, path text
};

constexpr uint32_t kProbeUnknown = 0xbad0c0deu;
constexpr uint32_t kProbeMalformed = 0xbad0da7au;

inline uint32_t get_u32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void put_u32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace objstore_probe
