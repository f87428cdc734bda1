// Test-only trampolines into the RSA layer's internal functions (padding,
// MGF1, the DER reader, key generation's steps). Built only into
// basalt_trampolines, beside trampoline_exports.cpp.
#include <cstddef>

#include "rsa/rsa.h"
#include "trampolines/rsa_trampolines.h"

// C linkage keeps the exported name unmangled, so a lookup by plain string finds it, and default
// visibility exports it even when the build hides symbols.
#define TRAMPOLINE extern "C" __attribute__((visibility("default")))

// With 8-byte pointers, left sits at offset 8, indefinite at 10, and the size is 16 with padding.
// A change to either cursor that moves these stops the build.
static_assert(sizeof(RsaDerCursor) == sizeof(vesk_der_cursor) &&
                  offsetof(RsaDerCursor, left) == offsetof(vesk_der_cursor, left) &&
                  offsetof(RsaDerCursor, indefinite) == offsetof(vesk_der_cursor, indefinite),
              "the tests' cursor mirrors the library's");
// Only the size is compared, 4 + 4 + 32 = 40 bytes, so the order of the fields has to be kept in
// step by hand.
static_assert(sizeof(RsaHashRecord) == sizeof(vesk_SW_RSA_hash_record), "the tests' hash record mirrors the library's");

namespace {

// The cast makes no copy, so what the library changes in the cursor shows up in the test's own
// object.
vesk_der_cursor *lib(RsaDerCursor *c) { return reinterpret_cast<vesk_der_cursor *>(c); }
const vesk_der_cursor *lib(const RsaDerCursor *c) { return reinterpret_cast<const vesk_der_cursor *>(c); }

// The wrappers exist because a function taking vesk_der_cursor pointers has a different type from
// the record's field. Converting the arguments avoids calling through a mismatched function
// pointer.
uint32_t der_read_length(RsaDerCursor *c, uint16_t *len, uint8_t *indefinite) {
    return vesk_SW_der_read_length(lib(c), len, indefinite);
}
uint32_t der_open_sequence(const uint8_t *der, uint16_t len, RsaDerCursor *content, uint32_t *element_len) {
    return vesk_SW_der_open_sequence(der, len, lib(content), element_len);
}
uint32_t der_read(RsaDerCursor *parent, uint32_t tag, RsaDerCursor *child) {
    return vesk_SW_der_read(lib(parent), tag, lib(child));
}
uint32_t der_close(RsaDerCursor *parent, const RsaDerCursor *child) {
    return vesk_SW_der_close(lib(parent), lib(child));
}
uint32_t der_finish(const RsaDerCursor *c) { return vesk_SW_der_finish(lib(c)); }

}  // namespace

TRAMPOLINE void trampoline_rsa_fill(RsaTrampolines *p) {
    p->pkcs1_encode = vesk_SW_RSA_pkcs1_v15_encode;
    p->pkcs1_decode = vesk_SW_RSA_pkcs1_v15_decode;
    p->oaep_encode = vesk_SW_RSA_oaep_encode;
    p->oaep_decode = vesk_SW_RSA_oaep_decode;
    p->pss_encode = vesk_SW_RSA_pss_encode;
    p->pss_verify = vesk_SW_RSA_pss_verify;
    p->pss_verify_auto_salt = vesk_SW_RSA_pss_verify_auto_salt;
    p->mgf1 = vesk_SW_RSA_mgf1;
    p->nonzero_fill = vesk_SW_RSA_nonzero_fill;
    p->oaep_label_hash = vesk_SW_RSA_oaep_label_hash;
    p->oaep_mgf1_hash = vesk_SW_RSA_oaep_mgf1_hash;
    // The cast switches off the type check that the plain assignments get, so this line relies on
    // the size assertion above.
    p->hash_info = reinterpret_cast<const RsaHashRecord *>(vesk_SW_RSA_hash_info);
    p->der_read_length = der_read_length;
    p->der_open_sequence = der_open_sequence;
    p->der_read = der_read;
    p->der_close = der_close;
    p->der_finish = der_finish;
    p->gen_prime = vesk_SW_RSA_gen_prime;
    p->crt_exponent = vesk_SW_RSA_crt_exponent;
    p->keygen_selftest = vesk_SW_RSA_keygen_selftest;
}
