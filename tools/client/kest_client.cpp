#include "client/kest_client.h"

#include "kest_commands.h"

namespace vesk::kest {

namespace {

using km::wire::get32;
using km::wire::put32;

Bytes request(uint32_t id, size_t size) {
    Bytes b(size, 0);
    put32(b, 0, id);
    return b;
}

void put_bytes(Bytes &b, size_t at, const Bytes &data, size_t field) {
    for (size_t i = 0; i < data.size() && i < field; ++i) b[at + i] = data[i];
}

void append_component(Bytes &out, const Bytes &c) {
    const uint32_t n = static_cast<uint32_t>(c.size());
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), c.begin(), c.end());
}

}  // namespace

Bytes rsa_material(const RsaComponents &c) {
    Bytes out;
    for (const Bytes *part : {&c.e, &c.n, &c.d, &c.p, &c.q, &c.dp, &c.dq, &c.qinv}) append_component(out, *part);
    return out;
}

std::optional<Bytes> Kest::raw(const Bytes &req, size_t response_len) { return t_(req, response_len); }

std::optional<Bytes> Kest::send(Bytes req, size_t response_len) { return t_(req, response_len); }

uint32_t Kest::status_at(const std::optional<Bytes> &rsp, size_t at) {
    if (!rsp || rsp->size() < at + 4) return kNoAnswer;
    const uint32_t st = get32(rsp->data() + at);
    // A status kest never writes: the response was left as it was sent.
    return st == 0xA5A5A5A5u ? kNoAnswer : st;
}

uint32_t Kest::fuse_read(uint32_t index, uint32_t *value) {
    Bytes req = request(TZ_KEST_CMD_FUSE_READ, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, index);
    auto rsp = send(req, KEST_RSP_FUSE_READ_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_FUSE_READ_STATUS);
    if (st == 0 && value) *value = get32(rsp->data() + KEST_RSP_FUSE_READ_VALUE);
    return st;
}

uint32_t Kest::fuse_write(uint32_t index, uint32_t value) {
    Bytes req = request(TZ_KEST_CMD_FUSE_WRITE, KEST_REQ_FUSE_WRITE_SIZE);
    put32(req, KEST_REQ_FUSE_WRITE_INDEX, index);
    put32(req, KEST_REQ_FUSE_WRITE_VALUE, value);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

#define KEST_SIMPLE(fn, id)                                                                          \
    uint32_t Kest::fn() {                                                                            \
        return status_at(send(request(id, KEST_REQ_ID_SIZE), KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS); \
    }
KEST_SIMPLE(fuse_lock, TZ_KEST_CMD_FUSE_LOCK)
KEST_SIMPLE(blow_fuses, TZ_KEST_CMD_BLOW_FUSES)
KEST_SIMPLE(lock, TZ_KEST_CMD_SST_LOCK)
KEST_SIMPLE(unlock, TZ_KEST_CMD_SST_UNLOCK)
KEST_SIMPLE(set_rpmb, TZ_KEST_CMD_SET_RPMB)
#undef KEST_SIMPLE

uint32_t Kest::pin(bool set) {
    Bytes req = request(set ? TZ_KEST_CMD_PINX_SET : TZ_KEST_CMD_PINX_UNSET, KEST_REQ_ID_SIZE);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::info(uint32_t type) {
    Bytes req = request(TZ_KEST_CMD_GET_INFO, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, type);
    auto rsp = send(req, KEST_RSP_STATUS_SIZE);
    if (!rsp || rsp->size() < 8) return kNoAnswer;
    return get32(rsp->data() + KEST_RSP_INFO_VALUE);
}

uint32_t Kest::device_id(uint32_t *value) {
    auto rsp = send(request(TZ_KEST_CMD_GET_DEVICE_ID, KEST_REQ_ID_SIZE), KEST_RSP_DEVICE_ID_SIZE);
    if (!rsp || rsp->size() < KEST_RSP_DEVICE_ID_SIZE) return kNoAnswer;
    if (value) *value = get32(rsp->data() + KEST_RSP_DEVICE_ID_VALUE);
    return 0;
}

uint32_t Kest::version(uint32_t *value) {
    auto rsp = send(request(TZ_KEST_CMD_GET_VERSION, KEST_REQ_ID_SIZE), KEST_RSP_VERSION_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_VERSION_ZERO);
    if (st != kNoAnswer && value) *value = get32(rsp->data() + KEST_RSP_VERSION_VALUE);
    return st;
}

uint32_t Kest::random(uint32_t length, Bytes *out) {
    Bytes req = request(TZ_KEST_CMD_GET_RANDOM, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, length);
    auto rsp = send(req, KEST_RSP_RANDOM_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_RANDOM_STATUS);
    if (st == 0 && out)
        out->assign(rsp->begin() + KEST_RSP_RANDOM_DATA, rsp->begin() + KEST_RSP_RANDOM_DATA + length);
    return st;
}

uint32_t Kest::import_key(uint32_t key_id, uint32_t flags, const Bytes &key) {
    Bytes req = request(TZ_KEST_CMD_IMPORT_KEY, KEST_REQ_IMPORT_BYTES + key.size());
    put32(req, KEST_REQ_IMPORT_KEY_ID, key_id);
    put32(req, KEST_REQ_IMPORT_FLAGS, flags);
    put32(req, KEST_REQ_IMPORT_LENGTH, static_cast<uint32_t>(key.size()));
    put_bytes(req, KEST_REQ_IMPORT_BYTES, key, key.size());
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::export_key(uint32_t key_id, Bytes *key) {
    Bytes req = request(TZ_KEST_CMD_EXPORT_KEY, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, key_id);
    auto rsp = send(req, KEST_RSP_EXPORT_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_EXPORT_STATUS);
    if (st == 0 && key) {
        const uint32_t n = get32(rsp->data() + KEST_RSP_EXPORT_LENGTH);
        if (n > KEST_DATA_FIELD) return kNoAnswer;
        key->assign(rsp->begin() + KEST_RSP_EXPORT_KEY, rsp->begin() + KEST_RSP_EXPORT_KEY + n);
    }
    return st;
}

uint32_t Kest::create_key(uint32_t key_id, uint32_t flags, uint32_t length) {
    Bytes req = request(TZ_KEST_CMD_CREATE_KEY, KEST_REQ_CREATE_SIZE);
    put32(req, KEST_REQ_CREATE_KEY_ID, key_id);
    put32(req, KEST_REQ_CREATE_FLAGS, flags);
    put32(req, KEST_REQ_CREATE_LENGTH, length);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::delete_key(uint32_t key_id) {
    Bytes req = request(TZ_KEST_CMD_DELETE_KEY, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, key_id);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::hash_init(uint32_t algorithm) {
    Bytes req = request(TZ_KEST_CMD_HASH_INIT, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, algorithm);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::hash_update(uint32_t address, uint32_t length) {
    Bytes req = request(TZ_KEST_CMD_HASH_UPDATE, KEST_REQ_HASH_UPDATE_SIZE);
    put32(req, KEST_REQ_HASH_UPDATE_LENGTH, length);
    put32(req, KEST_REQ_HASH_UPDATE_ADDRESS, address);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::hash_final(uint32_t digest_len, Bytes *digest) {
    Bytes req = request(TZ_KEST_CMD_HASH_FINAL, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, digest_len);
    auto rsp = send(req, KEST_RSP_HASH_FINAL_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_HASH_FINAL_STATUS);
    if (st == 0 && digest && digest_len <= KEST_DIGEST_FIELD)
        digest->assign(rsp->begin() + KEST_RSP_HASH_FINAL_DIGEST,
                       rsp->begin() + KEST_RSP_HASH_FINAL_DIGEST + digest_len);
    return st;
}

uint32_t Kest::aes(const Bytes &in, uint32_t direction, Bytes *out) {
    Bytes req = request(TZ_KEST_CMD_AES, KEST_REQ_AES_SIZE);
    put_bytes(req, KEST_REQ_AES_DATA, in, KEST_DATA_FIELD);
    put32(req, KEST_REQ_AES_LENGTH, static_cast<uint32_t>(in.size()));
    put32(req, KEST_REQ_AES_DIRECTION, direction);
    auto rsp = send(req, KEST_RSP_AES_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_AES_STATUS);
    if (st == 0 && out && in.size() <= KEST_DATA_FIELD)
        out->assign(rsp->begin() + KEST_RSP_AES_DATA, rsp->begin() + KEST_RSP_AES_DATA + in.size());
    return st;
}

uint32_t Kest::sym_init(uint32_t key_id, uint32_t handle, uint32_t algorithm, const Bytes &iv, uint32_t mode,
                        uint32_t padding) {
    Bytes req = request(TZ_KEST_CMD_SYM_INIT, KEST_REQ_SYM_INIT_SIZE);
    put32(req, KEST_REQ_SYM_INIT_KEY_ID, key_id);
    put32(req, KEST_REQ_SYM_INIT_HANDLE, handle);
    put32(req, KEST_REQ_SYM_INIT_ALGORITHM, algorithm);
    put_bytes(req, KEST_REQ_SYM_INIT_IV, iv, KEST_IV_FIELD);
    put32(req, KEST_REQ_SYM_INIT_IV_LENGTH, static_cast<uint32_t>(iv.size()));
    put32(req, KEST_REQ_SYM_INIT_MODE, mode);
    put32(req, KEST_REQ_SYM_INIT_PADDING, padding);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::sym_update(uint32_t handle, const Bytes &in, uint32_t direction, Bytes *out) {
    Bytes req = request(TZ_KEST_CMD_SYM_UPDATE, KEST_REQ_SYM_UPDATE_SIZE);
    put32(req, KEST_REQ_SYM_UPDATE_HANDLE, handle);
    put_bytes(req, KEST_REQ_SYM_UPDATE_DATA, in, KEST_DATA_FIELD);
    put32(req, KEST_REQ_SYM_UPDATE_LENGTH, static_cast<uint32_t>(in.size()));
    put32(req, KEST_REQ_SYM_UPDATE_DIRECTION, direction);
    auto rsp = send(req, KEST_RSP_SYM_UPDATE_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_SYM_UPDATE_STATUS);
    if (st == 0 && out) {
        const uint32_t n = get32(rsp->data() + KEST_RSP_SYM_UPDATE_LENGTH);
        if (n > KEST_DATA_FIELD) return kNoAnswer;
        out->assign(rsp->begin() + KEST_RSP_SYM_UPDATE_DATA, rsp->begin() + KEST_RSP_SYM_UPDATE_DATA + n);
    }
    return st;
}

uint32_t Kest::sym_end(uint32_t handle) {
    Bytes req = request(TZ_KEST_CMD_SYM_END, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, handle);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::hmac_init(uint32_t handle) {
    Bytes req = request(TZ_KEST_CMD_HMAC_INIT, KEST_REQ_HMAC_INIT_SIZE);
    put32(req, KEST_REQ_HMAC_INIT_HANDLE, handle);
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::hmac_update(uint32_t key_id, uint32_t handle, const Bytes &data) {
    Bytes req = request(TZ_KEST_CMD_HMAC_UPDATE, KEST_REQ_HMAC_UPDATE_SIZE);
    put32(req, KEST_REQ_HMAC_UPDATE_KEY_ID, key_id);
    put32(req, KEST_REQ_HMAC_UPDATE_HANDLE, handle);
    put_bytes(req, KEST_REQ_HMAC_UPDATE_DATA, data, KEST_DATA_FIELD);
    put32(req, KEST_REQ_HMAC_UPDATE_LENGTH, static_cast<uint32_t>(data.size()));
    return status_at(send(req, KEST_RSP_STATUS_SIZE), KEST_RSP_STATUS);
}

uint32_t Kest::hmac_end(uint32_t handle, Bytes *mac) {
    Bytes req = request(TZ_KEST_CMD_HMAC_END, KEST_REQ_ARG_SIZE);
    put32(req, KEST_REQ_ARG, handle);
    auto rsp = send(req, KEST_RSP_HMAC_END_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_HMAC_END_STATUS);
    if (st == 0 && mac) {
        const uint32_t n = get32(rsp->data() + KEST_RSP_HMAC_END_LENGTH);
        if (n > KEST_MAC_FIELD) return kNoAnswer;
        mac->assign(rsp->begin() + KEST_RSP_HMAC_END_MAC, rsp->begin() + KEST_RSP_HMAC_END_MAC + n);
    }
    return st;
}

uint32_t Kest::rsa_encrypt(uint32_t key_id, const Bytes &plain, uint32_t padding, uint32_t key_type,
                           uint32_t capacity, Bytes *out, bool short_form) {
    const uint32_t id = short_form ? TZ_KEST_CMD_RSA_ENCRYPT : TZ_KEST_CMD_RSA_ENCRYPT_LONG;
    const size_t after = short_form ? KEST_REQ_RSA_ENCRYPT_PADDING : KEST_REQ_RSA_ENCRYPT_LONG_PADDING;
    Bytes req = request(id, after + 12);
    put32(req, KEST_REQ_RSA_KEY_ID, key_id);
    put32(req, KEST_REQ_RSA_LENGTH, static_cast<uint32_t>(plain.size()));
    put_bytes(req, KEST_REQ_RSA_DATA, plain, after - KEST_REQ_RSA_DATA);
    put32(req, after, padding);
    put32(req, after + 4, key_type);
    put32(req, after + 8, capacity);
    auto rsp = send(req, KEST_RSP_RSA_ENCRYPT_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_RSA_ENCRYPT_STATUS);
    if (st == 0 && out) {
        const uint32_t n = get32(rsp->data() + KEST_RSP_RSA_LENGTH);
        if (n > KEST_RSA_CIPHER_FIELD) return kNoAnswer;
        out->assign(rsp->begin() + KEST_RSP_RSA_DATA, rsp->begin() + KEST_RSP_RSA_DATA + n);
    }
    return st;
}

uint32_t Kest::rsa_decrypt(uint32_t key_id, const Bytes &cipher, uint32_t padding, uint32_t key_type,
                           uint32_t capacity, Bytes *out) {
    Bytes req = request(TZ_KEST_CMD_RSA_DECRYPT, KEST_REQ_RSA_DECRYPT_SIZE);
    put32(req, KEST_REQ_RSA_KEY_ID, key_id);
    put32(req, KEST_REQ_RSA_LENGTH, static_cast<uint32_t>(cipher.size()));
    put_bytes(req, KEST_REQ_RSA_DATA, cipher, KEST_RSA_CIPHER_FIELD);
    put32(req, KEST_REQ_RSA_DECRYPT_PADDING, padding);
    put32(req, KEST_REQ_RSA_DECRYPT_PADDING + 4, key_type);
    put32(req, KEST_REQ_RSA_DECRYPT_PADDING + 8, capacity);
    auto rsp = send(req, KEST_RSP_RSA_DECRYPT_SIZE);
    const uint32_t st = status_at(rsp, KEST_RSP_RSA_DECRYPT_STATUS);
    if (st == 0 && out) {
        const uint32_t n = get32(rsp->data() + KEST_RSP_RSA_LENGTH);
        if (n > KEST_RSA_PLAIN_FIELD) return kNoAnswer;
        out->assign(rsp->begin() + KEST_RSP_RSA_DATA, rsp->begin() + KEST_RSP_RSA_DATA + n);
    }
    return st;
}

}  // namespace vesk::kest
