// IHmac (classes 41 and 42): the crypto engine's HMAC, on OpenSSL
// (numbering in services/crypto_engine/crypto_engine_ids.h). A key must be set before
// data; updates accumulate until a final, which hands out the tag and
// starts the MAC over under the same key. Setting a key starts over too.
//
// Results: 0; VESK_INVOKE_ERROR for data or a final before a key, a key
// above 4096 bytes, or a tag buffer smaller than the tag (its size is then
// set to the tag size); VESK_INVOKE_ERROR_INVALID for a wrong shape, an
// unusable buffer or a parameter other than the key.
#pragma once

#include <openssl/evp.h>

#include <vector>

#include "services/service_base.h"

namespace vesk::services {

class HmacService : public PlatformService {
public:
    HmacService(kernel::Kernel &k, uint32_t class_id);
    ~HmacService() override;

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    bool restart();

    const char *digest_;
    size_t tag_size_;
    std::vector<uint8_t> key_;
    bool key_set_ = false;
    EVP_MAC_CTX *ctx_ = nullptr;
};

}  // namespace vesk::services
