/*
 * Placeholders for the commands that wait for attestation and
 * device-identifier provisioning: ATTEST, PROVISION_ATTEST_KEY,
 * PROVISION_DEVICE_IDS, DESTROY_DEVICE_IDS and SET_PROVISIONING_SUCCESS.
 * Each answers KM_ERROR_UNIMPLEMENTED (-100) and logs it; each is deleted
 * when its real handler lands (a second definition fails the link, so none
 * can be forgotten).
 *
 * The RSA and EC back ends need no placeholder: their rows of the
 * algorithm table stay empty until they land (km_alg_table.cpp).
 */
#include "km_commands.h"
#include "km_errors.h"
#include "km_log.h"

VESK_BEGIN_C

KM_UNIMPLEMENTED_COMMAND(attest_key)
KM_UNIMPLEMENTED_COMMAND(km_provision_attestation_key)
KM_UNIMPLEMENTED_COMMAND(km_provision_attestation_id)
KM_UNIMPLEMENTED_COMMAND(km_clean_provisioning_state)
KM_UNIMPLEMENTED_COMMAND(km_set_provisioning_success)

VESK_END_C
