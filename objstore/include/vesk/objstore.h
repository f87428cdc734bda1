/*
 * The secure object store: persistent objects of the application's private
 * storage (the GlobalPlatform TEE Internal Core API calls) and the
 * file-like adapter over them (vesk_sfs_*). Objects live in encrypted,
 * authenticated files that the normal world keeps for the store (file
 * listener 0x7000); an index per application lists them, and a version
 * table in replay-protected storage keeps older copies from coming back.
 *
 * Results are GlobalPlatform result codes (TEE_SUCCESS 0); the adapter
 * answers small numbers as listed with each call. A handle is valid from a
 * successful open or create until it is closed; a handle that met a
 * corrupt object answers TEE_ERROR_CORRUPT_OBJECT until it is closed.
 * Everything runs on the application's one invoke thread.
 */
#ifndef VESK_OBJSTORE_H
#define VESK_OBJSTORE_H

#include "basalt/types.h"

VESK_BEGIN_C

typedef uint32_t TEE_Result;

#define TEE_SUCCESS 0x00000000u
#define TEE_ERROR_CORRUPT_OBJECT 0xF0100001u
#define TEE_ERROR_STORAGE_NOT_AVAILABLE 0xF0100003u
#define TEE_ERROR_GENERIC 0xFFFF0000u
#define TEE_ERROR_ACCESS_DENIED 0xFFFF0001u
#define TEE_ERROR_ACCESS_CONFLICT 0xFFFF0003u
#define TEE_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEE_ERROR_BAD_STATE 0xFFFF0007u
#define TEE_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define TEE_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define TEE_ERROR_OVERFLOW 0xFFFF300Fu
#define TEE_ERROR_MAC_INVALID 0xFFFF3071u

#define TEE_STORAGE_PRIVATE 0x00000001u

#define TEE_DATA_FLAG_ACCESS_READ 0x00000001u
#define TEE_DATA_FLAG_ACCESS_WRITE 0x00000002u
#define TEE_DATA_FLAG_ACCESS_WRITE_META 0x00000004u
#define TEE_DATA_FLAG_SHARE_READ 0x00000010u
#define TEE_DATA_FLAG_SHARE_WRITE 0x00000020u

#define TEE_HANDLE_FLAG_PERSISTENT 0x00010000u
#define TEE_HANDLE_FLAG_INITIALIZED 0x00020000u

#define TEE_DATA_SEEK_SET 0u
#define TEE_DATA_SEEK_CUR 1u
#define TEE_DATA_SEEK_END 2u

#define TEE_OBJECT_ID_MAX_LEN 64u
#define TEE_ATTR_FLAG_VALUE 0x20000000u

typedef struct TEE_ObjectInfo {
    uint32_t objectType;
    uint32_t objectSize;
    uint32_t maxObjectSize;
    uint32_t objectUsage;
    uint32_t dataSize;
    uint32_t dataPosition;
    uint32_t handleFlags;
} TEE_ObjectInfo;

typedef struct TEE_Attribute {
    uint32_t attributeID;
    union {
        struct {
            void *buffer;
            uint32_t length;
        } ref;
        struct {
            uint32_t a;
            uint32_t b;
        } value;
    } content;
} TEE_Attribute;

typedef struct gp_object_record gp_object_record;

/* A persistent handle (also the shape of an attributes object handed to
 * create). The carried words are kept in the index and given back on open. */
typedef struct gp_object_handle {
    TEE_ObjectInfo info;
    uint32_t carry0;
    TEE_Attribute *attributes;
    uint32_t attribute_count;
    uint32_t carry1;
    uint32_t carry2;
    uint32_t reserved0;
    gp_object_record *record;
    uint32_t reserved1;
} gp_object_handle;

typedef struct gp_object_enumerator {
    uint8_t started;
    uint32_t storage_id;
    uint32_t position;
    uint32_t count;
    gp_object_record *record;
} gp_object_enumerator;

typedef gp_object_handle *TEE_ObjectHandle;
typedef gp_object_enumerator *TEE_ObjectEnumHandle;

TEE_Result TEE_OpenPersistentObject(uint32_t storage_id, const void *object_id, uint32_t object_id_len,
                                    uint32_t flags, TEE_ObjectHandle *object);
TEE_Result TEE_CreatePersistentObject(uint32_t storage_id, const void *object_id, uint32_t object_id_len,
                                      uint32_t flags, TEE_ObjectHandle attributes, const void *initial_data,
                                      int32_t initial_data_len, TEE_ObjectHandle *object);
TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object);
TEE_Result TEE_CloseAndDeletePersistentObject(TEE_ObjectHandle object);
TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void *buffer, int32_t size, uint32_t *count);
TEE_Result TEE_WriteObjectData(TEE_ObjectHandle object, const void *buffer, int32_t size);
TEE_Result TEE_TruncateObjectData(TEE_ObjectHandle object, int32_t size);
/* The whole data of the object becomes the size bytes at buffer, in one
 * change: after a power cut the object holds its old data or the new, never
 * a mixture. The position ends after the new data. */
TEE_Result gpPersistent_Replace_Data(TEE_ObjectHandle object, const void *buffer, int32_t size);
TEE_Result TEE_SeekObjectData(TEE_ObjectHandle object, int32_t offset, uint32_t whence);
TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object, const void *new_object_id, uint32_t new_object_id_len);
TEE_Result TEE_AllocatePersistentObjectEnumerator(TEE_ObjectEnumHandle *enumerator);
void TEE_FreePersistentObjectEnumerator(TEE_ObjectEnumHandle enumerator);
void TEE_ResetPersistentObjectEnumerator(TEE_ObjectEnumHandle enumerator);
TEE_Result TEE_StartPersistentObjectEnumerator(TEE_ObjectEnumHandle enumerator, uint32_t storage_id);
TEE_Result TEE_GetNextPersistentObject(TEE_ObjectEnumHandle enumerator, TEE_ObjectInfo *info, void *object_id,
                                       uint32_t *object_id_len);

/* Close (always frees the handle; the result is the data layer's failure,
 * else the handle table's, else 0) and the object information. */
TEE_Result gpCommon_Close_Object(TEE_ObjectHandle object);
TEE_Result gpCommon_Get_Object_Info(TEE_ObjectHandle object, TEE_ObjectInfo *info);

/* The file-like adapter. A descriptor is an int holding the handle; 0 means
 * nothing was opened. Open flags: 0 read-only, 1 write-only, 2 read-write,
 * 0x40 create, 0x200 truncate, 0x400 append. */
typedef int sfs_fd;

#define VESK_SFS_O_RDONLY 0x0
#define VESK_SFS_O_WRONLY 0x1
#define VESK_SFS_O_RDWR 0x2
#define VESK_SFS_O_CREAT 0x40
#define VESK_SFS_O_TRUNC 0x200
#define VESK_SFS_O_APPEND 0x400

#define VESK_SFS_LIST_ENTRY_SIZE 136u
#define VESK_SFS_LIST_ID_FIELD 132u

sfs_fd vesk_sfs_open(const char *path, int flags);
int vesk_sfs_read(sfs_fd fd, void *buffer, int length);
int vesk_sfs_write(sfs_fd fd, const void *data, int length);
/* The descriptor's whole content becomes the length bytes at data, in one
 * change; length on success, -1 on failure (the old content stays). */
int vesk_sfs_replace(sfs_fd fd, const void *data, int length);
int vesk_sfs_seek(sfs_fd fd, int offset, int whence);
int vesk_sfs_getSize(sfs_fd fd, uint32_t *size);
int vesk_sfs_close(sfs_fd fd);
int vesk_sfs_rm(const char *path);
int vesk_sfs_error(void);
int vesk_sfs_get_file_list(uint8_t **list, uint32_t *count);
void vesk_sfs_clean_file_list(uint8_t *list);
int vesk_sfs_is_anti_rollback_enabled(uint8_t *enabled);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(TEE_ObjectInfo) == 28, "TEE_ObjectInfo is seven words");
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(TEE_Attribute) == 12, "TEE_Attribute is 12 bytes");
static_assert(sizeof(gp_object_handle) == 60, "a persistent handle is 60 bytes");
static_assert(offsetof(gp_object_handle, attributes) == 32, "handle: attribute array");
static_assert(offsetof(gp_object_handle, carry1) == 40, "handle: second carried word");
static_assert(offsetof(gp_object_handle, record) == 52, "handle: object record");
static_assert(sizeof(gp_object_enumerator) == 20, "an enumerator is 20 bytes");
static_assert(offsetof(gp_object_enumerator, record) == 16, "enumerator: record");
#endif
#endif

#endif
