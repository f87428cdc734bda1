// The normal-world side of kest's commands: one call per command, each
// building the fixed request layout (provisioning's kest_commands.h) and
// reading the response, over the same transport as the Keymaster client.
//
// Every call returns the command's status word (kest's 0 to 10), or
// kNoAnswer when the command could not be delivered or kest wrote no
// status (a command it does not know leaves the response untouched).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "client/wire.h"

namespace vesk::kest {

using Bytes = std::vector<uint8_t>;
using km::Transport;

constexpr uint32_t kNoAnswer = 0xFFFFFFFFu;

// Key flags, cipher directions, paddings, key types, information types.
enum : uint32_t { kExportable = 1, kLockedOnly = 2 };
enum : uint32_t { kEncrypt = 0, kDecrypt = 1 };
enum : uint32_t { kPadPkcs1 = 2, kPadOaep = 3 };
enum : uint32_t { kPublicKey = 0, kPrivateKey = 1 };
enum : uint32_t { kInfoCipherSlots = 1, kInfoHmacSlots = 2, kInfoLocked = 3, kInfoSecurityState = 4 };
enum : uint32_t { kHashSha1 = 1, kHashSha256 = 2 };

struct RsaComponents {
    Bytes e, n, d, p, q, dp, dq, qinv;
};
// The key bytes kest reads as RSA material: each component as a u32
// big-endian length and its big-endian bytes, in kest's order.
Bytes rsa_material(const RsaComponents &c);

class Kest {
public:
    explicit Kest(Transport transport) : t_(std::move(transport)) {}

    uint32_t fuse_read(uint32_t index, uint32_t *value);
    uint32_t fuse_write(uint32_t index, uint32_t value);
    uint32_t fuse_lock();
    uint32_t blow_fuses();
    uint32_t lock();    // command 12
    uint32_t unlock();  // command 17
    uint32_t pin(bool set);
    uint32_t set_rpmb();
    // The value of an information type (no status; kNoAnswer undelivered).
    uint32_t info(uint32_t type);
    uint32_t device_id(uint32_t *value);
    uint32_t version(uint32_t *value);
    uint32_t random(uint32_t length, Bytes *out);

    uint32_t import_key(uint32_t key_id, uint32_t flags, const Bytes &key);
    uint32_t export_key(uint32_t key_id, Bytes *key);
    uint32_t create_key(uint32_t key_id, uint32_t flags, uint32_t length);
    uint32_t delete_key(uint32_t key_id);

    uint32_t hash_init(uint32_t algorithm);
    // address: a normal-world address as kest sees it.
    uint32_t hash_update(uint32_t address, uint32_t length);
    uint32_t hash_final(uint32_t digest_len, Bytes *digest);
    uint32_t aes(const Bytes &in, uint32_t direction, Bytes *out);

    uint32_t sym_init(uint32_t key_id, uint32_t handle, uint32_t algorithm, const Bytes &iv, uint32_t mode,
                      uint32_t padding);
    uint32_t sym_update(uint32_t handle, const Bytes &in, uint32_t direction, Bytes *out);
    uint32_t sym_end(uint32_t handle);
    uint32_t hmac_init(uint32_t handle);
    uint32_t hmac_update(uint32_t key_id, uint32_t handle, const Bytes &data);
    uint32_t hmac_end(uint32_t handle, Bytes *mac);

    // Command 115 (245 plaintext bytes), or 113 (20 bytes) with `short_form`.
    uint32_t rsa_encrypt(uint32_t key_id, const Bytes &plain, uint32_t padding, uint32_t key_type,
                         uint32_t capacity, Bytes *out, bool short_form = false);
    uint32_t rsa_decrypt(uint32_t key_id, const Bytes &cipher, uint32_t padding, uint32_t key_type,
                         uint32_t capacity, Bytes *out);

    // One raw command: the request as given, a response of response_len
    // bytes preset to `fill`.
    std::optional<Bytes> raw(const Bytes &request, size_t response_len);

private:
    std::optional<Bytes> send(Bytes request, size_t response_len);
    uint32_t status_at(const std::optional<Bytes> &rsp, size_t at);

    Transport t_;
};

// Byte fields of the response no command writes are preset to this value,
// so "untouched" can be told from "written with zeros".
constexpr uint8_t kResponseFill = 0xA5;

}  // namespace vesk::kest
