/*
 * Key objects: "/persist/data/kest/<id>" in the object store, holding a
 * 4-byte big-endian flags word and then the key bytes. Bit 0 of the flags
 * lets the key be exported; bit 1 makes it usable only while the load is
 * locked. The other bits are stored and ignored.
 *
 * kest_key_read runs the common steps of every command that uses a key:
 * the identifier, open, size, read and close, and the lock-state gate. The
 * buffer it hands back holds the whole file and is released with
 * kest_key_release, which wipes it first.
 */
#ifndef KEST_KEYS_H
#define KEST_KEYS_H

#include "basalt/types.h"
#include "support/endian.h"

VESK_BEGIN_C

#define KEST_KEY_FLAG_EXPORTABLE 0x1u
#define KEST_KEY_FLAG_LOCKED_ONLY 0x2u
#define KEST_KEY_HEADER 4u
#define KEST_KEY_FILE_MAX 2048u
#define KEST_KEY_ID_MAX 9999u
#define KEST_KEY_PATH_SIZE 32u

typedef struct kest_key_file {
    uint8_t *bytes; /* the whole file: flags word, then the key */
    uint32_t size;
} kest_key_file;

/* The identifier of key_id; KEST_ERR_SFS (logged under name) above 9999. */
uint32_t kest_key_path(const char *name, uint32_t key_id, char *path);

/* The common steps. alloc_status: the command's answer to a failed
 * allocation; short_status: to a file too short for its flags word. */
uint32_t kest_key_read(const char *name, uint32_t key_id, uint32_t alloc_status, uint32_t short_status,
                       kest_key_file *out);
void kest_key_release(kest_key_file *file);

static inline uint32_t kest_key_flags(const kest_key_file *f) { return vsup_load_be32(f->bytes); }
static inline const uint8_t *kest_key_bytes(const kest_key_file *f) { return f->bytes + KEST_KEY_HEADER; }
static inline uint32_t kest_key_length(const kest_key_file *f) { return f->size - KEST_KEY_HEADER; }

/* The common steps, then a copy of the key bytes of their own (at least
 * one byte is allocated): KEST_ERR_ALLOC when either allocation fails or the
 * file is shorter than its flags. Released with kest_wipe_free. */
uint32_t kest_key_read_copy(const char *name, uint32_t key_id, uint8_t **key, uint32_t *key_len);
void kest_wipe_free(void *p, uint32_t len);

/* Opens key_id's object with the sfs flags and reads its size (zeroed
 * first): 0 with the identifier, descriptor and size set, or KEST_ERR_SFS
 * logged under name (a file opened is closed again). */
uint32_t kest_key_open(const char *name, uint32_t key_id, int flags, char *path, int *fd, uint32_t *size);

/* KEST_ERR_NOT_ALLOWED (logged under name) for a key usable only while
 * locked, in a load that is not. */
uint32_t kest_key_gate(const char *name, uint32_t flags);

VESK_END_C

#endif
