/*
 * Filling the interface tables: one function per record, each writing the
 * version word (where the record has one) and every slot the library
 * offers. Empty positions keep the 0 from zeroing.
 */
#ifndef BASALT_FILL_TABLES_H
#define BASALT_FILL_TABLES_H

#include "basalt/tables.h"

VESK_BEGIN_C

void basalt_fill_mem_ops(basalt_mem_ops *r);
void basalt_fill_bigint_ops(basalt_bigint_ops *r);
void basalt_fill_rsa_ops(basalt_rsa_ops *r);
void basalt_fill_platform_ops(basalt_platform_ops *r);
void basalt_fill_ecc_ops(basalt_ecc_ops *r);
void basalt_fill_cipher_ops(basalt_cipher_ops *r);
void basalt_fill_hash_ops(basalt_hash_ops *r);
void basalt_fill_des_ops(basalt_des_ops *r);

int32_t basalt_init(basalt_root **root_slot, basalt_init_args *args);
void basalt_deinit(basalt_root *root, basalt_heap_ctx *ctx, basalt_heap_desc *desc);

VESK_END_C

#endif
