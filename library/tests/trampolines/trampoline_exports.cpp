// Test-only trampolines into the library's internal functions. Built only
// into basalt_trampolines, the twin of basalt that the tests load to reach what
// has no slot in the interface tables.
#include "bignum/bigint.h"
#include "trampolines/bigint_trampolines.h"
#include "ec/ecc_field.h"
#include "ec/p256.h"
#include "trampolines/p256_trampolines.h"
#include "core/platform.h"
#include "sym/cipher_ctx.h"
#include "core/sw_support.h"

// The tests look these functions up by string at run time. C linkage keeps the names unmangled,
// and default visibility puts them in the dynamic symbol table even when the build hides symbols.
#define TRAMPOLINE extern "C" __attribute__((visibility("default")))

TRAMPOLINE void trampoline_cyWait(uint32_t reset) { cyWait(reset); }
TRAMPOLINE uint32_t trampoline_random_bytes(void *buffer, uint32_t n) { return vesk_random_bytes(buffer, n); }
TRAMPOLINE int32_t trampoline_request_service(uint32_t listener_id, const void *request, uint32_t request_len,
                                    void *response, uint32_t response_len) {
    return vesk_request_service(listener_id, request, request_len, response, response_len);
}
TRAMPOLINE void trampoline_abort(void) { vesk_abort(); }
// Calls the handler that stack-protector checks jump to when a canary has changed, so a test can
// reach it without damaging a real stack frame.
TRAMPOLINE void trampoline_stack_chk_fail(void) { __stack_chk_fail(); }
TRAMPOLINE uint32_t trampoline_uptime_ms32(void) { return vesk_uptime_ms32(); }
TRAMPOLINE size_t trampoline_strlcpy(char *dst, const char *src, size_t size) { return basalt_strlcpy(dst, src, size); }

// The block's address comes back through out and the return value is separate. Give the block back
// through trampoline_SW_free, not the test's own free, since it belongs to the library's heap.
TRAMPOLINE uint32_t trampoline_SW_alloc(void **out, uint32_t size) { return vesk_SW_alloc(out, size); }
TRAMPOLINE uint32_t trampoline_SW_free(void *ptr) { return vesk_SW_free(ptr); }
TRAMPOLINE uint32_t trampoline_SW_memcpy(void *dst, const void *src, uint32_t len) {
    return vesk_SW_memcpy(dst, src, len);
}
TRAMPOLINE uint32_t trampoline_SW_memset(void *dst, uint32_t byte, uint32_t len) {
    return vesk_SW_memset(dst, byte, len);
}
TRAMPOLINE uint32_t trampoline_SW_memcmp(const void *a, const void *b, uint32_t len) {
    return vesk_SW_memcmp(a, b, len);
}
TRAMPOLINE uint32_t trampoline_SW_random(void *buffer, uint32_t len) { return vesk_SW_random(buffer, len); }

// AES: keep a context on the portable or the vector code, read which code
// its schedules use, the context reset that no slot reaches, and the CCM
// state machine.
TRAMPOLINE void trampoline_cipher_pin_portable(vesk_SW_cipher_ctx *ctx) {
    // The OR adds the pin and keeps the other bits of impl. Both schedules get it, so the pin
    // holds for GCM and CCM alike.
    ctx->gcm.ks.impl |= AES_IMPL_PIN_PORTABLE;
    ctx->ccm.ks.impl |= AES_IMPL_PIN_PORTABLE;
}
TRAMPOLINE void trampoline_cipher_pin_vector(vesk_SW_cipher_ctx *ctx) {
    // Nothing here clears the portable pin, so a context pinned both ways carries both bits. Use a
    // separate context for each kind.
    ctx->gcm.ks.impl |= AES_IMPL_PIN_VECTOR;
    ctx->ccm.ks.impl |= AES_IMPL_PIN_VECTOR;
}
TRAMPOLINE uint32_t trampoline_cipher_impl(const vesk_SW_cipher_ctx *ctx, uint32_t ccm) {
    // Any nonzero ccm selects the CCM schedule. The word is returned whole, pin bits included, so
    // mask it before comparing it with a single flag.
    return ccm ? ctx->ccm.ks.impl : ctx->gcm.ks.impl;
}
TRAMPOLINE uint32_t trampoline_cipher_reset(vesk_SW_cipher_ctx *ctx) { return cipher_ctx_reset(ctx); }
// Lets a test reserve storage for a state whose definition it does not have. The caller owns that
// storage and passes the same pointer through the calls below: key, start, associated data,
// payload, finish.
TRAMPOLINE uint32_t trampoline_ccm_state_size(void) { return sizeof(ccm_state); }
TRAMPOLINE int trampoline_ccm_setkey(const uint8_t *key, uint32_t key_len, ccm_state *st) {
    return ccm_setkey(key, key_len, st);
}
// CCM puts the nonce, the payload length and the tag length into its first authenticated block, so
// the totals must be known before any data is processed.
TRAMPOLINE int trampoline_ccm_start(const uint8_t *nonce, uint32_t nonce_len, uint64_t aad_len, uint64_t payload_len,
                               uint32_t tag_len, ccm_state *st) {
    return ccm_start(nonce, nonce_len, aad_len, payload_len, tag_len, st);
}
// CCM authenticates the associated data ahead of the payload, so it all goes in before the first
// encrypt call. The pieces must add up to the aad_len given to start, such as 16 + 4 for 20.
TRAMPOLINE int trampoline_ccm_update_aad(const uint8_t *data, uint32_t len, ccm_state *st) {
    return ccm_update_aad(data, len, st);
}
// There is no output buffer: data is overwritten in place, so keep a copy of the plaintext if the
// test needs it afterwards.
TRAMPOLINE int trampoline_ccm_encrypt_update(uint8_t *data, uint32_t len, ccm_state *st) {
    return ccm_encrypt_update(data, len, st);
}
// The tag length is already bound into the first block, so pass the same tag_len as to start.
TRAMPOLINE int trampoline_ccm_finish(uint8_t *tag, uint32_t tag_len, ccm_state *st) {
    return ccm_finish(tag, tag_len, st);
}

// The blinded private exponentiation on a kernel of the caller's choice, as
// processors without the faster ones run it (the benchmark's pinned rows).
TRAMPOLINE int32_t trampoline_rsa_blinded_exp_on(uint32_t kernel, uint32_t *out, const uint32_t *m, const uint32_t *d,
                                                 const uint32_t *n, uint32_t w, uint32_t dw) {
    return vesk_SW_RSA_blinded_exp_on(kernel, out, m, d, n, w, dw);
}

// The curve code's field product (a square when b is null) modulo the
// context's p (which 0) or n (which 1), on the kernels the point formulas
// use.
TRAMPOLINE void trampoline_ecc_field_mul(const vesk_ecc_ctx *ctx, uint32_t which, uint32_t *out, const uint32_t *a,
                                         const uint32_t *b) {
    ostra_field f;
    // Every value of which other than 0 selects n. The field is set up afresh on each call, so
    // calls share no state through it.
    ostra_field_init(&f, which == 0 ? &ctx->p_mod : &ctx->n_mod);
    // The null case is the only way to reach fe_sqr from here. Passing a as b still runs fe_mul,
    // so the two calls let a test check the square against the product.
    if (b == nullptr)
        fe_sqr(&f, out, a);
    else
        fe_mul(&f, out, a, b);
    // Both branches meet here, so the field is wiped whichever product ran. An early return added
    // above would skip this.
    ostra_field_wipe(&f);
}

// Big numbers: every internal function at once, through one record.
TRAMPOLINE void trampoline_bigint_fill(BigintTrampolines *p) {
    // These assignments have no casts, so a signature that differs from the header stops the
    // build. A field added to the record needs its own line here, or it keeps whatever the caller
    // had in it.
    p->hex_to_bytes = vesk_SW_BIGINT_hex_to_bytes;
    p->modulus_bits = vesk_SW_BIGINT_modulus_bits;
    p->to_unsigned_bin = vesk_SW_BIGINT_to_unsigned_bin;
    p->cmp_mag = vesk_SW_BIGINT_cmp_mag;
    p->cmp_word = vesk_SW_BIGINT_cmp_word;
    p->ct_compare = vesk_SW_ct_compare;
    p->lshift_words = vesk_SW_BIGINT_lshift_words;
    p->rshift_words = vesk_SW_BIGINT_rshift_words;
    p->add_mag = vesk_SW_BIGINT_add_mag;
    p->sub_mag = vesk_SW_BIGINT_sub_mag;
    p->add = vesk_SW_BIGINT_add;
    p->sub = vesk_SW_BIGINT_sub;
    p->mul = vesk_SW_BIGINT_mul;
    p->mul_word = vesk_SW_BIGINT_mul_word;
    p->lshift_bits = vesk_SW_BIGINT_lshift_bits;
    p->rshift_bits = vesk_SW_BIGINT_rshift_bits;
    p->half = vesk_SW_BIGINT_half;
    p->divmod = vesk_SW_BIGINT_divmod;
    p->mod = vesk_SW_BIGINT_mod;
    p->gcd = vesk_SW_BIGINT_gcd;
    p->lcm = vesk_SW_BIGINT_lcm;
    p->invmod = vesk_SW_BIGINT_invmod;
    p->words_add = vesk_SW_words_add;
    p->words_sub_from = vesk_SW_words_sub_from;
    p->words_sub_word = vesk_SW_words_sub_word;
    p->words_cmp = vesk_SW_words_cmp;
    p->words_top_bit = vesk_SW_words_top_bit;
    p->words_shl = vesk_SW_words_shl;
    p->words_shr = vesk_SW_words_shr;
    p->words_mul = vesk_SW_words_mul;
    p->words_div_word = vesk_SW_words_div_word;
    p->words_divmod = vesk_SW_words_divmod;
    p->words_mod = vesk_SW_words_mod;
    p->words_mod_small = vesk_SW_words_mod_small;
    p->mont_word_inverse = vesk_SW_mont_word_inverse;
    p->mont_mul = vesk_SW_mont_mul;
    p->mont_sqr = vesk_SW_mont_sqr;
    p->mont_from = vesk_SW_mont_from;
    p->mont_redc = vesk_SW_mont_redc;
    p->mont_to = vesk_SW_mont_to;
    p->public_op = vesk_SW_RSA_public_op;
    p->private_op = vesk_SW_RSA_private_op;
    p->mont_exp_ct = vesk_SW_mont_exp_ct;
    p->mont_exp_ct_portable = vesk_SW_mont_exp_ct_portable;
    p->mont_exp_ct_avx2 = vesk_SW_mont_exp_ct_avx2;
    p->blinded_exp = vesk_SW_RSA_blinded_exp;
    p->blinded_exp_on = vesk_SW_RSA_blinded_exp_on;
    p->mont_exp_ct_vector = vesk_SW_mont_exp_ct_vector;
    p->mont_vector_kernel = vesk_SW_mont_vector_kernel;
    p->mont_avx2_available = vesk_SW_mont_avx2_available;
    p->prime_trial_division = vesk_SW_prime_trial_division;
    p->prime_test = vesk_SW_prime_test;
    // Hands out the library's own table rather than a copy, through a pointer to const.
    p->small_primes = vesk_SW_small_primes.p;
}

// P-256: the field, scalar and point layers under the slots.
TRAMPOLINE void trampoline_p256_fill(P256Trampolines *p) {
    // The header only declares the P-256 types by name, so a test needs their full definitions to
    // create operands. Field entries work modulo p and scalar entries modulo n, so their results
    // are not interchangeable.
    p->fe_add = p256_fe_add;
    p->fe_sub = p256_fe_sub;
    p->fe_mul = p256_fe_mul;
    p->fe_sqr = p256_fe_sqr;
    p->fe_inv = p256_fe_inv;
    p->sc_mul = p256_sc_mul;
    p->sc_inv = p256_sc_inv;
    p->reduce = p256_reduce;
    p->base_mul = p256_base_mul;
    p->point_mul = p256_point_mul;
    // A Jacobian point (X, Y, Z) stands for (X / Z^2, Y / Z^3), so (8, 24, 2) becomes (2, 3). With
    // Z = 0 there is no affine point.
    p->to_affine = p256_jac_to_affine;
}
