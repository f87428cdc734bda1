/*
 * One fuse-row read or write that has succeeded only when both the service
 * call and the status it hands back are 0: 0 then, else 1.
 */
#ifndef KEST_FUSE_ROWS_H
#define KEST_FUSE_ROWS_H

#include "vesk/fuse_pin_services.h"

VESK_BEGIN_C

uint32_t kest_fuse_row_read(uint32_t row, vesk_fuse_row *out);
uint32_t kest_fuse_row_write(uint32_t row, const vesk_fuse_row *value);

VESK_END_C

#endif
