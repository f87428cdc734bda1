/*
 * The entries bound into slots whose family is not built yet: each answers
 * its record's failure result without reading its arguments (see
 * slot_placeholders.h for how a slot takes one).
 */
#include "core/slot_placeholders.h"

int32_t basalt_placeholder_one(void) { return 1; }
int32_t basalt_placeholder_minus_one(void) { return -1; }
void *basalt_placeholder_null(void) { return nullptr; }
