/*
 * What the object store's layers share: the per-object record, the stored
 * layouts' sizes and offsets, and each layer's calls. Layers, bottom up:
 *
 *   gp_file_io      files over listener 0x7000, paths
 *   gp_crypto       file keys, AES under a fresh IV, SHA-256 and HMAC
 *   gp_version      the anti-rollback version table (RPMB or "vTable")
 *   gp_index        the application's object index file
 *   gp_handles      the open-handle table and the handler calls
 *   gp_data_*       data files: meta block, segments, attributes
 *   gp_common       handles, records, attributes, the live registry
 *   gp_persistent   the TEE_* calls
 *   sfs_adapter     vesk_sfs_*
 */
#ifndef VESK_OBJSTORE_GP_INTERNAL_H
#define VESK_OBJSTORE_GP_INTERNAL_H

#include "gp_support.h"
#include "vesk/objstore.h"

/* ---- the object record ---------------------------------------------- */

#define GP_APP_NAME_SIZE 36u
#define GP_APP_ID_SIZE 8u
#define GP_FILE_NAME_LEN 42u
#define GP_FILE_NAME_SIZE 43u
#define GP_KEY_SIZE 32u
#define GP_PATH_SIZE 128u

struct gp_object_record {
    uint8_t object_id[TEE_OBJECT_ID_MAX_LEN];
    uint32_t object_id_len;
    char app_name[GP_APP_NAME_SIZE];
    uint8_t app_info_loaded;
    uint8_t app_id[GP_APP_ID_SIZE];
    char file_name[GP_FILE_NAME_SIZE];
    uint32_t version;
    uint8_t backup;
    uint8_t cipher_key[GP_KEY_SIZE];
    uint8_t hmac_key[GP_KEY_SIZE];
    uint8_t keys_loaded;
    uint8_t reserved[12];
};
static_assert(sizeof(gp_object_record) == 240, "the object record is 240 bytes");

/* ---- result codes used only inside ----------------------------------- */

/* A damaged main file was replaced by its backup: the operation starts over. */
#define GP_RESTORED 0x7E000001u

/* ---- file layer: listener 0x7000 -------------------------------------- */

#define GPFILE_CMD_READ 0u
#define GPFILE_CMD_WRITE 1u
#define GPFILE_CMD_REMOVE 2u
#define GPFILE_CMD_RENAME 3u
#define GPFILE_CHUNK 512000u
#define GPFILE_PATH_FIELD 256u
#define GPFILE_READ_REQUEST 268u
#define GPFILE_WRITE_HEAD 272u
#define GPFILE_REMOVE_REQUEST 260u
#define GPFILE_RENAME_REQUEST 516u
#define GPFILE_DATA_REPLY_HEAD 12u
#define GPFILE_STATUS_REPLY 8u
#define GPFILE_STATUS_NO_FILE 2u

TEE_Result gpCommon_Get_File_Path(const gp_object_record *rec, const char *file_name, char *out, uint32_t size);
/* The path of a file followed by ".bak". */
TEE_Result gpCommon_Get_Backup_Path(const char *path, char *out, uint32_t size);
TEE_Result gpFileIO_Read_File(gp_object_record *rec, const char *path, void *buffer, uint32_t len, uint32_t offset,
                              uint32_t *count);
TEE_Result gpFileIO_Write_File(gp_object_record *rec, const char *path, const void *data, uint32_t len,
                               uint32_t offset, uint32_t *count);
TEE_Result gpFileIO_Remove_File(gp_object_record *rec, const char *path);
TEE_Result gpFileIO_Rename_File(gp_object_record *rec, const char *old_path, const char *new_path);
void gpFileIO_Forget_Root(void);

/* ---- crypto layer ----------------------------------------------------- */

#define GP_IV_SIZE 16u
#define GP_DIGEST_SIZE 32u
#define GP_CIPHER_INDEX_AES256 1u
#define GP_CIPHER_MODE_STREAM 2u

TEE_Result crypto_Generate_Keys(gp_object_record *rec);
TEE_Result gpCrypto_Encrypt(gp_object_record *rec, void *data, uint32_t len, uint8_t *iv, uint32_t iv_len);
TEE_Result gpCrypto_Decrypt(gp_object_record *rec, void *data, uint32_t len, const uint8_t *iv, uint32_t iv_len);
TEE_Result gpCrypto_Integrity_Protect(gp_object_record *rec, const void *data, uint32_t len, uint8_t *digest,
                                      uint32_t digest_len, uint8_t *tag, uint32_t tag_len);
TEE_Result gpCrypto_Integrity_Verify(gp_object_record *rec, const void *data, uint32_t len, const uint8_t *digest,
                                     uint32_t digest_len, const uint8_t *tag, uint32_t tag_len);

/* ---- version table ----------------------------------------------------- */

#define GP_VT_SIZE 512u
#define GP_VT_COUNT 0u
#define GP_VT_CAPACITY 1u
#define GP_VT_MAX_VERSION 2u
#define GP_VT_ENTRIES 6u
#define GP_VT_ENTRY_SIZE 13u
#define GP_VT_SLOTS 38u
#define GP_VT_FILE_SIZE 581u
#define GP_VT_LEGACY_SIZE 580u
#define GP_VT_FILE_NAME_AT 32u
#define GP_VT_FILE_TABLE_AT 68u
#define GP_VT_FILE_FLAG_AT 580u
#define GP_VT_PARTITION_SECTORS 4u
#define GP_VT_SECURITY_FILE_MODE 0x20u
static_assert(GP_VT_ENTRIES + GP_VT_SLOTS * GP_VT_ENTRY_SIZE == 500u, "38 entries end at 500");
static_assert(GP_VT_FILE_TABLE_AT + GP_VT_SIZE == GP_VT_FILE_FLAG_AT, "the flag follows the table");

int version_Is_Rpmb_Usage_Enabled(void);
TEE_Result gpVersion_Get_Version(gp_object_record *rec, const uint8_t *key, uint32_t key_len, uint32_t *version);
TEE_Result gpVersion_Set_Version(gp_object_record *rec, const uint8_t *key, uint32_t key_len, uint32_t version);
TEE_Result gpVersion_Delete_Version(gp_object_record *rec, const uint8_t *key, uint32_t key_len);
TEE_Result gpVersion_Inc_Version(uint32_t *version);
/* The table is read again from its medium at the next call. */
void gpVersion_Forget_Table(void);

/* ---- object index -------------------------------------------------------- */

#define GP_INDEX_SIZE 8192u
#define GP_INDEX_VERSION_AT 32u
#define GP_INDEX_NAME_AT 36u
#define GP_INDEX_ENTRIES_AT 79u
#define GP_INDEX_ENTRY_SIZE 153u
#define GP_INDEX_SLOTS 53u
#define GP_IE_IN_USE 0u
#define GP_IE_ID 1u
#define GP_IE_ID_LEN 65u
#define GP_IE_OBJECT_SIZE 69u
#define GP_IE_MAX_SIZE 73u
#define GP_IE_FILE_NAME 77u
#define GP_IE_DATA_SIZE 120u
#define GP_IE_VERSION 124u
#define GP_IE_TYPE 128u
#define GP_IE_USAGE 132u
#define GP_IE_ATTR_COUNT 136u
#define GP_IE_CARRY0 140u
#define GP_IE_CARRY1 144u
#define GP_IE_CARRY2 148u
static_assert(GP_INDEX_ENTRIES_AT + GP_INDEX_SLOTS * GP_INDEX_ENTRY_SIZE == 8188u, "53 entries end at 8188");
static_assert(GP_IE_CARRY2 + 4u + 1u == GP_INDEX_ENTRY_SIZE, "an index entry is 153 bytes");

TEE_Result gpIndex_Create_Entry(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpIndex_Get_Entry(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpIndex_Set_Entry(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpIndex_Delete_Entry(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpIndex_Rename_Entry(gp_object_record *rec, const void *new_id, uint32_t new_len);
/* 0 when an object with the record's ID is listed, ITEM_NOT_FOUND when it
 * is not (also when there is no readable index yet), else the failure. */
TEE_Result gpIndex_Find_Entry(gp_object_record *rec);
TEE_Result gpIndex_Get_Enum_Entry(gp_object_record *rec, TEE_ObjectInfo *info, void *id, uint32_t *id_len,
                                  gp_object_enumerator *e);
TEE_Result gpIndex_Get_Index_Info(gp_object_record *rec, gp_object_enumerator *e);
void gpIndex_Forget_Cache(void);

/* ---- handle table and handler -------------------------------------------- */

#define GP_HANDLE_SLOTS 52u

TEE_Result gpHandler_Create_Handle(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpHandler_Open_Handle(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpHandler_Close_Handle(gp_object_record *rec, gp_object_handle *h);
/* Deletes the index entry and always closes the registration; the result is
 * the index's. */
TEE_Result gpHandler_Delete_Handle(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpHandler_Update_Handle(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpHandler_Rename_Handle(gp_object_record *rec, const void *new_id, uint32_t new_len,
                                   gp_object_handle *h);

/* ---- data files ------------------------------------------------------------ */

#define GP_META_SIZE 4096u
#define GP_META_VERSION_AT 32u
#define GP_META_NAME_AT 36u
#define GP_META_ATTR_COUNT_AT 79u
#define GP_META_ATTR_SIZE_AT 83u
#define GP_META_USED_AT 87u
#define GP_META_DESC_AT 91u
#define GP_DESC_SIZE 56u
#define GP_DESC_SLOTS 71u
#define GP_DESC_OFFSET 0u
#define GP_DESC_LENGTH 4u
#define GP_DESC_IV 8u
#define GP_DESC_DIGEST 24u
#define GP_MIN_AREA 4096u
static_assert(GP_META_DESC_AT + GP_DESC_SLOTS * GP_DESC_SIZE + 29u == GP_META_SIZE, "71 descriptors, 29 zeros");
static_assert(GP_DESC_DIGEST + GP_DIGEST_SIZE == GP_DESC_SIZE, "a descriptor is 56 bytes");

TEE_Result gpData_Create_Object(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpData_Open_Object(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpData_Close_Object(gp_object_record *rec, gp_object_handle *h);
TEE_Result gpData_Read_Data(gp_object_record *rec, void *buffer, uint32_t size, uint32_t *count,
                            gp_object_handle *h);
TEE_Result gpData_Write_Data(gp_object_record *rec, const void *data, uint32_t len, gp_object_handle *h);
/* The whole content becomes the len bytes, in one change. */
TEE_Result gpData_Replace_Data(gp_object_record *rec, const void *data, uint32_t len, gp_object_handle *h);
TEE_Result gpData_Trunc_Data(gp_object_record *rec, uint32_t size, gp_object_handle *h);
TEE_Result gpData_Seek_Data(gp_object_record *rec, int32_t offset, uint32_t whence, gp_object_handle *h);
TEE_Result gpData_Delete_Object(gp_object_record *rec, gp_object_handle *h);
void gpData_Forget_Cache(void);

/* ---- common layer ----------------------------------------------------------- */

void gpCommon_Panic(TEE_Result code);
TEE_Result gpCommon_Check_Handle(TEE_ObjectHandle h);
TEE_Result gpCommon_Check_Enumerator(TEE_ObjectEnumHandle e);
/* Whether a live handle met a corrupt object. */
int gpCommon_Is_Dead(TEE_ObjectHandle h);
/* Registers a new handle or enumerator as live; OUT_OF_MEMORY when full. */
#define GP_LIVE_HANDLE 1u
#define GP_LIVE_ENUMERATOR 2u
#define GP_LIVE_SLOTS 128u
TEE_Result gpCommon_Register_Live(void *p, uint8_t kind);
void gpCommon_Unregister_Live(void *p);
/* After a corrupt-object report: index entry, registration and data file
 * go; the handle stays, dead, until it is closed. */
void gpCommon_Bury_Object(TEE_ObjectHandle h);
TEE_Result gpCommon_Init_Handles(gp_object_handle *h, gp_object_record *rec, uint32_t flags,
                                 const gp_object_handle *attributes, const void *id, uint32_t id_len);
TEE_Result gpCommon_Copy_Attributes(gp_object_handle *dst, const gp_object_handle *src);
TEE_Result gpCommon_Init_App_Info(gp_object_record *rec);
void gpCommon_Free_Attributes(gp_object_handle *h);
void gpCommon_Free_Object(gp_object_handle *h);
/* Every cache of the store is read again from its medium at the next use. */
void gpCommon_Forget_Caches(void);

#endif
