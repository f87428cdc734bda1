/*
 * The dispatcher's application state: one plain global each, all zero when
 * the image is loaded. Commands arrive one at a time on the single invoke
 * thread, so nothing here is locked.
 *
 * Who writes what:
 *   km_initialised           tz_app_startup (1); tz_app_teardown, the storage
 *                            gate's secure-boot bail-out and CONFIGURE with a
 *                            missing value (0)
 *   km_configured            CONFIGURE
 *   hal_*_version,
 *   km_version_set,
 *   km_set_version_words     the first accepted SET_VERSION
 *   km_storage_*,
 *   km_rpmb_device           the storage gate (rpmb_init)
 */
#ifndef KM_STATE_H
#define KM_STATE_H

#include "vesk/storage.h"
#include "basalt/types.h"

VESK_BEGIN_C

/* The version pair GET_VERSION and SET_VERSION report for the application. */
enum {
    KM_TA_MAJOR_VERSION = 3,
    KM_TA_MINOR_VERSION = 121,
};

/* 1 between start-up and shutdown; 0 also after a bail-out. Every command
 * answers KM_ERROR_UNKNOWN_ERROR while it is 0. */
extern uint8_t km_initialised;

/* 1 after a successful CONFIGURE; gates the key commands only while
 * hal_major_version is 2 or more. */
extern uint8_t km_configured;

/* HAL version of the normal-world Keymaster, from SET_VERSION (offsets 12
 * and 16); 0 until then, which keeps the configured gate and the HAL-2
 * parameter rules off. */
extern uint32_t hal_major_version;
extern uint32_t hal_minor_version;

/* 1 once a SET_VERSION was accepted: later ones change nothing. */
extern uint8_t km_version_set;

/* The other three SET_VERSION words (request offsets 4, 8 and 20), kept
 * as received; nothing reads them. */
extern uint32_t km_set_version_words[3];

/* 1 once the storage gate has finished its initialisation (with or without
 * usable storage, or by bailing out). */
extern uint8_t km_storage_initialised;

/* 1 when the replay-protected device and the application's partitions are
 * usable; while 0 every storage user skips its storage step and succeeds. */
extern uint8_t km_storage_available;

/* The replay-protected device (id 3) as initialised by the storage gate;
 * value 0 until then. */
extern vesk_stor_device_handle km_rpmb_device;

VESK_END_C

#endif
