/*
 * The JSON text writer of the SOTER statements: every operation returns a
 * new zero-terminated text on the application heap that the caller owns
 * (NULL on failure, logged "Error allocating memory for JSON") and frees
 * the inputs it consumes:
 *
 *   json_object_new, json_array_new     "{}", "[]"
 *   json_pair(name, value)              "name":value              consumes value
 *   json_object_add(object, member)     {member} or {...,member}  consumes both
 *   json_array_add(array, element)      [element] or [...,element] consumes both
 *   json_string(text)                   "text", nothing escaped (for text
 *                                       that needs none or is escaped already)
 *   json_escaped_string(bytes, n)       "bytes" escaped as RFC 8259 requires:
 *                                       " and \ with a backslash, bytes below
 *                                       0x20 as \b \t \n \f \r or \u00xx;
 *                                       / and bytes from 0x80 as they are
 *   JSON_stringer(text)                 the text escaped as above and with /
 *                                       as \/ (no quotes)
 *   json_int, json_u64 (value, quoted)  decimal, quoted when quoted is 1
 *   json_bool, json_double              true/false; %d.%06d (NULL outside
 *                                       the i32 range)
 *   json_pretty(text)                   a new text without spaces and line
 *                                       ends, one member or element a line,
 *                                       two spaces per level (consumes nothing)
 *   soter_cpu_id_hex(id)                the 16 bytes as 32 lowercase hex digits
 *
 * A NULL input to json_pair, json_object_add or json_array_add gives NULL
 * (the other input is still freed). Nothing here parses JSON: a member's
 * text goes in as it is given.
 */
#ifndef KM_JSON_H
#define KM_JSON_H

#include "basalt/types.h"

VESK_BEGIN_C

char *json_object_new(void);
char *json_array_new(void);
char *json_pair(const char *name, char *value);
char *json_object_add(char *object, char *member);
char *json_array_add(char *array, char *element);
char *json_string(const char *text);
char *json_escaped_string(const uint8_t *bytes, uint32_t len);
char *JSON_stringer(const char *text);
char *json_int(int32_t value, uint32_t quoted);
char *json_u64(uint64_t value, uint32_t quoted);
char *json_bool(uint32_t value);
char *json_double(double value);
char *json_pretty(const char *text);
char *soter_cpu_id_hex(const uint8_t id[16]);

/* Frees a text of the writer (NULL ignored). */
void json_free(char *text);

VESK_END_C

#endif
