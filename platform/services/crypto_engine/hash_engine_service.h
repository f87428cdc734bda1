// IHash (classes 38 to 40): the crypto engine's digests, on OpenSSL
// (numbering in services/crypto_engine/crypto_engine_ids.h). Updates accumulate until a
// final, which hands out the digest and starts the hash over.
//
// Results: 0; VESK_INVOKE_ERROR for a digest buffer smaller than the digest
// (its size is then set to the digest size); VESK_INVOKE_ERROR_INVALID for
// a wrong shape, an unusable buffer or a parameter (none is offered).
#pragma once

#include <openssl/evp.h>

#include "services/service_base.h"

namespace vesk::services {

class HashService : public PlatformService {
public:
    HashService(kernel::Kernel &k, uint32_t class_id);
    ~HashService() override;

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    bool restart();

    const EVP_MD *md_;
    EVP_MD_CTX *ctx_ = nullptr;
};

}  // namespace vesk::services
