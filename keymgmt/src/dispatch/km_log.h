/*
 * tessera's failure log forms, all at level 8 (VESK_LOG_ERROR):
 *
 *   KM_LOG_FAILURE(ret)          "%s:%u:%d"            function, line, result
 *   KM_LOG_FAILURE_IN(fn, ret)   the same under another function's name (a
 *                                helper logging for the entry point it serves)
 *   KM_LOG_BOUND(a, op, b)       "%s:%u: 0x%x %s 0x%x" function, line, a, op, b
 *   KM_LOG_BOUND_IN(fn, a, op, b) the same under another function's name
 *
 * Texts that carry a pair of double-quote characters as part of the
 * message are written with the quotes escaped in the format.
 */
#ifndef KM_LOG_H
#define KM_LOG_H

#include "vesk/runtime.h"

#define KM_LOG_FAILURE(ret) \
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", __func__, (unsigned)__LINE__, (int)(ret))

#define KM_LOG_FAILURE_IN(fn, ret) \
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", (fn), (unsigned)__LINE__, (int)(ret))

#define KM_LOG_BOUND(a, op, b)                                                                        \
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u: 0x%x %s 0x%x", __func__, (unsigned)__LINE__, (unsigned)(a), \
                    (op), (unsigned)(b))

#define KM_LOG_BOUND_IN(fn, a, op, b)                                                              \
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u: 0x%x %s 0x%x", (fn), (unsigned)__LINE__, (unsigned)(a), \
                    (op), (unsigned)(b))

#endif
