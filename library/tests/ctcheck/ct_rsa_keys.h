// RSA keys for the constant-time cases: the test keys under data/rsa/,
// loaded into basalt's numbers with the private exponent's words marked
// secret.
#pragma once

#include <openssl/evp.h>

#include "ctcheck.h"

namespace vesk::ctcheck {

struct CtRsaKey {
    vesk_bigint n, e, d;
    vesk_rsa_key key;
    uint32_t k;
};

// The PKCS#8 file data/rsa/<file> as an OpenSSL key (NULL when missing).
EVP_PKEY *ct_rsa_test_key(const char *file);
// n, e and d through h's bigint slots, d's words then made secret.
bool ct_rsa_load(BasaltHarness &h, const EVP_PKEY *key, CtRsaKey *out);

}  // namespace vesk::ctcheck
