/*
 * CCM (RFC 3610, NIST SP 800-38C) over the AES block layer: CBC-MAC over
 * B(0), the length-prefixed additional data and the plaintext, and counter
 * mode from A(1), with the tag masked by E(A(0)). The three lengths are
 * announced at ccm_start; pieces of any size follow.
 *
 * Misuse is recorded in the state and surfaces at the latest at the tag:
 * a negative state stays until the next start. A payload length that does
 * not fit the length field left by the nonce is refused at the start
 * (state -4), since the MAC would otherwise bind a truncated length.
 */
#include <string.h>

#include "sym/aes.h"
#include "core/sw_support.h"

namespace {

inline void encrypt_in_place(const ccm_state *st, uint8_t block[16]) { aes_encrypt_block(&st->ks, block, block); }

// Bytes left for the length and counter field: a 13-byte nonce leaves 2, a 7-byte nonce leaves 8.
// Meaningful only once ccm_start has set nonce_len.
inline uint32_t field_len(const ccm_state *st) { return 15 - st->nonce_len; }

// Error codes double as states, so storing one makes later updates stop and ccm_finish return it.
int fail(ccm_state *st, int state) {
    st->state = state;
    return state;
}

// X = E(X ^ B) for whole blocks, through the CBC chain of the block layer.
void mac_blocks(ccm_state *st, const uint8_t *data, uint32_t nblocks) {
    // Only the chaining value left in st->mac is wanted; the CBC output lands here, at most 16
    // blocks a pass, and is wiped because it holds intermediate MAC values.
    uint8_t scratch[256];
    while (nblocks > 0) {
        const uint32_t m = nblocks < 16 ? nblocks : 16;
        aes_cbc_encrypt(&st->ks, st->mac, data, scratch, m);
        data += 16 * m;
        nblocks -= m;
    }
    vesk_SW_memset(scratch, 0, sizeof scratch);
}

// One byte of payload at block position pos; keystream and MAC blocks
// advance at the block edges.
inline void crypt_byte(ccm_state *st, uint8_t *b, uint32_t pos, int decrypt) {
    // Incrementing before use makes the first payload block use A(1), which keeps A(0) free for
    // the tag mask.
    if (pos == 0) {
        aes_counter_increment(st->ctr, field_len(st));
        aes_encrypt_block(&st->ks, st->ctr, st->keystream);
    }
    // The MAC covers plaintext, so decryption removes the keystream before the MAC step and
    // encryption adds it after.
    if (decrypt) *b ^= st->keystream[pos];
    st->mac[pos] ^= *b;
    if (!decrypt) *b ^= st->keystream[pos];
    if (pos == 15) encrypt_in_place(st, st->mac);
}

void crypt(ccm_state *st, uint8_t *data, uint32_t len, int decrypt) {
    if (len == 0 || st->state < 0) return;
    if (st->state != CCM_STATE_PAYLOAD || data == nullptr) {
        fail(st, CCM_ERR_ORDER);
        return;
    }
    // Both counts are checked before any byte is touched, so a piece that overruns the announced
    // length leaves the data unchanged.
    if (st->ctr_count + len > st->payload_len || st->mac_count + len > st->payload_len) {
        fail(st, CCM_ERR_PAYLOAD_LEN);
        return;
    }
    // A nonzero position means st->keystream still holds the unused rest of the current block. Two
    // 20-byte pieces: the first does one whole block and 4 bytes; the second starts at 4, uses 12
    // bytes to close that block, and leaves 8.
    uint32_t pos = static_cast<uint32_t>(st->ctr_count % 16);
    st->ctr_count += len;
    st->mac_count += len;
    uint32_t i = 0;
    if (pos != 0)
        for (; pos < 16 && i < len; ++i, ++pos) crypt_byte(st, data + i, pos, decrypt);
    const uint32_t full = (len - i) / 16;
    // Relies on st->mac and st->ctr coming back advanced by the whole blocks, since the tail below
    // continues from both.
    aes_ccm_blocks(&st->ks, st->mac, st->ctr, field_len(st), data + i, data + i, full, decrypt);
    i += 16 * full;
    for (pos = 0; i < len; ++i, ++pos) crypt_byte(st, data + i, pos, decrypt);
}

}  // namespace

extern "C" {

int ccm_setkey(const uint8_t *key, uint32_t key_len, ccm_state *st) {
    if (st == nullptr) return 0;
    // A refused key is reported through the state, not the return value.
    st->state = aes_setkey_enc(&st->ks, key, key_len) == 0 ? CCM_STATE_KEYED : CCM_ERR_KEY_LEN;
    return 0;
}

int ccm_start(const uint8_t *nonce, uint32_t nonce_len, uint64_t aad_len, uint64_t payload_len, uint32_t tag_len,
              ccm_state *st) {
    if (st == nullptr) return CCM_ERR_ORDER;
    if (st->ks.rounds == 0) return fail(st, CCM_ERR_KEY_LEN);
    // Clears an error left by an earlier message; the checks below may set a new one.
    st->state = CCM_STATE_KEYED;
    if (tag_len % 2 != 0 || tag_len < 4 || tag_len > 16) return fail(st, CCM_ERR_TAG_LEN);
    if ((nonce_len != 0 && (nonce_len < 7 || nonce_len > 13)) || nonce == nullptr) return fail(st, CCM_ERR_NONCE_LEN);
    // Counts the bytes payload_len takes: 70000 gives 3, as 70000 >> 16 is 1 and 70000 >> 24 is 0.
    uint32_t needed = 1;
    while (needed < 8 && (payload_len >> (8 * needed)) != 0) ++needed;
    uint32_t L;
    // With nonce_len 0 the smallest fitting field, at least 2 bytes, sets the nonce size: 15 - L
    // bytes are then read from nonce, 12 for a payload of 70000.
    if (nonce_len == 0) {
        L = needed < 2 ? 2 : needed;
    } else {
        L = 15 - nonce_len;
        if (needed > L) return fail(st, CCM_ERR_NONCE_LEN);
    }
    st->nonce_len = 15 - L;
    st->aad_len = aad_len;
    st->payload_len = payload_len;
    st->tag_len = tag_len;

    memset(st->ctr, 0, 16);
    st->ctr[0] = static_cast<uint8_t>(L - 1);
    memcpy(st->ctr + 1, nonce, st->nonce_len);
    memcpy(st->mac, st->ctr, 16);
    // B(0) shares the nonce with the counter block, but its flags also bind the AAD bit and tag
    // length: AAD present, a 16-byte tag and L = 2 give 64 + 56 + 1 = 121.
    st->mac[0] = static_cast<uint8_t>((aad_len != 0 ? 64 : 0) + 8 * ((tag_len - 2) / 2) + (L - 1));
    uint64_t p = payload_len;
    for (uint32_t i = 0; i < L; ++i, p >>= 8) st->mac[15 - i] = static_cast<uint8_t>(p);
    encrypt_in_place(st, st->mac);

    st->ctr_count = 0;
    st->mac_count = 0;
    if (aad_len == 0) {
        st->aad_total = 0;
        st->state = CCM_STATE_PAYLOAD;
        return 0;
    }
    uint8_t prefix[10];
    uint32_t prefix_len;
    if (aad_len < 0xFF00u) {
        prefix_len = 2;
    } else if (aad_len <= 0xFFFFFFFFu) {
        prefix[0] = 0xFF;
        prefix[1] = 0xFE;
        prefix_len = 6;
    } else {
        prefix[0] = 0xFF;
        prefix[1] = 0xFF;
        prefix_len = 10;
    }
    uint64_t a = aad_len;
    // Writes the length big-endian from the end, stopping at index 2 in the longer forms to keep
    // the marker: 0xFF00 becomes FF FE 00 00 FF 00.
    for (uint32_t i = prefix_len; i-- > (prefix_len == 2 ? 0u : 2u); a >>= 8) prefix[i] = static_cast<uint8_t>(a);
    for (uint32_t i = 0; i < prefix_len; ++i) st->mac[i] ^= prefix[i];
    // During the AAD phase ctr_count is the position in the prefixed data, so the first AAD byte
    // falls right behind the prefix.
    st->ctr_count = prefix_len;
    st->aad_total = aad_len + prefix_len;
    st->state = CCM_STATE_AAD;
    return 0;
}

int ccm_update_aad(const uint8_t *data, uint32_t len, ccm_state *st) {
    if (st == nullptr) return CCM_ERR_ORDER;
    if (len == 0) return 0;
    if (st->state < 0) return st->state;
    if (st->state != CCM_STATE_AAD) return fail(st, CCM_ERR_AAD_PHASE);
    if (data == nullptr || len > st->aad_total - st->ctr_count) return fail(st, CCM_ERR_ORDER);
    uint32_t pos = static_cast<uint32_t>(st->ctr_count % 16);
    st->ctr_count += len;
    uint32_t i = 0;
    if (pos != 0) {
        for (; pos < 16 && i < len; ++i, ++pos) st->mac[pos] ^= data[i];
        if (pos == 16) encrypt_in_place(st, st->mac);
    }
    const uint32_t full = (len - i) / 16;
    mac_blocks(st, data + i, full);
    i += 16 * full;
    for (pos = 0; i < len; ++i, ++pos) st->mac[pos] ^= data[i];
    if (st->ctr_count == st->aad_total) {
        // XOR with zero padding changes nothing, so encrypting closes a partial block: 20 AAD
        // bytes and the 2-byte prefix leave 6 in the second block. A total divisible by 16 was
        // already closed above.
        if (st->ctr_count % 16 != 0) encrypt_in_place(st, st->mac);
        // The counts now start over for the payload.
        st->ctr_count = 0;
        st->mac_count = 0;
        st->state = CCM_STATE_PAYLOAD;
    }
    return 0;
}

int ccm_encrypt_update(uint8_t *data, uint32_t len, ccm_state *st) {
    if (st != nullptr) crypt(st, data, len, 0);
    return 0;
}

int ccm_decrypt_update(uint8_t *data, uint32_t len, ccm_state *st) {
    if (st != nullptr) crypt(st, data, len, 1);
    return 0;
}

int ccm_finish(uint8_t *tag, uint32_t tag_len, ccm_state *st) {
    if (st == nullptr) return CCM_ERR_ORDER;
    if (st->state < 0) return st->state;
    // The tag length must match the announced one, which B(0) already binds.
    if (tag_len != st->tag_len || st->state != CCM_STATE_PAYLOAD || tag == nullptr) return fail(st, CCM_ERR_ORDER);
    if (st->ctr_count != st->mac_count && st->ctr_count != 0) return fail(st, CCM_ERR_UNEQUAL);
    if (st->ctr_count != st->payload_len) return fail(st, CCM_ERR_PAYLOAD_LEN);
    // On copies, so that asking again gives the same tag.
    uint8_t x[16], s0[16];
    memcpy(x, st->mac, 16);
    if (st->mac_count % 16 != 0) encrypt_in_place(st, x);
    memcpy(s0, st->ctr, 16);
    // Zeroing the counter field turns the advanced counter block back into A(0), with flags and
    // nonce intact.
    memset(s0 + 1 + st->nonce_len, 0, field_len(st));
    encrypt_in_place(st, s0);
    for (uint32_t i = 0; i < tag_len; ++i) tag[i] = static_cast<uint8_t>(x[i] ^ s0[i]);
    vesk_SW_memset(x, 0, sizeof x);
    vesk_SW_memset(s0, 0, sizeof s0);
    return st->ctr_count != st->mac_count ? 1 : 0;
}

int ccm_encrypt_oneshot(const uint8_t *nonce, uint32_t nonce_len, const uint8_t *aad, uint32_t aad_len,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t out_len, uint8_t *tag,
                        uint32_t tag_len, ccm_state *st) {
    if (st == nullptr || out_len < in_len || (in_len != 0 && (in == nullptr || out == nullptr))) return -1;
    // Results of the steps can be ignored here: a failure stays in the state and ccm_finish
    // returns it.
    ccm_start(nonce, nonce_len, aad_len, in_len, tag_len, st);
    ccm_update_aad(aad, aad_len, st);
    if (in_len != 0 && out != in) memmove(out, in, in_len);
    ccm_encrypt_update(out, in_len, st);
    return ccm_finish(tag, tag_len, st) == 0 ? 0 : -1;
}

int ccm_decrypt_oneshot(const uint8_t *nonce, uint32_t nonce_len, const uint8_t *aad, uint32_t aad_len,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t out_len, const uint8_t *tag,
                        uint32_t tag_len, ccm_state *st) {
    if (st == nullptr || out_len < in_len || (in_len != 0 && (in == nullptr || out == nullptr))) return -1;
    if (tag == nullptr || tag_len > 16) return -1;
    ccm_start(nonce, nonce_len, aad_len, in_len, tag_len, st);
    ccm_update_aad(aad, aad_len, st);
    // The work is done in place in out; memmove permits overlapping buffers.
    if (in_len != 0 && out != in) memmove(out, in, in_len);
    ccm_decrypt_update(out, in_len, st);
    uint8_t computed[16];
    int r = ccm_finish(computed, tag_len, st) == 0 ? 0 : -1;
    // The comparison comes after decryption, so out may be used only when 0 is returned.
    if (r == 0 && vesk_SW_memcmp(computed, tag, tag_len) != 0) r = -1;
    vesk_SW_memset(computed, 0, sizeof computed);
    return r;
}

}  // extern "C"
