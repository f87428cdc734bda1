/*
 * What the DER writer's value adders share with its list code
 * (km_der_writer.cpp, km_der_values.cpp).
 */
#ifndef KM_DER_INTERNAL_H
#define KM_DER_INTERNAL_H

#include "km_der.h"

VESK_BEGIN_C

/* Bytes of an unsigned value, at least 1. */
uint32_t der_byte_count(uint64_t value);

/* Links a new node as the newest; 1 when added. On failure content the
 * node was to own is wiped and freed, and the writer's error is set. */
int der_add_node(der_writer_t *writer, uint32_t tag, const uint8_t *data, uint32_t len, uint8_t owns);

/* A zero-filled content block of len bytes (at least 1) for a node to own;
 * NULL with the writer's error DER_WRITER_NO_CONTENT when memory is short. */
uint8_t *der_content_alloc(der_writer_t *writer, uint32_t len);

VESK_END_C

#endif
