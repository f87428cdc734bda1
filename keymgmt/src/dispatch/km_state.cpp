// The dispatcher's application state (see km_state.h): zero at load.
#include "km_state.h"

VESK_BEGIN_C

uint8_t km_initialised = 0;
uint8_t km_configured = 0;
uint32_t hal_major_version = 0;
uint32_t hal_minor_version = 0;
uint8_t km_version_set = 0;
uint32_t km_set_version_words[3] = {0, 0, 0};
uint8_t km_storage_initialised = 0;
uint8_t km_storage_available = 0;
vesk_stor_device_handle km_rpmb_device = {0, 0};

VESK_END_C
