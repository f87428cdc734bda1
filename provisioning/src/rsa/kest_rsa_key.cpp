/*
 * RSA key material into the library's key record, and the record's end.
 *
 * The reader checks that four bytes remain before each length word and
 * that the length fits what remains, so no component can reach beyond the
 * material and no offset sum can wrap.
 */
#include "kest_rsa.h"
#include "support/endian.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"

namespace {

constexpr uint32_t kFail = 1;

}  // namespace

VESK_BEGIN_C

uint32_t buff2rsakey(const uint8_t *material, uint32_t len, vesk_rsa_key *key, uint32_t key_type) {
    key->type = key_type;
    key->bits = 0;
    vesk_bigint **const components[8] = {&key->e, &key->n, &key->d, &key->p, &key->q, &key->dP, &key->dQ, &key->qInv};
    uint32_t at = 0;
    for (vesk_bigint **slot : components) {
        if (len - at < 4) return kFail;
        const uint32_t n = vsup_load_be32(material + at);
        at += 4;
        if (n > len - at) return kFail;
        if (vesk_SW_BIGINT_init(slot) != 0 || *slot == nullptr) {
            *slot = nullptr;
            return kFail;
        }
        (*slot)->sign = 0;
        const uint32_t r = vesk_SW_BIGINT_read_unsigned_bin(*slot, material + at, n);
        if (r != 0) return r;
        at += n;
    }
    return 0;
}

void kest_rsa_key_free(vesk_rsa_key *key) {
    vesk_bigint **const numbers[8] = {&key->e, &key->n, &key->d, &key->p, &key->q, &key->dP, &key->dQ, &key->qInv};
    for (vesk_bigint **slot : numbers) {
        if (*slot == nullptr) continue;
        mem_fill(*slot, 0, sizeof **slot);
        vesk_SW_BIGINT_free(*slot);
        *slot = nullptr;
    }
}

VESK_END_C
