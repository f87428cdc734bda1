/*
 * Wrappers of the two services only the provisioning application uses: the
 * one-time-programmable fuse rows (IFuseRow, class 28) and the GPIO pin
 * controller (IGpmx, class 45).
 *
 * The fuse rows are reached through the cached lookup; the pin controller
 * keeps a cache slot of its own, opened on first use, and a failed open
 * leaves it empty so the next use tries again.
 *
 * Results: 0 or -1. The fuse calls answer -1 also when the service or an
 * output is missing; a fuse operation has succeeded only when the wrapper
 * gives 0 and the status it hands back is 0. The pin calls refuse values
 * outside their ranges with -1 before anything is invoked.
 */
#ifndef VESK_FUSE_PIN_SERVICES_H
#define VESK_FUSE_PIN_SERVICES_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    VESK_FUSE_ROW_OP_READ = 0,
    VESK_FUSE_ROW_OP_WRITE = 1,
    VESK_GPMX_OP_GET_ID = 0,
    VESK_GPMX_OP_RELEASE = 1,
    VESK_GPMX_OP_CONFIG = 2,
    VESK_GPMX_OP_OUTPUT = 3,
    VESK_GPMX_OP_READ = 4,
    VESK_GPMX_OP_MODE = 5,
};

/* A 64-bit fuse row. */
typedef struct vesk_fuse_row {
    uint32_t w0;
    uint32_t w1;
} vesk_fuse_row;

typedef struct vesk_gpio_config {
    uint32_t direction; /* 0 or 1 */
    uint32_t pull;      /* 0 to 3 */
    uint32_t drive;     /* 0 to 7 */
} vesk_gpio_config;

/* IFuseRow */
int32_t vesk_fuse_row_read(uint32_t row, uint32_t type, vesk_fuse_row *out, uint32_t *status);
int32_t vesk_fuse_row_write(uint32_t row, const vesk_fuse_row *value, uint32_t *status);

/* IGpmx. Mode 0 travels as code 1 and mode 1 as code 0. */
int32_t vesk_gpmx_get_gpio_id(const char *name, uint32_t *id);
int32_t vesk_gpmx_release_gpio_id(uint32_t id);
int32_t vesk_gpmx_config_gpio_id(uint32_t id, const vesk_gpio_config *config);
int32_t vesk_gpmx_select_gpio_id_out(uint32_t id, uint32_t value);
int32_t vesk_gpmx_select_gpio_id_mode(uint32_t id, uint32_t mode);
/* *value is 1 when the pin reads 1, else 0. */
int32_t vesk_gpmx_read_gpio_id_value(uint32_t id, uint32_t *value);

VESK_END_C

#endif
