// kest's identity as the kernel and the library see it.
#include "vesk/app_info.h"

VESK_BEGIN_C
extern const char vesk_app_name[] = "kest";
extern const char vesk_app_metadata[] = "m=x;n=kest;p=b:9ba618ff2d701";
VESK_END_C
