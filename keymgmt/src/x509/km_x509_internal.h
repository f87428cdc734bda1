/*
 * The step pattern the X.509 writer's files share: a fresh DER writer per
 * step, its encoding kept as the step's piece, a failure stored as the
 * record's sticky error.
 */
#ifndef KM_X509_INTERNAL_H
#define KM_X509_INTERNAL_H

#include "km_der.h"
#include "km_x509.h"

VESK_BEGIN_C

/* A new writer for the step, or NULL with the record's error set (and
 * logged under step). */
der_writer_t *x509_step_begin(x509Cert_t *cert, const char *step, unsigned line);

/* Encodes the writer into *piece (what the piece held is released first),
 * frees the writer and returns 0; a failure is stored in the record and
 * logged under step. */
int32_t x509_step_end(x509Cert_t *cert, der_writer_t *writer, km_buffer_t *piece, const char *step, unsigned line);

/* Stores ret as the record's error when it is a failure (logged); ret. */
int32_t x509_step_fail(x509Cert_t *cert, int32_t ret, const char *step, unsigned line);

VESK_END_C

#endif
