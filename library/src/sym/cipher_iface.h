/*
 * The software cipher service behind basalt_cipher_ops: AES in ECB, CBC,
 * CTR, CBC-CTS, GCM and CCM through a library-owned context, one call per
 * message or (GCM, CCM) additional data, data and final data in steps.
 */
#ifndef BASALT_CIPHER_IFACE_H
#define BASALT_CIPHER_IFACE_H

#include "basalt/sw_types.h"

VESK_BEGIN_C

uint32_t vesk_SW_Cipher_Init(vesk_SW_cipher_ctx **out, uint32_t alg);
uint32_t vesk_SW_Cipher_DeInit(vesk_SW_cipher_ctx **ctx, uint32_t alg);
uint32_t vesk_SW_CipherData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                            vesk_SW_iovec_list *out);
uint32_t vesk_SW_Cipher_SetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, const void *value, uint32_t len);
uint32_t vesk_SW_Cipher_GetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, void *out, uint32_t len);
uint32_t vesk_SW_AE_UpdateAAD(vesk_SW_cipher_ctx *ctx, const void *aad, uint32_t len);
uint32_t vesk_SW_AE_UpdateData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                               vesk_SW_iovec_list *out);
uint32_t vesk_SW_AE_FinalData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                              vesk_SW_iovec_list *out);

VESK_END_C

#endif
