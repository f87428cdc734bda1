/*
 * The DES service behind basalt_des_ops: single DES and three-key triple
 * DES in ECB or CBC mode, through a library-owned context.
 */
#ifndef BASALT_DES_IFACE_H
#define BASALT_DES_IFACE_H

#include "basalt/sw_types.h"

VESK_BEGIN_C

uint32_t vesk_SW_DES_Init(vesk_SW_des_ctx **out, uint32_t alg);
uint32_t vesk_SW_DES_DeInit(vesk_SW_des_ctx **ctx);
uint32_t vesk_SW_DES_CipherData(vesk_SW_des_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                                vesk_SW_iovec_list *out);
uint32_t vesk_SW_DES_SetParam(vesk_SW_des_ctx *ctx, uint32_t id, const void *value, uint32_t len);

VESK_END_C

#endif
