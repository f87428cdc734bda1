/*
 * What tessera's start-up and shutdown reach beyond the dispatcher's own
 * state.
 */
#ifndef KM_LIFECYCLE_H
#define KM_LIFECYCLE_H

#include "basalt/types.h"

VESK_BEGIN_C

/* Empties the operation-handle and velocity tables, releasing every
 * operation still open; supplied by the key commands (km_handles.h) and
 * called once at shutdown. */
void km_clear_handles(void);

VESK_END_C

#endif
