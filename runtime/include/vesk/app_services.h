/*
 * The road from one trusted application to another's service objects: the
 * kernel's IAppService (class 60) opens a service of an application named
 * by the caller, handing the named application's tz_app_get_service a
 * caller object the kernel itself makes; that object tells who opened the
 * service, so the serving application can decide whom it serves.
 *
 *   IAppService    op 0, counts 0x1001: in {u32 service id, the peer's
 *                  name (no terminator)}, out the service object. Result:
 *                  the peer's OPEN result, VESK_INVOKE_ERROR when no
 *                  application of that name runs, VESK_INVOKE_ERROR_INVALID
 *                  for a malformed request.
 *   caller object  op 0, counts 0x10: out the caller's application name,
 *                  without terminator (size set to its length).
 *
 * A normal-world client opens services with no caller object at all.
 */
#ifndef VESK_APP_SERVICES_H
#define VESK_APP_SERVICES_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    VESK_CLASS_IAPPSERVICE = 60,
    VESK_APP_SERVICE_OP_OPEN = 0,
    VESK_CALLER_OP_NAME = 0,
    VESK_APP_NAME_MAX = 32, /* characters of an application name */
};

/* Opens service_id of the application named app_name: 0 and the object
 * (the caller releases it), else the result above or -1 for a missing
 * name, output or IAppService; *out is then the empty object. */
int32_t vesk_open_app_service(const char *app_name, uint32_t service_id, vesk_object *out);

/* The name of the application behind a caller object, terminated, into
 * name[size]: 0, or -1 (no caller object, a name that does not fit, or an
 * object that does not answer); name is then the empty text. */
int32_t vesk_caller_app_name(vesk_invoke_fn caller_invoke, void *caller_context, char *name, uint32_t size);

VESK_END_C

#endif
