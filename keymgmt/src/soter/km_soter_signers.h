/*
 * Who signs a SOTER key's public-key statement (km_soter_signers.cpp): the
 * ATTK (the key's flag 2) or the key's common key (flag 3). Each signs the
 * SHA-256 of the text with the exported key's first padding into
 * signature (*signature_len: its room, then the signature's length) and
 * answers 0 or the failure, logged.
 */
#ifndef KM_SOTER_SIGNERS_H
#define KM_SOTER_SIGNERS_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

int32_t keymaster_soter_sign_data_attk(const km_operation_t *operation, const char *text, uint32_t text_len,
                                       uint8_t *signature, uint32_t *signature_len);
int32_t keymaster_soter_sign_data_ask(const km_operation_t *operation, const char *text, uint32_t text_len,
                                      uint8_t *signature, uint32_t *signature_len);

VESK_END_C

#endif
