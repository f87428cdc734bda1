// tessera's identity as the kernel and the library see it.
#include "vesk/app_info.h"

VESK_BEGIN_C
extern const char vesk_app_name[] = "tessera";
extern const char vesk_app_metadata[] = "n=tessera;p=b:9aa408f709;s=ff00";
VESK_END_C
