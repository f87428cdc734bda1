/*
 * Steps the key-command handlers (km_commands.h) share.
 *
 *   add_kmta_origin_tags  the fields of a new key that never come from the
 *                         request: magic and version 3.2, origin (0
 *                         generated, 2 imported), blob usage 0, the key id
 *                         (addkeyId), the creation time, the root of trust
 *                         and, from HAL major 2 on, the boot's OS version
 *                         and patch level
 *   addkeyId              a fresh random key id; a generated key enters the
 *                         rollback table when storage is available
 *                         (rollbackResistant 1; a full table gives 0)
 *   km_check_rollback_key_id
 *                         a rollback-resistant key used privately must
 *                         still have its id in the rollback table
 *   upgradeBootState      UPGRADE: refuses a key newer than the boot, takes
 *                         the boot's values and a new key id
 */
#ifndef KM_KEY_COMMANDS_H
#define KM_KEY_COMMANDS_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum { KM_PKCS8_MAX_INPUT = 65535 };

int32_t add_kmta_origin_tags(uint32_t imported, km_operation_t *operation);
int32_t addkeyId(uint32_t imported, km_operation_t *operation);
int32_t km_check_rollback_key_id(km_operation_t *operation, uint8_t is_public);
int32_t upgradeBootState(km_operation_t *operation);

VESK_END_C

#endif
