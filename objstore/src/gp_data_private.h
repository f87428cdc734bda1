/*
 * What the data-file sources share: the meta cache (the verified meta block
 * of the object last used), the layout it describes, and the steps that
 * read, check and write the parts of a data file.
 *
 * Data file: 0 meta block (4096), 4096 attribute area (A bytes, only with
 * attributes), then data segment k at D + k S. Meta block: 0 HMAC of
 * 32..4095, 32 u32 version, 36 file name[43], 79 u32 attribute count,
 * 83 u32 A, 87 u32 descriptors in use, 91 + 56 i: descriptor i {u32
 * offset, u32 length, IV[16], SHA-256[32] of the ciphertext}.
 */
#ifndef VESK_OBJSTORE_GP_DATA_PRIVATE_H
#define VESK_OBJSTORE_GP_DATA_PRIVATE_H

#include "gp_internal.h"

extern uint8_t g_meta[GP_META_SIZE];

/* The 64 characters of drawn file names: index (byte AND 0x3F). */
#define GP_FILE_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"
static_assert(sizeof GP_FILE_ALPHABET - 1 == 64, "64 file-name characters");

static inline uint8_t *gp_desc(uint32_t i) { return g_meta + GP_META_DESC_AT + i * GP_DESC_SIZE; }
static inline uint32_t gp_meta_u32(uint32_t at) { return vsup_load_le32(g_meta + at); }

/* The layout the cached meta block describes. */
struct gp_layout {
    uint32_t first;      /* f: index of the first data descriptor (1 with attributes) */
    uint32_t area;       /* A */
    uint32_t data_start; /* D */
    uint32_t segment;    /* S, 0 until the first change of the data */
    uint32_t used;       /* descriptors in use */
};
gp_layout data_Layout(void);

/* Paths of the record's data file and its backup; BAD_PARAMETERS for a file
 * name that is not one the store draws (never a request). */
TEE_Result data_File_Paths(gp_object_record *rec, char *path, char *bak);

/* The cached meta block belongs to the record: ID, file name and version. */
TEE_Result data_Read_And_Verify_Meta_Data(gp_object_record *rec, gp_object_handle *h);
void data_Cache_Meta_For(const gp_object_record *rec);
TEE_Result data_Protect_And_Write_Meta_Data(gp_object_record *rec, const char *path);
/* After a part of the main file failed its check: the backup, if it passes
 * the whole meta check, replaces the main file (GP_RESTORED), else CORRUPT. */
TEE_Result data_Restore_Backup(gp_object_record *rec, gp_object_handle *h, const char *path, const char *bak);

/* One write into a data file with the record's backup flag, which is then
 * cleared; a failed or short write keeps the file and drops the cache. */
TEE_Result data_Write_File(gp_object_record *rec, const char *path, const void *data, uint32_t len,
                           uint32_t offset);
/* A damaged part: the cache goes, the file is removed, CORRUPT. */
TEE_Result data_Damaged(gp_object_record *rec, const char *path);

/* Segments: descriptor i into or from an S-byte buffer. */
void data_Prepare_Descriptor(uint32_t i, const gp_layout *l);
TEE_Result data_Read_And_Verify_Segment(gp_object_record *rec, gp_object_handle *h, const char *path,
                                        const char *bak, uint32_t i, uint8_t *buffer, uint32_t s);
TEE_Result data_Protect_And_Write_Segment(gp_object_record *rec, const char *path, uint32_t i, uint8_t *buffer,
                                          uint32_t s);
TEE_Result data_Extend_File_With_Zeroes(gp_object_record *rec, gp_object_handle *h, const char *path,
                                        const char *bak, uint32_t new_size, uint8_t *buffer);
/* Whether data segments up to the one holding byte end - 1 fit the layout:
 * fewer than 71 descriptors and a file end within 2^32 - 1. */
TEE_Result data_Check_Layout(const gp_layout *l, uint32_t s, uint64_t end);

/* Attributes: serialised length, the encrypted area, its parse. */
TEE_Result data_Get_Attribute_Length(const gp_object_handle *h, uint32_t *len);
TEE_Result data_Prepare_Attribute_Buffer(gp_object_record *rec, const gp_object_handle *h, uint8_t *area,
                                         uint32_t area_len);
TEE_Result data_Read_And_Verify_Attributes(gp_object_record *rec, gp_object_handle *h, const char *path,
                                           const char *bak);

#endif
