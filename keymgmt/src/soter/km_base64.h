/*
 * Base64 (RFC 4648) for the SOTER statements' PEM text: the standard
 * alphabet with "=" padding, or the URL-safe alphabet without padding.
 *
 * EncodeBase64 writes the encoding and a terminator into output, which
 * must hold 4 x ceil(length / 3) + 1 bytes whichever the alphabet, and
 * returns output; DecodeBase64 returns the decoded length. On failure
 * each returns NULL or 0 and *reason says why:
 *
 *   1  too large an input (0xBFFFFFFE bytes or more), too small an output,
 *      (decoding) a symbol count that is not a multiple of 4 or more than
 *      two padding characters (any in URL-safe input)
 *   2  a missing buffer, an empty input, a length that is negative as a
 *      signed number, overlapping buffers, (decoding) data after padding
 *
 * Without a reason byte nothing is written and NULL or 0 is returned.
 * Decoding skips characters outside the alphabet and takes URL-safe input
 * with or without its padding.
 */
#ifndef KM_BASE64_H
#define KM_BASE64_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_BASE64_STANDARD = 0,
    KM_BASE64_URL = 1,
    KM_BASE64_FAIL_SIZE = 1,
    KM_BASE64_FAIL_ARGUMENT = 2,
};

/* Output bytes EncodeBase64 needs for n input bytes (terminator included),
 * in 64 bits. */
uint64_t km_base64_encoded_size(uint64_t n);

char *EncodeBase64(const uint8_t *input, uint32_t input_len, char *output, uint32_t output_size,
                   uint32_t alphabet, uint8_t *reason);
uint32_t DecodeBase64(const char *input, uint32_t input_len, uint8_t *output, uint32_t output_size,
                      uint32_t alphabet, uint8_t *reason);

VESK_END_C

#endif
