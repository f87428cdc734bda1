/*
 * Stand-ins for slots whose family is not built yet. Each answers its
 * record's failure result, the same value the application-side stub gives
 * for a missing slot. They go away family by family.
 */
#ifndef BASALT_PLACEHOLDERS_H
#define BASALT_PLACEHOLDERS_H

#include "basalt/slots.h"

VESK_BEGIN_C

int32_t basalt_placeholder_one(void);
int32_t basalt_placeholder_minus_one(void);
void *basalt_placeholder_null(void);

VESK_END_C

/* Bind a placeholder into a typed slot. Callers pass whatever arguments the
 * slot takes; the placeholder reads none of them. */
#define BASALT_PLACEHOLDER(slot, fn) ((slot) = reinterpret_cast<decltype(slot)>(reinterpret_cast<void *>(fn)))

#endif
