// The P-256 code's internal functions, as the trampoline twin hands them to
// the tests: trampoline_p256_fill(&trampolines) fills every pointer. Included
// by the trampoline twin (where the assignments check each signature against
// the library's own declarations) and by the tests.
#pragma once

#include <stdint.h>

#include "basalt/sw_types.h"

struct p256_fe;
struct p256_scalar;
struct p256_xy;
struct p256_jacobian;

struct P256Trampolines {
    // Field modulo p
    void (*fe_add)(p256_fe *r, const p256_fe *a, const p256_fe *b);
    void (*fe_sub)(p256_fe *r, const p256_fe *a, const p256_fe *b);
    void (*fe_mul)(p256_fe *r, const p256_fe *a, const p256_fe *b);
    void (*fe_sqr)(p256_fe *r, const p256_fe *a);
    void (*fe_inv)(p256_fe *r, const p256_fe *a);
    // Scalars modulo n
    void (*sc_mul)(p256_scalar *r, const p256_scalar *a, const p256_scalar *b);
    void (*sc_inv)(p256_scalar *r, const p256_scalar *a);
    // The callers' nine-word records
    void (*reduce)(uint32_t out[8], const p256_elem *a, const uint32_t m[8]);
    // Points
    void (*base_mul)(p256_jacobian *r, const p256_scalar *k);
    void (*point_mul)(p256_jacobian *r, const p256_scalar *k, const p256_xy *point);
    uint32_t (*to_affine)(p256_xy *r, const p256_jacobian *a);
};
