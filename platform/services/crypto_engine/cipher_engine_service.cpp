/*
 * Serves AES calls by keeping key, IV, mode and padding between calls and running OpenSSL on them.
 * serve() checks the shape of a call before any handler reads its buffers, then sends it to a
 * parameter handler or to crypt(). With PKCS#7 padding each call is one complete message; without
 * it, calls in the same direction continue one open stream. Setting a parameter successfully drops
 * that stream, so the next call builds a new one from the stored values.
 */
#include "services/crypto_engine/cipher_engine_service.h"

#include <openssl/crypto.h>

#include <cstring>

#include "services/crypto_engine/crypto_engine_ids.h"

namespace vesk::services {

using namespace engine;

namespace {

const char *kind_of(uint32_t cls) {
    switch (cls) {
    case kCipherAes128: return "ICipher AES-128";
    case kCipherAes256: return "ICipher AES-256";
    default: return "ICipher AES-192";
    }
}

// Class ids other than the AES-128 and AES-256 ones count as AES-192 here, as in kind_of().
size_t key_size_of(uint32_t cls) { return cls == kCipherAes128 ? 16 : cls == kCipherAes256 ? 32 : 24; }

// Output staged here first, so a failed call leaves the caller's buffer
// alone; wiped afterwards.
struct Staging {
    // The extra block leaves OpenSSL room to write and keeps the vector non-empty when n is 0.
    explicit Staging(size_t n) : bytes(n + kBlock) {}
    ~Staging() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<uint8_t> bytes;
};

}  // namespace

CipherService::CipherService(kernel::Kernel &k, uint32_t class_id)
    : PlatformService(k, class_id, kind_of(class_id)), key_size_(key_size_of(class_id)) {}

CipherService::~CipherService() {
    drop_stream();
    OPENSSL_cleanse(key_.data(), key_.size());
}

// Freeing a null context does nothing, so this may be called with no stream open; clearing the
// pointer prevents a second free.
void CipherService::drop_stream() {
    EVP_CIPHER_CTX_free(stream_);
    stream_ = nullptr;
}

const EVP_CIPHER *CipherService::cipher() const {
    static const EVP_CIPHER *(*const table[3][3])() = {
        {EVP_aes_128_ecb, EVP_aes_128_cbc, EVP_aes_128_ctr},
        {EVP_aes_192_ecb, EVP_aes_192_cbc, EVP_aes_192_ctr},
        {EVP_aes_256_ecb, EVP_aes_256_cbc, EVP_aes_256_ctr},
    };
    // Rows follow the key size, columns the mode: a 24-byte key with mode_ 2 picks
    // EVP_aes_192_ctr. mode_ is used as an index unchecked and relies on set_value() refusing
    // values above kModeCtr.
    return table[key_size_ == 16 ? 0 : key_size_ == 24 ? 1 : 2][mode_]();
}

int32_t CipherService::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    // Reset ends only the stream; key, IV, mode and padding stay, so the next call starts again
    // from the stored IV.
    if (op == kReset && is_call(call, op, 0)) {
        drop_stream();
        return VESK_INVOKE_OK;
    }
    // The sizes required here are what allow le32() to read head below: 8 bytes for an id with a
    // value, 4 for an id alone. Encrypt and decrypt take data of any length and leave head unused.
    const bool shaped = (op == kCipherSetValue && is_call(call, op, VESK_COUNTS(1, 0, 0, 0)) &&
                         call.in_buf(0).size == 8) ||
                        ((op == kCipherGetValue || op == kCipherGetBuffer) && is_call(call, op, VESK_COUNTS(1, 1, 0, 0)) &&
                         call.in_buf(0).size == 4) ||
                        (op == kCipherSetBuffer && is_call(call, op, VESK_COUNTS(2, 0, 0, 0)) && call.in_buf(0).size == 4) ||
                        ((op == kCipherEncrypt || op == kCipherDecrypt) && is_call(call, op, VESK_COUNTS(1, 1, 0, 0)));
    if (!shaped || !buffers_usable(call)) return VESK_INVOKE_ERROR_INVALID;
    const auto *head = static_cast<const uint8_t *>(call.in_buf(0).ptr);
    switch (op) {
    case kCipherSetValue: return set_value(le32(head), le32(head + 4));
    case kCipherGetValue: return get_value(le32(head), call.out_buf(0));
    case kCipherSetBuffer: return set_buffer(le32(head), call.in_buf(1));
    case kCipherGetBuffer: return get_buffer(le32(head), call.out_buf(0));
    default: return crypt(call, op == kCipherEncrypt);
    }
}

int32_t CipherService::set_value(uint32_t id, uint32_t value) {
    if (id == kParamMode) {
        if (value > kModeCtr) return VESK_INVOKE_ERROR;
        mode_ = value;
    } else if (id == kParamPad) {
        if (value > kPadPkcs7) return VESK_INVOKE_ERROR;
        pad_ = value;
    } else {
        return VESK_INVOKE_ERROR_INVALID;
    }
    // Reached only after a valid change; a refused value returns earlier and leaves the running
    // stream untouched.
    drop_stream();
    return VESK_INVOKE_OK;
}

int32_t CipherService::get_value(uint32_t id, kernel::KArg &out) const {
    if (id != kParamMode && id != kParamPad) return VESK_INVOKE_ERROR_INVALID;
    if (out.size < 4) return VESK_INVOKE_ERROR_INVALID;
    put_le32(static_cast<uint8_t *>(out.ptr), id == kParamMode ? mode_ : pad_);
    out.size = 4;
    return VESK_INVOKE_OK;
}

int32_t CipherService::set_buffer(uint32_t id, const kernel::KArg &bytes) {
    const auto *p = static_cast<const uint8_t *>(bytes.ptr);
    if (id == kParamKey) {
        if (bytes.size != key_size_) return VESK_INVOKE_ERROR;
        // The old key is wiped before the new one is written over it; on the first call the vector
        // is empty and nothing is wiped.
        OPENSSL_cleanse(key_.data(), key_.size());
        key_.assign(p, p + bytes.size);
    } else if (id == kParamIv) {
        if (bytes.size != kIvSize) return VESK_INVOKE_ERROR;
        std::memcpy(iv_.data(), p, kIvSize);
        iv_set_ = true;
    } else {
        return VESK_INVOKE_ERROR_INVALID;
    }
    drop_stream();
    return VESK_INVOKE_OK;
}

int32_t CipherService::get_buffer(uint32_t id, kernel::KArg &out) const {
    if (id != kParamIv) return VESK_INVOKE_ERROR_INVALID;  // the key stays inside
    if (!iv_set_) return VESK_INVOKE_ERROR;
    // Reports the needed size along with the error, so the caller can retry with a larger buffer.
    if (out.size < kIvSize) {
        out.size = kIvSize;
        return VESK_INVOKE_ERROR;
    }
    std::memcpy(out.ptr, iv_.data(), kIvSize);
    out.size = kIvSize;
    return VESK_INVOKE_OK;
}

int32_t CipherService::crypt(kernel::KCall &call, bool encrypt) {
    // ECB uses no IV, so it is the one mode that runs before an IV is set.
    if (key_.empty() || (mode_ != kModeEcb && !iv_set_)) return VESK_INVOKE_ERROR;
    // OpenSSL takes and returns lengths as int; keeping one block below INT32_MAX leaves room for
    // the padding.
    if (call.in_buf(0).size > INT32_MAX - kBlock) return VESK_INVOKE_ERROR;
    if (pad_ == kPadPkcs7) return crypt_whole_message(call.in_buf(0), call.out_buf(0), encrypt);
    return crypt_stream(call.in_buf(0), call.out_buf(0), encrypt);
}

int32_t CipherService::crypt_whole_message(const kernel::KArg &in, kernel::KArg &out, bool encrypt) {
    if (mode_ == kModeCtr) return VESK_INVOKE_ERROR;
    // Padded ciphertext is at least one block long, so empty input cannot be decrypted.
    if (!encrypt && (in.size == 0 || in.size % kBlock != 0)) return VESK_INVOKE_ERROR;
    // Padding always adds 1 to 16 bytes: 15 bytes become 16, while 16 become 32. Decryption never
    // yields more than its input.
    const size_t most = encrypt ? (in.size / kBlock + 1) * kBlock : in.size;
    // The encrypted size is known in advance, so a small buffer is refused before any work. For
    // decryption it is known only once the padding is removed, so that check comes after the final
    // step.
    if (encrypt && out.size < most) {
        out.size = most;
        return VESK_INVOKE_ERROR;
    }
    drop_stream();
    Staging staged(most);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    // The chain stops at the first failure. The final step is where decryption checks the padding,
    // so nothing may be copied out before it succeeds.
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx, cipher(), nullptr, key_.data(), iv_.data(), encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, staged.bytes.data(), &n, static_cast<const uint8_t *>(in.ptr),
                               static_cast<int>(in.size)) == 1 &&
              EVP_CipherFinal_ex(ctx, staged.bytes.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return VESK_INVOKE_ERROR;
    const size_t produced = static_cast<size_t>(n) + static_cast<size_t>(tail);
    if (out.size < produced) {
        out.size = produced;
        return VESK_INVOKE_ERROR;
    }
    // A message that was all padding decrypts to zero bytes, and then the output pointer is not
    // touched.
    if (produced != 0) std::memcpy(out.ptr, staged.bytes.data(), produced);
    out.size = produced;
    return VESK_INVOKE_OK;
}

int32_t CipherService::crypt_stream(const kernel::KArg &in, kernel::KArg &out, bool encrypt) {
    // CTR takes any length; ECB and CBC need whole blocks because no padding fills the last one.
    if (mode_ != kModeCtr && in.size % kBlock != 0) return VESK_INVOKE_ERROR;
    if (out.size < in.size) {
        out.size = in.size;
        return VESK_INVOKE_ERROR;
    }
    // A stream in the same direction goes on from its last block or counter, so two 16-byte CBC
    // calls give the same bytes as one of 32. A change of direction starts again from the stored
    // IV.
    if (stream_ == nullptr || stream_encrypts_ != encrypt) {
        drop_stream();
        stream_ = EVP_CIPHER_CTX_new();
        if (stream_ == nullptr ||
            EVP_CipherInit_ex(stream_, cipher(), nullptr, key_.data(), iv_.data(), encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(stream_, 0) != 1) {
            drop_stream();
            return VESK_INVOKE_ERROR;
        }
        stream_encrypts_ = encrypt;
    }
    // Without padding the output is as long as the input, so in.size is enough here.
    Staging staged(in.size);
    int n = 0;
    if (in.size != 0 && EVP_CipherUpdate(stream_, staged.bytes.data(), &n, static_cast<const uint8_t *>(in.ptr),
                                         static_cast<int>(in.size)) != 1) {
        // A failed update leaves the chaining state uncertain, so the stream is dropped rather
        // than continued.
        drop_stream();
        return VESK_INVOKE_ERROR;
    }
    if (n != 0) std::memcpy(out.ptr, staged.bytes.data(), static_cast<size_t>(n));
    out.size = static_cast<size_t>(n);
    return VESK_INVOKE_OK;
}

}  // namespace vesk::services
