/*
 * The framing hooks' own side (km_hooks_framing.cpp and
 * km_hooks_framing_record.cpp): the answer writer and the two hooks the
 * record file adds. The ids and items the tests read are in
 * km_hooks_framing.h.
 */
#ifndef KM_HOOKS_FRAMING_WRITER_H
#define KM_HOOKS_FRAMING_WRITER_H

#include "km_alg_table.h"
#include "km_bytes.h"

/* Answer words written from offset `pos` of a response of `cap` bytes;
 * words past the end are counted but not written. */
struct km_hooks_writer {
    uint8_t *out;
    uint32_t cap;
    uint32_t pos;
    uint32_t items;
};

static inline void km_hooks_put(km_hooks_writer *w, uint32_t v) {
    if (w->pos <= w->cap && w->cap - w->pos >= 4) km_put_u32le(w->out + w->pos, v);
    w->pos += 4;
}

/* 0x7E010020: [4 flags]; see km_hooks_framing_record.cpp. */
int32_t km_hooks_record_free(const uint8_t *req, uint32_t req_len, km_hooks_writer *w);

/* 0x7E010030: [4 algorithm]; answers found, algorithm, slot mask. */
void km_hooks_alg_ops(const uint8_t *req, uint32_t req_len, km_hooks_writer *w);

#endif
