/*
 * Crypto-engine service clients: each call is one invoke of the engine
 * object kept in a heap holder, with a fixed operation and argument shape.
 *
 *   ICipher  0 set by value   in {u32 id, u32 value}                  0x1
 *            1 get by value   in {u32 id}, out 4 bytes                0x11
 *            2 set by buffer  in {u32 id}, in bytes                   0x2
 *            3 get by buffer  in {u32 id}, out caller's buffer        0x11
 *            4/5 enc/dec      in data, out caller's buffer            0x11
 *   IHash    0 update in data 0x1; 1 final out digest 0x10;
 *            2 in {u32 2, u32 value} 0x1; 3 in {u32 id}, in bytes 0x2
 *   IHmac    0 update in data 0x1; 1 final out tag 0x10;
 *            2 in {u32 id}, in bytes 0x2
 *
 * The one-shot calls always release what they opened.
 */
#include <string.h>

#include "service_call.h"
#include "vesk/crypto_engine.h"
#include "vesk/runtime.h"

using vesk_rt::set_buffer;

namespace {

// Gives callers cipher, hash and HMAC contexts, each a heap holder containing the two words of an
// engine object. An init call allocates the holder and opens a class into it; later calls copy the
// object back out, wrap their arguments as buffers and make one invoke; the free call releases the
// object and then the memory. Holders carry no type tag, so one must go only to calls of the
// family that opened it. The one-shot hash and HMAC calls run the whole sequence themselves.
constexpr uint32_t kCipherAlgorithms = 3;
constexpr uint32_t kHashAlgorithms = 3;
constexpr uint32_t kHmacAlgorithms = 2;
constexpr uint32_t kHmacSha1TagSize = 20;
constexpr uint32_t kHmacSha256TagSize = 32;

// Parameter ids 2 to 9: which of them travel by value.
constexpr uint32_t kCipherParamByValue[8] = {1, 1, 0, 0, 1, 1, 1, 1};

// Cipher algorithms count from 0, while hash and HMAC algorithms count from 1: index 2 is the last
// cipher, and number 3 is the last hash. The additions rely on consecutive class ids within a
// family. An algorithm out of range gives class 0, which is handed to vesk_open as it is.
uint32_t cipher_class(uint32_t index) { return index < kCipherAlgorithms ? VESK_CLASS_ICIPHER_0 + index : 0; }
uint32_t hash_class(uint32_t alg) { return alg >= 1 && alg <= kHashAlgorithms ? VESK_CLASS_IHASH_1 + alg - 1 : 0; }
uint32_t hmac_class(uint32_t alg) { return alg >= 1 && alg <= kHmacAlgorithms ? VESK_CLASS_IHMAC_1 + alg - 1 : 0; }

// Gives the number of bytes vesk_hmac asks for, 20 or 32. That call has no tag length parameter,
// so its caller must supply a buffer of the matching size.
uint32_t hmac_tag_size(uint32_t alg) {
    if (alg == VESK_HMAC_SHA1) return kHmacSha1TagSize;
    if (alg == VESK_HMAC_SHA256) return kHmacSha256TagSize;
    return 0;
}

// The holder's two words, read byte by byte.
vesk_object holder_object(const vesk_crypto_holder *holder) {
    // Copying into a local object avoids reading the holder through a pointer of another type. The
    // holder must be at least as large as a vesk_object.
    vesk_object o;
    memcpy(&o, holder, sizeof o);
    return o;
}

// A fresh zero-filled holder with the class opened into it, or null.
vesk_crypto_holder *open_holder(vesk_crypto_holder *holder, uint32_t class_id) {
    vesk_object o;
    // A successful return with a null invoke pointer also counts as failure, because later calls
    // go through that pointer. The holder is freed here on failure, so callers must use the
    // returned pointer and drop the one they passed in.
    if (vesk_open(class_id, &o) != 0 || o.invoke == nullptr) {
        free(holder);
        return nullptr;
    }
    memcpy(holder, &o, sizeof o);
    return holder;
}

vesk_crypto_holder *new_holder() { return static_cast<vesk_crypto_holder *>(malloc(sizeof(vesk_crypto_holder))); }

// init calls: the out pointer is written before the object is opened.
int init_into(uint32_t class_id, vesk_crypto_holder **out) {
    vesk_crypto_holder *holder = new_holder();
    *out = holder;
    if (holder == nullptr) return -1;
    *out = open_holder(holder, class_id);
    // After a failed open the out pointer is null again, so the caller is not left with the freed
    // holder and has nothing to release.
    return *out != nullptr ? 0 : -1;
}

// The object has to be read and released before the memory that stores it is freed. The caller's
// pointer is dangling afterwards and must not be used or freed again.
void free_holder(vesk_crypto_holder *holder) {
    vesk_rt::release(holder_object(holder));
    free(holder);
}

// A by-value parameter is 4 bytes, or 8 whose high word is zero.
bool value_of(const void *value, uint32_t len, uint32_t *out) {
    if (value == nullptr) return false;
    const auto *p = static_cast<const uint8_t *>(value);
    if (len == 4) {
        *out = vsup_load_le32(p);
        return true;
    }
    if (len == 8 && vsup_load_le32(p + 4) == 0) {
        *out = vsup_load_le32(p);
        return true;
    }
    return false;
}

// Service codes are flattened to -1, so callers of this interface learn that an invoke failed but
// not why.
int invoke_result(int32_t r) { return r == 0 ? 0 : -1; }

// {u32 id, u32 value} through a by-value operation.
int set_by_value(const vesk_crypto_holder *holder, uint32_t op, uint32_t id, uint32_t value) {
    uint8_t rec[8];
    vsup_store_le32(rec, id);
    vsup_store_le32(rec + 4, value);
    vesk_invoke_arg arg;
    set_buffer(&arg, rec, sizeof rec);
    return invoke_result(vesk_rt::call(holder_object(holder), op, &arg, VESK_COUNTS(1, 0, 0, 0)));
}

// {u32 id} and the parameter bytes through a by-buffer operation.
int set_by_buffer(const vesk_crypto_holder *holder, uint32_t op, uint32_t id, const void *bytes, uint32_t len) {
    uint8_t rec[4];
    vsup_store_le32(rec, id);
    vesk_invoke_arg args[2];
    set_buffer(&args[0], rec, sizeof rec);
    set_buffer(&args[1], bytes, len);
    return invoke_result(vesk_rt::call(holder_object(holder), op, args, VESK_COUNTS(2, 0, 0, 0)));
}

// One input buffer (data), or one output buffer.
int data_in(const vesk_crypto_holder *holder, uint32_t op, const void *data, uint32_t len) {
    vesk_invoke_arg arg;
    set_buffer(&arg, data, len);
    return invoke_result(vesk_rt::call(holder_object(holder), op, &arg, VESK_COUNTS(1, 0, 0, 0)));
}

// The size left in the argument after the call is not passed back, so the caller must know how
// long the digest or tag is.
int data_out(const vesk_crypto_holder *holder, uint32_t op, void *out, uint32_t len) {
    vesk_invoke_arg arg;
    set_buffer(&arg, out, len);
    return invoke_result(vesk_rt::call(holder_object(holder), op, &arg, VESK_COUNTS(0, 1, 0, 0)));
}

// The out length works both ways: it gives the capacity on entry and takes the argument's size
// after the invoke. With a 64-byte buffer and 16 bytes reported, it goes from 64 to 16. It is
// updated even when the invoke fails, so a caller that retries must set it again.
int cipher_crypt(vesk_crypto_holder *holder, uint32_t op, const void *in, uint32_t in_len, void *out,
                 uint32_t *out_len) {
    if (holder == nullptr || out_len == nullptr) return -1;
    vesk_invoke_arg args[2];
    set_buffer(&args[0], in, in_len);
    set_buffer(&args[1], out, *out_len);
    int32_t r = vesk_rt::call(holder_object(holder), op, args, VESK_COUNTS(1, 1, 0, 0));
    *out_len = static_cast<uint32_t>(args[1].b.size);
    return invoke_result(r);
}

int cipher_crypt_linked(vesk_crypto_holder *holder, uint32_t op, vesk_crypto_holder *linked, const void *in,
                        uint32_t in_len, void *out, uint32_t *out_len, void *out2, uint32_t *out2_len) {
    if (holder == nullptr || linked == nullptr || out_len == nullptr || out2_len == nullptr) return -1;
    // The arguments must stay in the order the counts describe: one input buffer, two output
    // buffers, one input object. The linked context is only lent to this invoke; its holder stays
    // open and is still the caller's to free.
    vesk_invoke_arg args[4];
    set_buffer(&args[0], in, in_len);
    set_buffer(&args[1], out, *out_len);
    set_buffer(&args[2], out2, *out2_len);
    vesk_rt::set_object(&args[3], holder_object(linked));
    int32_t r = vesk_rt::call(holder_object(holder), op, args, VESK_COUNTS(1, 2, 1, 0));
    *out_len = static_cast<uint32_t>(args[1].b.size);
    *out2_len = static_cast<uint32_t>(args[2].b.size);
    return invoke_result(r);
}

// Works for cipher and hash alike because the reset operation takes no arguments. The holder stays
// open and keeps its object.
int engine_reset(vesk_crypto_holder *holder) {
    if (holder == nullptr) return -1;
    return invoke_result(vesk_rt::call(holder_object(holder), VESK_ENGINE_OP_RESET, nullptr, 0));
}

}  // namespace

VESK_BEGIN_C

uint32_t vesk_cipher_param_by_value(uint32_t id) {
    // The table starts at id 2, so id 3 reads entry 1 (by value) and id 4 reads entry 2 (by
    // buffer). Ids outside 2 to 9 give 0 and therefore take the buffer path, where the engine
    // decides about them.
    return id >= 2 && id < 2 + sizeof kCipherParamByValue / sizeof kCipherParamByValue[0] ? kCipherParamByValue[id - 2]
                                                                                          : 0;
}

// ---------------------------------------------------------------- ICipher

int vesk_cipher_init(uint32_t alg_index, vesk_crypto_holder **out) {
    if (out == nullptr) return -1;
    return init_into(cipher_class(alg_index), out);
}

int vesk_cipher_free_ctx(vesk_crypto_holder *holder) {
    if (holder == nullptr) return -1;
    free_holder(holder);
    return 0;
}

int vesk_cipher_set_param(vesk_crypto_holder *holder, uint32_t id, const void *value, uint32_t len) {
    if (holder == nullptr) return -1;
    // The table, not the caller's length, picks the operation. On the value path a null pointer is
    // refused by value_of; on the buffer path null is accepted only together with length 0.
    if (vesk_cipher_param_by_value(id)) {
        uint32_t v;
        if (!value_of(value, len, &v)) return -1;
        return set_by_value(holder, VESK_CIPHER_OP_SET_PARAM_VALUE, id, v);
    }
    if (value == nullptr && len != 0) return -1;
    return set_by_buffer(holder, VESK_CIPHER_OP_SET_PARAM_BUFFER, id, value, len);
}

int vesk_cipher_get_param(vesk_crypto_holder *holder, uint32_t id, void *out, uint32_t *len) {
    if (holder == nullptr || len == nullptr) return -1;
    uint8_t rec[4];
    vsup_store_le32(rec, id);
    vesk_invoke_arg args[2];
    set_buffer(&args[0], rec, sizeof rec);
    if (vesk_cipher_param_by_value(id)) {
        if (out == nullptr || *len < 4) return -1;
        uint8_t value[4] = {0, 0, 0, 0};
        set_buffer(&args[1], value, sizeof value);
        if (vesk_rt::call(holder_object(holder), VESK_CIPHER_OP_GET_PARAM_VALUE, args, VESK_COUNTS(1, 1, 0, 0)) != 0)
            return -1;
        memcpy(out, value, sizeof value);
        *len = 4;
        return 0;
    }
    set_buffer(&args[1], out, *len);
    int32_t r = vesk_rt::call(holder_object(holder), VESK_CIPHER_OP_GET_PARAM_BUFFER, args, VESK_COUNTS(1, 1, 0, 0));
    *len = static_cast<uint32_t>(args[1].b.size);
    return invoke_result(r);
}

int vesk_cipher_enc(vesk_crypto_holder *holder, const void *in, uint32_t in_len, void *out, uint32_t *out_len) {
    return cipher_crypt(holder, VESK_CIPHER_OP_ENCRYPT, in, in_len, out, out_len);
}

int vesk_cipher_dec(vesk_crypto_holder *holder, const void *in, uint32_t in_len, void *out, uint32_t *out_len) {
    return cipher_crypt(holder, VESK_CIPHER_OP_DECRYPT, in, in_len, out, out_len);
}

int vesk_cipher_enc_linked(vesk_crypto_holder *holder, vesk_crypto_holder *linked, const void *in, uint32_t in_len,
                           void *out, uint32_t *out_len, void *out2, uint32_t *out2_len) {
    return cipher_crypt_linked(holder, VESK_CIPHER_OP_ENCRYPT, linked, in, in_len, out, out_len, out2, out2_len);
}

int vesk_cipher_dec_linked(vesk_crypto_holder *holder, vesk_crypto_holder *linked, const void *in, uint32_t in_len,
                           void *out, uint32_t *out_len, void *out2, uint32_t *out2_len) {
    return cipher_crypt_linked(holder, VESK_CIPHER_OP_DECRYPT, linked, in, in_len, out, out_len, out2, out2_len);
}

int vesk_cipher_reset(vesk_crypto_holder *holder) { return engine_reset(holder); }

// ------------------------------------------------------------------ IHash

int vesk_hash_init(uint32_t alg, vesk_crypto_holder **out) {
    // The hash init, free and one-shot calls report failure as 1, where the cipher and HMAC calls
    // use -1; testing for nonzero covers both.
    if (out == nullptr) return 1;
    return init_into(hash_class(alg), out) == 0 ? 0 : 1;
}

int vesk_hash_free_ctx(vesk_crypto_holder *holder) {
    if (holder == nullptr) return 1;
    free_holder(holder);
    return 0;
}

int vesk_hash_update(vesk_crypto_holder *holder, const void *data, uint32_t len) {
    if (holder == nullptr) return -1;
    return data_in(holder, VESK_HASH_OP_UPDATE, data, len);
}

int vesk_hash_final(vesk_crypto_holder *holder, void *digest, uint32_t len) {
    if (holder == nullptr) return -1;
    return data_out(holder, VESK_HASH_OP_FINAL, digest, len);
}

int vesk_hash_set_param(vesk_crypto_holder *holder, uint32_t id, const void *value, uint32_t len) {
    if (holder == nullptr) return -1;
    // Only this id travels by value. The others go by buffer, with the pointer and length passed
    // on unchanged.
    if (id == VESK_HASH_PARAM_BY_VALUE) {
        uint32_t v;
        if (!value_of(value, len, &v)) return 1;
        return set_by_value(holder, VESK_HASH_OP_SET_PARAM_VALUE, id, v);
    }
    return set_by_buffer(holder, VESK_HASH_OP_SET_PARAM_BUFFER, id, value, len);
}

int vesk_hash_reset(vesk_crypto_holder *holder) { return engine_reset(holder); }

int vesk_hash(uint32_t alg, const void *data, uint32_t len, void *digest, uint32_t digest_len) {
    vesk_crypto_holder *holder = nullptr;
    // Nothing needs freeing when init fails, since the holder is already gone by then. From here
    // on, each exit has to free it.
    if (vesk_hash_init(alg, &holder) != 0) return 1;
    if (vesk_hash_update(holder, data, len) != 0) {
        vesk_hash_free_ctx(holder);
        return 1;
    }
    // The result is kept in a local so that the context can be freed before it is returned.
    int r = vesk_hash_final(holder, digest, digest_len);
    vesk_hash_free_ctx(holder);
    return r == 0 ? 0 : 1;
}

// ------------------------------------------------------------------ IHmac

vesk_crypto_holder *vesk_hmac_open(uint32_t alg) {
    // Shared by vesk_hmac_init and the one-shot call; a null return covers both a failed
    // allocation and a failed open.
    vesk_crypto_holder *holder = new_holder();
    if (holder == nullptr) return nullptr;
    return open_holder(holder, hmac_class(alg));
}

int vesk_hmac_init(uint32_t alg, vesk_crypto_holder **out) {
    if (out == nullptr) return -1;
    *out = vesk_hmac_open(alg);
    return *out != nullptr ? 0 : -1;
}

int vesk_hmac_free_ctx(vesk_crypto_holder *holder) {
    if (holder == nullptr) return -1;
    free_holder(holder);
    return 0;
}

int vesk_hmac_set_param(vesk_crypto_holder *holder, uint32_t id, const void *value, uint32_t len) {
    if (holder == nullptr) return -1;
    return set_by_buffer(holder, VESK_HMAC_OP_SET_PARAM, id, value, len);
}

int vesk_hmac_update(vesk_crypto_holder *holder, const void *data, uint32_t len) {
    if (holder == nullptr) return -1;
    return data_in(holder, VESK_HMAC_OP_UPDATE, data, len);
}

int vesk_hmac_final(vesk_crypto_holder *holder, void *tag, uint32_t len) {
    if (holder == nullptr) return -1;
    return data_out(holder, VESK_HMAC_OP_FINAL, tag, len);
}

int vesk_hmac(uint32_t alg, const void *data, uint32_t len, const void *key, uint32_t key_len, void *tag) {
    vesk_crypto_holder *holder = vesk_hmac_open(alg);
    if (holder == nullptr) return -1;
    // The key must be set before data is fed in, and the tag is taken last. Each step runs only if
    // the one before succeeded, and all outcomes meet at the single free call below.
    int r = vesk_hmac_set_param(holder, VESK_HMAC_PARAM_KEY, key, key_len);
    if (r == 0) r = vesk_hmac_update(holder, data, len);
    if (r == 0) r = vesk_hmac_final(holder, tag, hmac_tag_size(alg));
    vesk_hmac_free_ctx(holder);
    return r == 0 ? 0 : -1;
}

VESK_END_C
