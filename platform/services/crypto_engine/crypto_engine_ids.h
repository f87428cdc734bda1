// The stand-in crypto engine's numbering: its service classes, operations,
// parameters, cipher modes and paddings, and the digests behind the hash
// and HMAC classes. The application's clients forward these values without
// interpreting them; only the engine gives them a meaning.
//
//   ICipher  35 AES-128 (16-byte key)   36 AES-256 (32)   37 AES-192 (24)
//   IHash    38 SHA-512   39 SHA-1   40 SHA-256
//   IHmac    41 HMAC-SHA-1 (20-byte tag)   42 HMAC-SHA-256 (32-byte tag)
//
// Cipher modes (parameter 2), all over AES with a 16-byte IV where they
// take one:
//   0 ECB   1 CBC   2 CTR (length-preserving; the counter is the IV, a
//                          128-bit big-endian block counter)
// Cipher paddings (parameter 3):
//   0 none: ECB and CBC data must be whole blocks; calls continue one
//           stream (CBC chaining and the CTR position carry over)
//   1 PKCS#7, ECB and CBC only: each call is one whole message
// Parameters 4 to 9 are not offered by this engine.
#pragma once

#include <cstdint>

namespace vesk::services::engine {

enum Class : uint32_t {
    kCipherAes128 = 35,
    kCipherAes256 = 36,
    kCipherAes192 = 37,
    kHashSha512 = 38,
    kHashSha1 = 39,
    kHashSha256 = 40,
    kHmacSha1 = 41,
    kHmacSha256 = 42,
};

enum CipherOp : uint32_t {
    kCipherSetValue = 0,   // in {u32 id, u32 value}
    kCipherGetValue = 1,   // in {u32 id}; out 4 bytes
    kCipherSetBuffer = 2,  // in {u32 id}, in bytes
    kCipherGetBuffer = 3,  // in {u32 id}; out bytes
    kCipherEncrypt = 4,    // in data; out data
    kCipherDecrypt = 5,
    kReset = 6,            // no arguments: drop the running stream or digest
};

enum HashOp : uint32_t {
    kHashUpdate = 0,    // in data
    kHashFinal = 1,     // out digest; the hash starts over
    kHashSetValue = 2,  // not offered
    kHashSetBuffer = 3, // not offered
};

enum HmacOp : uint32_t {
    kHmacUpdate = 0,    // in data (a key must be set)
    kHmacFinal = 1,     // out tag; the MAC starts over under the same key
    kHmacSetParam = 2,  // in {u32 id}, in bytes
};

enum CipherParam : uint32_t {
    kParamKey = 0,   // by buffer; the class's key size
    kParamIv = 1,    // by buffer; 16 bytes
    kParamMode = 2,  // by value
    kParamPad = 3,   // by value
};

enum HmacParam : uint32_t {
    kHmacParamKey = 1,  // by buffer; 0 to 4096 bytes
};

enum Mode : uint32_t { kModeEcb = 0, kModeCbc = 1, kModeCtr = 2 };
enum Pad : uint32_t { kPadNone = 0, kPadPkcs7 = 1 };

constexpr uint32_t kBlock = 16;
constexpr uint32_t kIvSize = 16;
constexpr uint32_t kMaxHmacKey = 4096;

}  // namespace vesk::services::engine
