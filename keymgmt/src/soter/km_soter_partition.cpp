// The SOTER partition and its cache (km_soter_attk.h): opening the
// partition, loading and checking the ATTK, storing a new one in its
// copies, the counter, the device id and the image handed to other
// applications.
//
// A copy is trusted only as far as it checks out: its descriptor must give
// the copy's own sector offset and an encrypted length of 16 to 2048, its
// GCM tag must verify, the decrypted record must put its material at 16
// and within the encrypted length, and the material must pass the RSA
// material check. The bytes past the encrypted length are not covered by
// the tag and are zeroed after decryption.
#include "km_soter_attk.h"

#include "km_alg_rsa.h"
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_key_derivation.h"
#include "km_log.h"
#include "km_properties.h"
#include "km_soter.h"
#include "km_state.h"
#include "support/wipe.h"
#include "vesk/device_services.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"
#include "vesk/storage.h"

namespace {

constexpr uint32_t kKeySize = 32;
constexpr uint32_t kSerialSize = 8;
constexpr int32_t kNotOpened = KM_ERROR_INVALID_EXPIRATION_TIME;  // -14, as for tessera's own partitions
static_assert(KM_SOTER_DESCRIPTORS_AT + KM_SOTER_MAX_COPIES * KM_SOTER_DESCRIPTOR_SIZE == 208,
              "four copy descriptors end at 208");
static_assert(KM_SOTER_MAX_COPIES * KM_SOTER_COPY_SECTORS + 1 < KM_SOTER_PARTITION_SECTORS,
              "the copies fit the partition");
static_assert(KM_SOTER_COPY_SECTORS * KM_SOTER_SECTOR_SIZE == KM_SOTER_COPY_SIZE, "a copy is four sectors");

vesk_stor_partition_handle g_partition = {0, 0};
uint8_t *g_image = nullptr;   // header sector, then the record
uint8_t *g_record = nullptr;  // g_image + 512

uint8_t *descriptor(uint32_t copy) { return g_image + KM_SOTER_DESCRIPTORS_AT + KM_SOTER_DESCRIPTOR_SIZE * copy; }

bool opened() { return km_rpmb_device.value != 0 && g_partition.value != 0; }

int32_t read_sectors(uint32_t first, uint32_t count, void *buffer) {
    if (!opened()) return kNotOpened;
    return vesk_stor_read_sectors(&g_partition, first, count, buffer);
}

int32_t write_sectors(uint32_t first, uint32_t count, const void *buffer) {
    if (!opened()) return kNotOpened;
    return vesk_stor_write_sectors(&g_partition, first, count, buffer);
}

// The header sector of the cache to the partition.
int32_t update_soter_rpmb_header() {
    const int32_t ret = write_sectors(0, 1, g_image);
    if (ret != 0) KM_LOG_FAILURE(ret);
    return ret;
}

bool header_valid() {
    return km_get_u32le(g_image) == KM_SOTER_MAGIC && km_get_u32le(g_image + 4) == 0 &&
           km_get_u32le(g_image + KM_SOTER_VERSION_AT) == KM_SOTER_VERSION;
}

int32_t derive_key(uint8_t key[kKeySize]) { return getDerivedKey(KM_DERIVED_KEY_SOTER, key, kKeySize); }

// The decrypted record in the cache describes checked material inside the
// bytes the tag covered.
bool record_sound(uint32_t encrypted_len) {
    const uint32_t offset = km_get_u32le(g_record + 8);
    const uint32_t length = km_get_u32le(g_record + 12);
    return km_get_u32le(g_record) == KM_SOTER_MAGIC && offset == KM_SOTER_RECORD_HEADER &&
           length <= encrypted_len - KM_SOTER_RECORD_HEADER &&
           km_rsa_material_check(g_record + KM_SOTER_RECORD_HEADER, length) == KM_ERROR_OK;
}

// One copy into the record area: 0 when it checks out, 1 when it does not
// (the area wiped), or the read failure that ends the loading.
int32_t load_copy(uint32_t copy) {
    const uint8_t *d = descriptor(copy);
    const uint32_t offset = km_get_u32le(d);
    const uint32_t encrypted_len = km_get_u32le(d + 4);
    if (offset != KM_SOTER_COPY_SECTORS * copy || encrypted_len < KM_SOTER_RECORD_HEADER ||
        encrypted_len > KM_SOTER_COPY_SIZE)
        return 1;
    int32_t ret = read_sectors(1 + offset, KM_SOTER_COPY_SECTORS, g_record);
    if (ret != 0) return ret;
    uint8_t key[kKeySize];
    bool good = derive_key(key) == KM_ERROR_OK;
    if (good) {
        uint8_t iv[KM_SOTER_IV_SIZE], tag[KM_SOTER_TAG_SIZE];
        memcpy_bounded(iv, sizeof iv, d + 8, sizeof iv);
        memcpy_bounded(tag, sizeof tag, d + 8 + KM_SOTER_IV_SIZE, sizeof tag);
        good = KM2_Cipher_keyBlob(KM_CIPHER_DECRYPT, key, kKeySize, iv, sizeof iv, tag, sizeof tag, g_record,
                                  encrypted_len) == 0;
    }
    vsup_wipe(key, sizeof key);
    if (good) {
        mem_fill(g_record + encrypted_len, 0, KM_SOTER_COPY_SIZE - encrypted_len);
        good = record_sound(encrypted_len);
    }
    if (!good) vsup_wipe(g_record, KM_SOTER_COPY_SIZE);
    return good ? 0 : 1;
}

int32_t no_valid_copy() {
    vesk_log_printf(VESK_LOG_ERROR, "****Something is wrong, this should never happen****");
    vesk_log_printf(VESK_LOG_ERROR, "Magic matches but attk invalid");
    return KM_ERROR_SOTER_ATTK_INVALID;
}

// Steps of a first validation that fill the cache; any failure releases it.
int32_t load_image() {
    g_image = static_cast<uint8_t *>(km_zalloc(KM_SOTER_IMAGE_SIZE));
    if (g_image == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    g_record = g_image + KM_SOTER_SECTOR_SIZE;
    int32_t ret = read_sectors(0, 1, g_image);
    if (ret != 0 || !header_valid()) return ret;  // an invalid header keeps the cache
    const uint32_t copies = km_get_u32le(g_image + KM_SOTER_COPIES_AT);
    if (copies > KM_SOTER_MAX_COPIES) return KM_ERROR_INVALID_ARGUMENT;
    if (copies == 0) return no_valid_copy();
    for (uint32_t i = 0; i < copies; ++i) {
        ret = load_copy(i);
        if (ret != 1) return ret;
    }
    return no_valid_copy();
}

void fill_descriptor(uint32_t copy, uint32_t encrypted_len) {
    uint8_t *d = descriptor(copy);
    km_put_u32le(d, KM_SOTER_COPY_SECTORS * copy);
    km_put_u32le(d + 4, encrypted_len);
    if (copy != 0)
        memcpy_bounded(d + 8, KM_SOTER_IV_SIZE + KM_SOTER_TAG_SIZE, descriptor(0) + 8,
                       KM_SOTER_IV_SIZE + KM_SOTER_TAG_SIZE);
}

// Encrypts the cached record into a copy buffer and writes it as every
// copy, then the header with its version.
int32_t write_copies(uint32_t record_len, uint32_t copies) {
    uint8_t *buffer = static_cast<uint8_t *>(km_zalloc(KM_SOTER_COPY_SIZE));
    if (buffer == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    uint8_t key[kKeySize];
    int32_t ret = derive_key(key);
    uint8_t *d0 = descriptor(0);
    if (ret == KM_ERROR_OK && km_platform_prng_getdata(d0 + 8, KM_SOTER_IV_SIZE) < KM_SOTER_IV_SIZE)
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    if (ret == KM_ERROR_OK) {
        memcpy_bounded(buffer, KM_SOTER_COPY_SIZE, g_record, record_len);
        ret = KM2_Cipher_keyBlob(KM_CIPHER_ENCRYPT, key, kKeySize, d0 + 8, KM_SOTER_IV_SIZE,
                                 d0 + 8 + KM_SOTER_IV_SIZE, KM_SOTER_TAG_SIZE, buffer, record_len);
    }
    vsup_wipe(key, sizeof key);
    for (uint32_t i = 0; ret == KM_ERROR_OK && i < copies; ++i) {
        fill_descriptor(i, record_len);
        ret = write_sectors(1 + KM_SOTER_COPY_SECTORS * i, KM_SOTER_COPY_SECTORS, buffer);
    }
    vsup_wipe_free(buffer, KM_SOTER_COPY_SIZE, km_free);
    if (ret != KM_ERROR_OK) return ret;
    km_put_u32le(g_image + KM_SOTER_VERSION_AT, KM_SOTER_VERSION);
    return update_soter_rpmb_header();
}

}  // namespace

VESK_BEGIN_C

int32_t open_soter_partition(void) {
    uint32_t enabled = 0;
    if (get_soter_enable(&enabled) != KM_ERROR_OK || enabled == 0) return 0;
    int32_t ret = vesk_stor_open_partition(&km_rpmb_device, KM_SOTER_PARTITION_ID, &g_partition);
    if (ret == 0 && opened()) return 0;
    vesk_log_printf(VESK_LOG_ERROR, "vesk_stor_open_partition() for Soter partition failed, adding the partition");
    ret = vesk_stor_add_partition(&km_rpmb_device, KM_SOTER_PARTITION_ID, KM_SOTER_PARTITION_SECTORS);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    vesk_log_printf(VESK_LOG_ERROR, "\"Successfully added SOTER partition: %u\"", (unsigned)KM_SOTER_PARTITION_ID);
    ret = vesk_stor_open_partition(&km_rpmb_device, KM_SOTER_PARTITION_ID, &g_partition);
    if (ret != 0) KM_LOG_FAILURE(ret);
    return ret;
}

void soter_image_free(void) {
    vsup_wipe_free(g_image, KM_SOTER_IMAGE_SIZE, km_free);
    g_image = nullptr;
    g_record = nullptr;
}

int32_t get_validated_attk(void) {
    if (!km_storage_available) return KM_ERROR_SOTER_NO_STORAGE;
    if (g_image == nullptr) {
        const int32_t ret = load_image();
        if (ret != KM_ERROR_OK) {
            soter_image_free();
            KM_LOG_FAILURE(ret);
            return ret;
        }
    }
    if (!header_valid()) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER: Header not validated");
        return KM_ERROR_SOTER_NOT_SET;
    }
    if (km_get_u32le(g_record) != KM_SOTER_MAGIC) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER: ATTK never set");
        return KM_ERROR_SOTER_NOT_SET;
    }
    return KM_ERROR_OK;
}

const uint8_t *soter_attk_material(uint32_t *material_len) {
    *material_len = g_record != nullptr ? km_get_u32le(g_record + 12) : 0;
    return g_record != nullptr ? g_record + KM_SOTER_RECORD_HEADER : nullptr;
}

int32_t store_attk(const uint8_t *material, uint32_t material_len, uint32_t copies) {
    int32_t ret = g_image != nullptr ? KM_ERROR_OK : KM_ERROR_MEMORY_ALLOCATION_FAILED;
    uint8_t device_id[KM_SOTER_DEVICE_ID_SIZE];
    // Everything that can fail without touching the partition comes first.
    if (ret == KM_ERROR_OK) ret = query_device_id(device_id);
    if (ret == KM_ERROR_OK) {
        vsup_wipe(g_image, KM_SOTER_IMAGE_SIZE);
        km_put_u32le(g_record, KM_SOTER_MAGIC);
        km_put_u32le(g_record + 8, KM_SOTER_RECORD_HEADER);
        km_put_u32le(g_record + 12, material_len);
        memcpy_bounded(g_record + KM_SOTER_RECORD_HEADER, KM_SOTER_COPY_SIZE - KM_SOTER_RECORD_HEADER, material,
                       material_len);
        km_put_u32le(g_image, KM_SOTER_MAGIC);
        km_put_u32le(g_image + KM_SOTER_COPIES_AT, copies);
        memcpy_bounded(g_image + KM_SOTER_DEVICE_ID_AT, KM_SOTER_DEVICE_ID_SIZE, device_id, sizeof device_id);
        ret = write_copies(KM_SOTER_RECORD_HEADER + material_len, copies);
    }
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        soter_image_free();
    }
    return ret;
}

int32_t soter_query_update_counter(uint64_t *counter) {
    int32_t ret = get_validated_attk();
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    const uint64_t next = km_get_u64le(g_image + KM_SOTER_COUNTER_AT) + 1;
    km_put_u64le(g_image + KM_SOTER_COUNTER_AT, next);
    ret = update_soter_rpmb_header();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    *counter = next;
    vesk_log_printf(VESK_LOG_ERROR, "\"COUNTER = %lld\"", (long long)next);
    return KM_ERROR_OK;
}

int32_t query_device_id(uint8_t out[KM_SOTER_DEVICE_ID_SIZE]) {
    mem_fill(out, 0, KM_SOTER_DEVICE_ID_SIZE);
    km_put_u32le(out + 4, km_to_be32(vesk_device_info_read32()));
    uint8_t serial[kSerialSize];
    const int32_t ret = getDerivedKey(KM_DERIVED_KEY_SOTER, serial, sizeof serial);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
    } else {
        for (uint32_t i = 0; i < kSerialSize; ++i) out[8 + i] = serial[kSerialSize - 1 - i];
    }
    vsup_wipe(serial, sizeof serial);
    return ret;
}

int32_t soter_export_attk_image(uint8_t *buffer, uint32_t size, uint32_t *out_len) {
    if (buffer == nullptr || size < KM_SOTER_IMAGE_SIZE || vesk_is_nonsecure_range(buffer, size))
        return KM_ERROR_INVALID_ARGUMENT;
    const int32_t ret = get_validated_attk();
    if (ret != KM_ERROR_OK) return ret;
    if (memcpy_bounded(buffer, size, g_image, KM_SOTER_IMAGE_SIZE) != KM_SOTER_IMAGE_SIZE)
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    *out_len = KM_SOTER_IMAGE_SIZE;
    return KM_ERROR_OK;
}

VESK_END_C
