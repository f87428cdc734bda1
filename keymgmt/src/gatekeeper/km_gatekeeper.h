/*
 * Gatekeeper's throttled password check, shared by GK_ENROLL and
 * GK_VERIFY (the handlers themselves are in km_commands.h).
 *
 *   ComputeRetryTimeout   ms to wait after the record's failure count
 *                         (gk_timeout_config picks the schedule)
 *   verify_password       counts the attempt in the user's record, then
 *                         checks the handle held in the 90-byte work buffer
 *                         (password digest at 0, handle at 32); 0 or a
 *                         failure, and the retry timeout in ms
 */
#ifndef KM_GATEKEEPER_H
#define KM_GATEKEEPER_H

#include "km_rpmb.h"
#include "basalt/types.h"

VESK_BEGIN_C

uint32_t ComputeRetryTimeout(const gk_rpmb_data *record);
int32_t verify_password(uint32_t user_id, gk_rpmb_data *record, uint8_t *work, uint32_t *retry_timeout);

VESK_END_C

#endif
