/*
 * The library heap: next-fit over a circular list of blocks whose 8-byte
 * headers carry a check word keyed by a per-heap random cookie for each
 * state. Freed neighbours are merged lazily, when a search passes them.
 * Every inconsistency found ends the application; running out of space
 * only gives NULL.
 *
 * Heap area:  base -> [align to 16][scratch 128][arena: blocks ... ] <- base+size
 * Block:      [check u16][pad u8][flags u8][size u32][caller data ...]
 *             check = (pad | flags << 8) ^ (size & 0xffff) ^ (size >> 16) ^ cookie
 *
 * The library has no writable data: all state lives in the caller's context,
 * descriptor and area.
 */
#include <string.h>

#include "basalt/heap.h"
#include "core/platform.h"

namespace {

constexpr uint8_t kStateMask = 0x0f;
constexpr uint8_t kStateFree = 0x01;
constexpr uint8_t kStateUsed = 0x00;
constexpr uint8_t kLastMask = 0xf0;
constexpr uint8_t kLastMark = 0x10;
constexpr uint32_t kHeader = 8;
constexpr uint32_t kGrain = 16;
constexpr uint32_t kMinAreaSize = 31;
// Requests at or above this would wrap the block-size arithmetic.
constexpr uint32_t kRequestLimit = 0xffffffe8u;
// A random service that keeps answering zero is broken; a zero id would
// make a wiped context look live.
constexpr int kIdDraws = 8;

[[noreturn]] void refuse() { vesk_abort(); }

void basalt_heap_random(void *buffer, uint32_t n) {
    if (vesk_random_bytes(buffer, n) != n) refuse();
}

basalt_heap_block_hdr load_hdr(const uint8_t *b) {
    basalt_heap_block_hdr h;
    memcpy(&h, b, sizeof h);
    return h;
}

uint16_t check_of(const basalt_heap_block_hdr &h, uint16_t cookie) {
    uint32_t pad_flags = static_cast<uint32_t>(h.blk_pad) | static_cast<uint32_t>(h.blk_flags) << 8;
    return static_cast<uint16_t>(pad_flags ^ (h.blk_size & 0xffffu) ^ (h.blk_size >> 16) ^ cookie);
}

uint16_t cookie_for(const basalt_heap_ctx *ctx, uint8_t flags) {
    return (flags & kStateMask) == kStateFree ? ctx->free_cookie : ctx->used_cookie;
}

// Stores the header with its check word for the state in its flags.
void store_hdr(const basalt_heap_ctx *ctx, uint8_t *b, basalt_heap_block_hdr h) {
    h.blk_check = check_of(h, cookie_for(ctx, h.blk_flags));
    memcpy(b, &h, sizeof h);
}

bool is_free(const basalt_heap_block_hdr &h) { return (h.blk_flags & kStateMask) == kStateFree; }
bool is_last(const basalt_heap_block_hdr &h) { return (h.blk_flags & kLastMask) != 0; }

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// A block is valid when it starts inside the arena, its size is a non-zero
// multiple of 16 that ends inside the arena, its state is free or in use and
// its check word matches that state's cookie.
basalt_heap_block_hdr checked_hdr(const basalt_heap_ctx *ctx, const uint8_t *b) {
    uintptr_t start = addr(ctx->arena_start);
    if (addr(b) < start) refuse();
    uintptr_t off = addr(b) - start;
    if (off >= ctx->arena_size || off % kGrain != 0) refuse();
    basalt_heap_block_hdr h = load_hdr(b);
    if (h.blk_size == 0 || h.blk_size % kGrain != 0 || h.blk_size > ctx->arena_size - off) refuse();
    uint8_t state = h.blk_flags & kStateMask;
    if (state != kStateFree && state != kStateUsed) refuse();
    if (h.blk_check != check_of(h, cookie_for(ctx, h.blk_flags))) refuse();
    return h;
}

uint8_t *next_of(const basalt_heap_ctx *ctx, uint8_t *b, const basalt_heap_block_hdr &h) {
    return is_last(h) ? ctx->arena_start : b + h.blk_size;
}

void require_args(const basalt_heap_ctx *ctx, const basalt_heap_desc *desc) {
    if (ctx == nullptr || desc == nullptr || desc->cookie_table == nullptr || desc->slot_stack == nullptr) refuse();
}

// Live: set up and not torn down. A zero id is never drawn, so a context
// that was never set up (or was wiped) cannot match its slot's entry.
bool is_live(const basalt_heap_ctx *ctx, const basalt_heap_desc *desc) {
    return ctx->heap_id != 0 && ctx->slot < BASALT_HEAP_SLOTS && ctx->heap_id == desc->cookie_table[ctx->slot];
}

void require_live(const basalt_heap_ctx *ctx, const basalt_heap_desc *desc) {
    if (!is_live(ctx, desc)) refuse();
}

void run_hook(basalt_heap_ctx *ctx, int (*hook)(basalt_heap_ctx *)) {
    if (hook == nullptr) refuse();
    hook(ctx);
}

int enter_clear_scratch(basalt_heap_ctx *ctx) {
    memset(ctx->scratch, 0, BASALT_HEAP_SCRATCH);
    return 1;
}

int leave_nothing(basalt_heap_ctx *) { return 1; }

void write_single_free_block(basalt_heap_ctx *ctx) {
    basalt_heap_block_hdr h{};
    h.blk_flags = kStateFree | kLastMark;
    h.blk_size = ctx->arena_size;
    store_hdr(ctx, ctx->arena_start, h);
    ctx->cursor = ctx->arena_start;
    ctx->block_count = 1;
}

// The in-use block whose data starts at p, with everything free and realloc
// rely on checked; ends the application on anything that is not one.
basalt_heap_block_hdr checked_used_block(const basalt_heap_ctx *ctx, const void *p, uint32_t *request) {
    uintptr_t hp = addr(p) - kHeader;
    if (addr(p) < kHeader || hp % kGrain != 0) refuse();
    uintptr_t start = addr(ctx->arena_start);
    if (hp < start || hp - start >= ctx->arena_size) refuse();
    const uint8_t *b = ctx->arena_start + (hp - start);
    basalt_heap_block_hdr h = load_hdr(b);
    if ((h.blk_flags & kStateMask) != kStateUsed) refuse();
    if (h.blk_pad >= kGrain || h.blk_size < kGrain) refuse();
    h = checked_hdr(ctx, b);
    uint32_t req = h.blk_size - kHeader - h.blk_pad;
    if (req > ctx->bytes_in_use) refuse();
    *request = req;
    return h;
}

}  // namespace

extern "C" {

int basalt_heap_init(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *base, uint32_t size) {
    require_args(ctx, desc);
    if (desc->slot_count >= BASALT_HEAP_SLOTS) refuse();
    if (is_live(ctx, desc)) return 1;

    memset(ctx, 0, sizeof *ctx);
    if (base == nullptr || size < kMinAreaSize) refuse();

    // 64-bit arithmetic: a small area must be refused, never wrap into a
    // huge arena.
    uint64_t area_start = addr(base);
    uint64_t area_end = area_start + size;
    if (area_end - 1 > UINTPTR_MAX) refuse();
    uint64_t scratch = (area_start + kGrain - 1) & ~static_cast<uint64_t>(kGrain - 1);
    uint64_t arena = scratch + BASALT_HEAP_SCRATCH;
    if (area_end < arena + kGrain) refuse();
    uint32_t arena_size = static_cast<uint32_t>((area_end - arena) & ~static_cast<uint64_t>(kGrain - 1));

    uint16_t slot = desc->slot_stack[desc->slot_count];
    if (slot >= BASALT_HEAP_SLOTS) refuse();

    uint8_t *base_bytes = static_cast<uint8_t *>(base);
    ctx->scratch = base_bytes + (scratch - area_start);
    ctx->arena_start = base_bytes + (arena - area_start);
    ctx->cursor = ctx->arena_start;
    ctx->arena_size = arena_size;
    ctx->enter_hook = enter_clear_scratch;
    ctx->leave_hook = leave_nothing;

    uint32_t id = 0;
    for (int i = 0; i < kIdDraws && id == 0; ++i) basalt_heap_random(&id, sizeof id);
    if (id == 0) refuse();
    desc->cookie_table[slot] = id;
    ctx->heap_id = id;
    ctx->slot = slot;
    basalt_heap_random(&ctx->free_cookie, sizeof ctx->free_cookie);
    basalt_heap_random(&ctx->used_cookie, sizeof ctx->used_cookie);
    desc->slot_count = static_cast<uint16_t>(desc->slot_count + 1);

    write_single_free_block(ctx);
    ctx->bytes_in_use = 0;
    ctx->peak_in_use = 0;
    ctx->largest_request = 0;
    return 1;
}

int basalt_heap_deinit(basalt_heap_ctx *ctx, basalt_heap_desc *desc) {
    require_args(ctx, desc);
    // Only a live heap is given back: a second teardown or a never set-up
    // context would otherwise corrupt the descriptor's slot bookkeeping.
    require_live(ctx, desc);
    if (desc->slot_count == 0) refuse();
    if (ctx->bytes_in_use != 0) refuse();

    desc->slot_count = static_cast<uint16_t>(desc->slot_count - 1);
    if (desc->slot_count < BASALT_HEAP_SLOTS) desc->slot_stack[desc->slot_count] = ctx->slot;

    if (ctx->scratch != nullptr) memset(ctx->scratch, 0, BASALT_HEAP_SCRATCH);
    memset(ctx, 0, sizeof *ctx);
    return 1;
}

void *basalt_heap_malloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, uint32_t n) {
    require_args(ctx, desc);
    require_live(ctx, desc);
    if (n == 0 || n > ctx->arena_size || n >= kRequestLimit) return nullptr;

    run_hook(ctx, ctx->enter_hook);
    require_live(ctx, desc);
    if (ctx->arena_start == nullptr) refuse();

    uint32_t need = (n + kHeader + kGrain - 1) & ~(kGrain - 1);
    uint8_t pad = static_cast<uint8_t>(need - kHeader - n);

    uint8_t *cur = ctx->cursor;
    basalt_heap_block_hdr ch = checked_hdr(ctx, cur);
    uint8_t *next = next_of(ctx, cur, ch);
    basalt_heap_block_hdr nh = checked_hdr(ctx, next);
    void *result = nullptr;

    // Signed: merges and advances both spend it, and a merge may take the
    // last unit before the advance that ends the turn.
    int64_t budget = ctx->block_count;
    while (budget > 0) {
        if (is_free(ch)) {
            // Merge free successors that lie above (never across the wrap).
            while (ch.blk_size < need && is_free(nh) && next > cur) {
                ch.blk_size += nh.blk_size;
                ch.blk_flags = static_cast<uint8_t>((ch.blk_flags & kStateMask) | (nh.blk_flags & kLastMask));
                store_hdr(ctx, cur, ch);
                --ctx->block_count;
                --budget;
                memset(next, 0, kHeader);
                next = next_of(ctx, cur, ch);
                nh = checked_hdr(ctx, next);
            }
            if (ch.blk_size >= need) {
                uint8_t last = ch.blk_flags & kLastMask;
                if (ch.blk_size > need) {
                    basalt_heap_block_hdr rest{};
                    rest.blk_flags = static_cast<uint8_t>(kStateFree | last);
                    rest.blk_size = ch.blk_size - need;
                    store_hdr(ctx, cur + need, rest);
                    ++ctx->block_count;
                    last = 0;
                    ch.blk_size = need;
                }
                ch.blk_flags = static_cast<uint8_t>(kStateUsed | last);
                ch.blk_pad = pad;
                ctx->cursor = next_of(ctx, cur, ch);
                uint64_t in_use = static_cast<uint64_t>(ctx->bytes_in_use) + n;
                if (in_use > ctx->arena_size) refuse();
                ctx->bytes_in_use = static_cast<uint32_t>(in_use);
                if (ctx->bytes_in_use > ctx->peak_in_use) ctx->peak_in_use = ctx->bytes_in_use;
                if (n > ctx->largest_request) ctx->largest_request = n;
                store_hdr(ctx, cur, ch);
                result = cur + kHeader;
                break;
            }
        }
        cur = next;
        ch = nh;
        ctx->cursor = cur;
        --budget;
        if (budget <= 0) break;
        next = next_of(ctx, cur, ch);
        nh = checked_hdr(ctx, next);
    }

    run_hook(ctx, ctx->leave_hook);
    return result;
}

int basalt_heap_free(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p) {
    require_args(ctx, desc);
    require_live(ctx, desc);
    if (p == nullptr) return 1;
    if (ctx->arena_start == nullptr) refuse();

    run_hook(ctx, ctx->enter_hook);
    uint32_t request = 0;
    basalt_heap_block_hdr h = checked_used_block(ctx, p, &request);
    uint8_t *b = static_cast<uint8_t *>(p) - kHeader;

    ctx->bytes_in_use -= request;
    h.blk_flags = static_cast<uint8_t>(kStateFree | (h.blk_flags & kLastMask));
    if (b < ctx->cursor) ctx->cursor = b;
    store_hdr(ctx, b, h);

    if (ctx->bytes_in_use == 0) write_single_free_block(ctx);

    run_hook(ctx, ctx->leave_hook);
    return 1;
}

void *basalt_heap_realloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p, uint32_t n) {
    require_args(ctx, desc);
    require_live(ctx, desc);
    if (p == nullptr) return basalt_heap_malloc(ctx, desc, n);
    if (n == 0) {
        basalt_heap_free(ctx, desc, p);
        return nullptr;
    }
    if (ctx->arena_start == nullptr) refuse();

    // The old block must be one of ours before its size and content are used.
    uint32_t request = 0;
    basalt_heap_block_hdr h = checked_used_block(ctx, p, &request);

    void *q = basalt_heap_malloc(ctx, desc, n);
    if (q == nullptr) return nullptr;
    uint32_t usable = h.blk_size - kHeader;
    memcpy(q, p, n < usable ? n : usable);
    basalt_heap_free(ctx, desc, p);
    return q;
}

uint32_t basalt_heap_usable_size(void *p) {
    if (p == nullptr) return 0;
    basalt_heap_block_hdr h = load_hdr(static_cast<const uint8_t *>(p) - kHeader);
    return h.blk_size < kHeader ? 0 : h.blk_size - kHeader;
}

}  // extern "C"
