// ICipher (classes 35 to 37): the crypto engine's AES, on OpenSSL. Modes,
// paddings and parameters are numbered in services/crypto_engine/crypto_engine_ids.h.
// Parameters may be set in any order; a change of key, IV, mode or padding
// (or a change of direction) starts a new stream at the next call.
//
// Results: 0; VESK_INVOKE_ERROR for a key or IV of the wrong size, data
// before a key (or, outside ECB, an IV) was set, data that is not whole
// blocks where blocks are needed, a padding that does not check out, an
// output buffer too small (its size is then set to what is needed), or a
// mode or padding value the engine does not know; VESK_INVOKE_ERROR_INVALID
// for a wrong shape, an unusable buffer or a parameter not offered. The key
// never leaves the engine.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "services/service_base.h"

namespace vesk::services {

class CipherService : public PlatformService {
public:
    CipherService(kernel::Kernel &k, uint32_t class_id);
    ~CipherService() override;

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    int32_t set_value(uint32_t id, uint32_t value);
    int32_t get_value(uint32_t id, kernel::KArg &out) const;
    int32_t set_buffer(uint32_t id, const kernel::KArg &bytes);
    int32_t get_buffer(uint32_t id, kernel::KArg &out) const;
    int32_t crypt(kernel::KCall &call, bool encrypt);
    int32_t crypt_whole_message(const kernel::KArg &in, kernel::KArg &out, bool encrypt);
    int32_t crypt_stream(const kernel::KArg &in, kernel::KArg &out, bool encrypt);
    const EVP_CIPHER *cipher() const;
    void drop_stream();

    size_t key_size_;
    std::vector<uint8_t> key_;
    std::array<uint8_t, 16> iv_{};
    bool iv_set_ = false;
    uint32_t mode_ = 0;
    uint32_t pad_ = 0;
    EVP_CIPHER_CTX *stream_ = nullptr;
    bool stream_encrypts_ = false;
};

}  // namespace vesk::services
