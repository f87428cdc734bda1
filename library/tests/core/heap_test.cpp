// The library heap, driven through the bound mem_ops table on heaps of the
// test's own (context, descriptor, area): block sizes and headers, the
// next-fit cursor, lazy merging, the arena reset, realloc, every refusal,
// and a seeded random run against a shadow model.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {
namespace {

// A heap of the test's own, on its own descriptor.
struct TestHeap {
    // The 64 spare bytes cover the round-up to 16 and a misalignment of up to 15, so area_size
    // bytes from base lie inside raw.
    TestHeap(size_t area_size, size_t misalign) : raw(area_size + 64), size(static_cast<uint32_t>(area_size)) {
        // A non-zero pattern: a zeroed context has heap_id 0 and must not match an unused entry by
        // chance.
        for (auto &c : cookies) c = 0xffffffffu;
        // The stack holds the free slot numbers from slot_count upwards, so the first init takes
        // slot 0, the second slot 1.
        for (uint16_t i = 0; i < 5; ++i) stack[i] = i;
        desc.cookie_table = cookies;
        desc.slot_stack = stack;
        desc.slot_count = 0;
        // Rounds up to a multiple of 16 before adding the offset: a buffer at 0x1008 gives 0x1010,
        // and misalign 8 then puts base at 0x1018.
        uintptr_t a = (reinterpret_cast<uintptr_t>(raw.data()) + 15) & ~uintptr_t{15};
        base = reinterpret_cast<uint8_t *>(a) + misalign;
    }
    // desc points into this object's own arrays and base into raw, so a copy would still refer to
    // the first object's memory.
    TestHeap(const TestHeap &) = delete;
    TestHeap &operator=(const TestHeap &) = delete;

    // One past the last arena byte. It reads the context, so it means something only after init,
    // and it may lie below base + size because the end is rounded down.
    uint8_t *arena_end() const { return ctx.arena_start + ctx.arena_size; }

    uint32_t cookies[5];
    uint16_t stack[5];
    basalt_heap_desc desc{};
    basalt_heap_ctx ctx{};
    std::vector<uint8_t> raw;
    uint8_t *base;
    uint32_t size;
};

// Copies the header out, so the result is a snapshot that later heap calls don't change, and no
// alignment of b is assumed.
basalt_heap_block_hdr header_at(const uint8_t *b) {
    basalt_heap_block_hdr h;
    std::memcpy(&h, b, sizeof h);
    return h;
}
// The header takes the 8 bytes right before the pointer handed to the user.
basalt_heap_block_hdr header_of(const void *p) { return header_at(static_cast<const uint8_t *>(p) - 8); }

// The check word as the header layout defines it: the XOR of the 16-bit
// little-endian halves at offsets 2, 4 and 6 with the state's cookie.
uint16_t expected_check(const uint8_t *b, uint16_t cookie) {
    // The shift binds tighter than the OR: bytes 0x34, 0x12 give 0x1234. Offset 0 holds the check
    // word itself and is left out of the XOR.
    auto half = [&](int off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); };
    return static_cast<uint16_t>(half(2) ^ half(4) ^ half(6) ^ cookie);
}

// Block size for a request of n: 8 header bytes plus n, rounded up to 16. 8 gives 31 & ~15 = 16,
// while 9 gives 32. The sum wraps from n = 0xffffffe9 on, so use it only for sizes that are in
// range.
uint32_t need_for(uint32_t n) { return (n + 23) & ~15u; }

// A hook receives only the context, so the counts are globals; a test that installs the hooks must
// zero them first.
int g_enter_calls = 0;
int g_leave_calls = 0;
// The comma operator counts the call and then yields 1 as the hook's result.
int count_enter(basalt_heap_ctx *) { return ++g_enter_calls, 1; }
int count_leave(basalt_heap_ctx *) { return ++g_leave_calls, 1; }

class HeapTest : public BoundBasalt {
public:
    // Returns a heap that is already initialised. It lives behind a pointer, so the addresses of
    // its context and descriptor stay fixed. A failed init is recorded as a test failure but the
    // heap is still returned. The default area leaves an arena of 16384 - 128 = 16256 bytes.
    std::unique_ptr<TestHeap> make(size_t area_size = 16384, size_t misalign = 0) {
        auto t = std::make_unique<TestHeap>(area_size, misalign);
        EXPECT_EQ(1, m()->basalt_heap_init(&t->ctx, &t->desc, t->base, t->size));
        return t;
    }
    basalt_mem_ops *m() { return h.mem(); }
    uint8_t *alloc(TestHeap &t, uint32_t n) {
        return static_cast<uint8_t *>(m()->basalt_heap_malloc(&t.ctx, &t.desc, n));
    }
    // Passes the heap's result through: 1 for a block that was freed, and also 1 for a null
    // pointer.
    int release(TestHeap &t, void *p) { return m()->basalt_heap_free(&t.ctx, &t.desc, p); }
};

TEST_F(HeapTest, InitLaysOutScratchAndOneFreeBlock) {
    struct Case {
        size_t misalign;
        uint32_t size;
        uint32_t arena_offset;  // from the 16-aligned start
        uint32_t arena_size;
    };
    // The arena starts 128 scratch bytes after the aligned start. For misalign 8 and size 4100 the
    // area ends at offset 4108, rounded down to 4096; less 144 that leaves 3952.
    const Case cases[] = {
        {0, 144, 128, 16},     // smallest area: scratch and one block
        {1, 159, 144, 16},     // 15 bytes of alignment slack
        {0, 4096, 128, 3968},  //
        {8, 4100, 144, 3952},  // end rounded down
        {15, 0x30000, 144, 0x30000 - 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("misalign " + std::to_string(c.misalign) + " size " + std::to_string(c.size));
        auto t = make(c.size, c.misalign);
        // base - misalign is a multiple of 16, so any non-zero offset moves the aligned start
        // exactly 16 bytes further.
        uint8_t *aligned = t->base - c.misalign + (c.misalign ? 16 : 0);
        EXPECT_EQ(aligned, t->ctx.scratch);
        EXPECT_EQ(t->base - c.misalign + c.arena_offset, t->ctx.arena_start);
        EXPECT_EQ(c.arena_size, t->ctx.arena_size);
        EXPECT_LE(t->arena_end(), t->base + c.size);
        EXPECT_EQ(t->ctx.arena_start, t->ctx.cursor);
        EXPECT_EQ(1u, t->ctx.block_count);
        EXPECT_EQ(0u, t->ctx.bytes_in_use);
        EXPECT_NE(0u, t->ctx.heap_id);
        // The id is held twice, in the context and in the slot's table entry. Later calls rely on
        // the two being equal; a changed entry ends the application.
        EXPECT_EQ(t->cookies[0], t->ctx.heap_id);
        EXPECT_EQ(0u, t->ctx.slot);
        EXPECT_EQ(1u, t->desc.slot_count);
        basalt_heap_block_hdr hd = header_at(t->ctx.arena_start);
        // The low nibble 1 marks a free block and 0x10 the last block of the arena; a fresh arena
        // is both at once.
        EXPECT_EQ(0x11, hd.blk_flags);
        EXPECT_EQ(0, hd.blk_pad);
        EXPECT_EQ(c.arena_size, hd.blk_size);
        // Free blocks are sealed with free_cookie and blocks in use with used_cookie, so the check
        // word has to be rewritten whenever a block changes state.
        EXPECT_EQ(expected_check(t->ctx.arena_start, t->ctx.free_cookie), hd.blk_check);
    }
}

TEST_F(HeapTest, RequestSizesGiveBlockAndPad) {
    struct Case {
        uint32_t n, block, pad;
    };
    // The pad is what the block holds beyond header and request: for 25 the block is 48 and the
    // pad 48 - 8 - 25 = 15. All nine blocks take 5392 bytes, so a free last block remains after
    // each step.
    const Case cases[] = {{1, 16, 7},   {7, 16, 1},  {8, 16, 0},     {9, 32, 15},     {24, 32, 0},
                          {25, 48, 15}, {100, 112, 4}, {1000, 1008, 0}, {4096, 4112, 8}};
    auto t = make();
    uint32_t in_use = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n));
        uint8_t *p = alloc(*t, c.n);
        ASSERT_NE(nullptr, p);
        // Headers sit on multiples of 16, which puts user memory 8 past one.
        EXPECT_EQ(8u, reinterpret_cast<uintptr_t>(p) % 16);
        basalt_heap_block_hdr hd = header_of(p);
        EXPECT_EQ(c.block, hd.blk_size);
        EXPECT_EQ(c.pad, hd.blk_pad);
        EXPECT_EQ(0, hd.blk_flags);  // in use, not last
        EXPECT_EQ(expected_check(p - 8, t->ctx.used_cookie), hd.blk_check);
        // The usable size includes the pad: a request of 1 reports 8 bytes.
        EXPECT_EQ(c.block - 8, m()->basalt_heap_usable_size(p));
        // The rest of the arena follows as one free last block.
        EXPECT_EQ(p - 8 + c.block, t->ctx.cursor);
        EXPECT_EQ(0x11, header_at(t->ctx.cursor).blk_flags);
        // bytes_in_use adds up the requested sizes, not the block sizes.
        in_use += c.n;
        EXPECT_EQ(in_use, t->ctx.bytes_in_use);
    }
    EXPECT_EQ(0u, m()->basalt_heap_usable_size(nullptr));
}

TEST_F(HeapTest, OutOfRangeRequestsGiveNull) {
    auto t = make();
    uint8_t *keep = alloc(*t, 10);
    const uint32_t arena = t->ctx.arena_size;
    // A request of the whole arena fails because the header needs room too. The values near the
    // top guard the rounding: 0xfffffff0 + 23 wraps to 7 in 32 bits and would round down to a
    // block of size 0.
    const uint32_t sizes[] = {0, arena, arena + 1, 0xffffffe7u, 0xffffffe8u, 0xfffffff0u, 0xffffffffu};
    for (uint32_t n : sizes) {
        SCOPED_TRACE("n = " + std::to_string(n));
        EXPECT_EQ(nullptr, alloc(*t, n));
        // realloc of a null pointer acts as malloc and has to refuse the same sizes.
        EXPECT_EQ(nullptr, m()->basalt_heap_realloc(&t->ctx, &t->desc, nullptr, n));
        EXPECT_EQ(10u, t->ctx.bytes_in_use);
    }
    EXPECT_EQ(1, release(*t, nullptr));
    EXPECT_EQ(1, release(*t, keep));
}

TEST_F(HeapTest, FreeingEverythingResetsTheArena) {
    auto t = make();
    std::vector<uint8_t *> ps;
    for (uint32_t n : {5u, 40u, 300u, 17u, 64u, 1u}) ps.push_back(alloc(*t, n));
    ASSERT_EQ(t->ctx.arena_start + 8, ps[0]);
    // Index 2 is left out, so one live block keeps the arena from being reset during this loop.
    for (size_t i : {3u, 0u, 5u, 1u, 4u}) release(*t, ps[i]);
    EXPECT_GT(t->ctx.block_count, 1u);  // nothing merged eagerly
    // This free brings bytes_in_use to 0, and that alone turns the whole arena back into one free
    // block.
    release(*t, ps[2]);
    EXPECT_EQ(0u, t->ctx.bytes_in_use);
    EXPECT_EQ(1u, t->ctx.block_count);
    EXPECT_EQ(t->ctx.arena_start, t->ctx.cursor);
    EXPECT_EQ(t->ctx.arena_size, header_at(t->ctx.arena_start).blk_size);
    EXPECT_EQ(0x11, header_at(t->ctx.arena_start).blk_flags);
    EXPECT_EQ(t->ctx.arena_start + 8, alloc(*t, 200));
    // The reset leaves the statistics alone: the largest request stays 300 and the peak 427,
    // although only 200 bytes are live now.
    EXPECT_EQ(300u, t->ctx.largest_request);
    EXPECT_EQ(5u + 40 + 300 + 17 + 64 + 1, t->ctx.peak_in_use);
}

TEST_F(HeapTest, FreeBelowCursorIsTheNextCandidate) {
    auto t = make();
    uint8_t *a = alloc(*t, 40);
    uint8_t *b = alloc(*t, 40);
    uint8_t *c = alloc(*t, 40);
    ASSERT_TRUE(a && b && c);
    release(*t, b);
    // The cursor stood on the free rest behind c; freeing a block at a lower address pulls it back
    // to that block.
    EXPECT_EQ(b - 8, t->ctx.cursor);
    EXPECT_EQ(b, alloc(*t, 40));
    // A smaller request splits the freed block.
    release(*t, a);
    // 40 bytes took a block of 48 and 20 need 32, so a free block of 16 is left over. It isn't the
    // last one, hence flags 0x01 below.
    EXPECT_EQ(a, alloc(*t, 20));
    EXPECT_EQ(a - 8 + 32, t->ctx.cursor);
    EXPECT_EQ(16u, header_at(t->ctx.cursor).blk_size);
    EXPECT_EQ(0x01, header_at(t->ctx.cursor).blk_flags);
}

TEST_F(HeapTest, FreedNeighboursMergeLazilyButNeverAcrossTheWrap) {
    auto t = make(128 + 1024);
    const uint32_t arena = t->ctx.arena_size;
    ASSERT_EQ(1024u, arena);
    // [a 16][b 16][big][c 16][d 16 last]
    uint8_t *a = alloc(*t, 8);
    uint8_t *b = alloc(*t, 8);
    // Fills the arena to the byte: 1024 - 64 - 8 = 952 needs a block of 960, and the four small
    // blocks take the other 64.
    uint8_t *big = alloc(*t, arena - 64 - 8);
    uint8_t *c = alloc(*t, 8);
    uint8_t *d = alloc(*t, 8);
    ASSERT_TRUE(a && b && big && c && d);
    ASSERT_EQ(t->arena_end() - 16 + 8, d);
    ASSERT_EQ(5u, t->ctx.block_count);

    // d (last) and a (first) are adjacent only across the wrap.
    release(*t, d);
    release(*t, a);
    // 24 bytes need a block of 32. Two free blocks of 16 exist, but a block can't run from the
    // arena's end into its start.
    EXPECT_EQ(nullptr, alloc(*t, 24));
    EXPECT_EQ(5u, t->ctx.block_count);

    // a and b lie side by side: the next search merges them.
    release(*t, b);
    // Freeing alone joins nothing, so the count drops only after the allocation below.
    EXPECT_EQ(5u, t->ctx.block_count);
    EXPECT_EQ(a, alloc(*t, 24));
    EXPECT_EQ(4u, t->ctx.block_count);
    EXPECT_EQ(32u, header_of(a).blk_size);

    // c merges with the last block d and takes over its last mark.
    release(*t, c);
    // 20 bytes need 32, which is exactly c and d together. Nothing follows the merged block, so
    // the cursor goes back to the arena start.
    EXPECT_EQ(c, alloc(*t, 20));
    EXPECT_EQ(0x10, header_of(c).blk_flags);
    EXPECT_EQ(t->ctx.arena_start, t->ctx.cursor);
}

TEST_F(HeapTest, HooksRunAroundEveryAllocationAndFree) {
    auto t = make();
    // Dirties the scratch area, to show that an allocation leaves all 128 bytes zeroed.
    std::memset(t->ctx.scratch, 0xa5, 128);
    uint8_t *p = alloc(*t, 10);
    EXPECT_EQ(std::vector<uint8_t>(128, 0), std::vector<uint8_t>(t->ctx.scratch, t->ctx.scratch + 128));

    t->ctx.enter_hook = count_enter;
    t->ctx.leave_hook = count_leave;
    g_enter_calls = g_leave_calls = 0;
    alloc(*t, 0);                  // refused before the search
    release(*t, nullptr);          //
    EXPECT_EQ(0, g_enter_calls);
    alloc(*t, t->ctx.arena_size);  // the search fails
    release(*t, p);
    uint8_t *q = alloc(*t, 10);
    EXPECT_NE(nullptr, q);
    // The three calls are the failed search, the free of p and the allocation of q; p itself was
    // allocated before the hooks were set. A failed search must still run the leave hook, or the
    // two counts would drift apart.
    EXPECT_EQ(3, g_enter_calls);
    EXPECT_EQ(3, g_leave_calls);
    release(*t, q);
}

TEST_F(HeapTest, SecondInitOfALiveHeapChangesNothing) {
    auto t = make();
    uint8_t *p = alloc(*t, 100);
    uint8_t before[sizeof(basalt_heap_ctx)];
    // The byte copy covers the cookies too. If a second init drew new ones, the header of p would
    // no longer match and the free at the end would abort.
    std::memcpy(before, &t->ctx, sizeof before);
    EXPECT_EQ(1, m()->basalt_heap_init(&t->ctx, &t->desc, t->base, t->size));
    EXPECT_EQ(1u, t->desc.slot_count);
    EXPECT_EQ(0, std::memcmp(before, &t->ctx, sizeof before));
    EXPECT_EQ(1, release(*t, p));
}

TEST_F(HeapTest, DeinitGivesTheSlotBackAndWipesTheContext) {
    auto t = make(4096);
    // A second heap holds slot 1, so the first heap's slot is returned while another is still
    // taken: slot_count falls from 2 to 1 and slot 0 is written to stack[1].
    basalt_heap_ctx second{};
    std::vector<uint8_t> area2(4096);
    ASSERT_EQ(1, m()->basalt_heap_init(&second, &t->desc, area2.data(), 4096));
    EXPECT_EQ(1u, second.slot);
    EXPECT_EQ(2u, t->desc.slot_count);

    uint32_t old_id = t->ctx.heap_id;
    std::memset(t->ctx.scratch, 0x77, 128);
    // Saved now because deinit zeroes the context, this pointer included.
    uint8_t *scratch = t->ctx.scratch;
    EXPECT_EQ(1, m()->basalt_heap_deinit(&t->ctx, &t->desc));
    EXPECT_EQ(1u, t->desc.slot_count);
    EXPECT_EQ(0u, t->stack[1]);          // slot 0 is free again
    EXPECT_EQ(old_id, t->cookies[0]);    // the entry keeps its value
    EXPECT_EQ(std::vector<uint8_t>(128, 0), std::vector<uint8_t>(scratch, scratch + 128));
    const uint8_t zero[sizeof(basalt_heap_ctx)] = {};
    EXPECT_EQ(0, std::memcmp(zero, &t->ctx, sizeof zero));

    // The freed slot is reused with a fresh id.
    ASSERT_EQ(1, m()->basalt_heap_init(&t->ctx, &t->desc, t->base, t->size));
    EXPECT_EQ(0u, t->ctx.slot);
    EXPECT_NE(old_id, t->ctx.heap_id);
    EXPECT_EQ(t->cookies[0], t->ctx.heap_id);
    EXPECT_EQ(1, m()->basalt_heap_deinit(&second, &t->desc));
    EXPECT_EQ(1, m()->basalt_heap_deinit(&t->ctx, &t->desc));
    EXPECT_EQ(0u, t->desc.slot_count);
}

TEST_F(HeapTest, CookiesAreDrawnInOrderAndAZeroIdIsRedrawn) {
    // The script must be set before make, since init does the drawing. The first four bytes form
    // id 0 and are thrown away; the next four, read as little-endian, give 0x04030201, and the two
    // cookies take two bytes each.
    h.random_script = {0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    auto t = make(4096);
    EXPECT_EQ(0x04030201u, t->ctx.heap_id);
    EXPECT_EQ(0x04030201u, t->cookies[0]);
    EXPECT_EQ(0x0605, t->ctx.free_cookie);
    EXPECT_EQ(0x0807, t->ctx.used_cookie);
    // An empty script shows that init consumed all twelve bytes.
    EXPECT_TRUE(h.random_script.empty());
}

TEST_F(HeapTest, ReallocMovesCopiesAndFrees) {
    auto t = make();
    auto *re = m()->basalt_heap_realloc;
    uint8_t *p = static_cast<uint8_t *>(re(&t->ctx, &t->desc, nullptr, 20));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(20u, t->ctx.bytes_in_use);
    for (int i = 0; i < 20; ++i) p[i] = static_cast<uint8_t>(i + 1);

    // Growing never happens in place, even with room behind the block.
    uint8_t *q = static_cast<uint8_t *>(re(&t->ctx, &t->desc, p, 200));
    ASSERT_NE(nullptr, q);
    EXPECT_NE(p, q);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(i + 1, q[i]) << i;
    // The old 20 bytes are no longer counted, so the total is 200 and not 220.
    EXPECT_EQ(200u, t->ctx.bytes_in_use);
    // The mask drops the last-block mark and leaves just the free state. The old header can still
    // be read because no search has merged the block yet.
    EXPECT_EQ(0x01, header_of(p).blk_flags & 0x0f);  // the old block is free

    // Shrinking copies only what fits.
    uint8_t *r = static_cast<uint8_t *>(re(&t->ctx, &t->desc, q, 3));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, r[0]);
    EXPECT_EQ(3, r[2]);
    EXPECT_EQ(3u, t->ctx.bytes_in_use);

    // Too large: NULL and the old block stays as it was.
    EXPECT_EQ(nullptr, re(&t->ctx, &t->desc, r, t->ctx.arena_size));
    EXPECT_EQ(3u, t->ctx.bytes_in_use);
    EXPECT_EQ(2, r[1]);

    // A size of 0 frees the block and returns null. It was the only live block, so the arena
    // resets as well.
    EXPECT_EQ(nullptr, re(&t->ctx, &t->desc, r, 0));
    EXPECT_EQ(0u, t->ctx.bytes_in_use);
    EXPECT_EQ(1u, t->ctx.block_count);
}

TEST_F(HeapTest, EveryFlippedHeaderBitIsCaught) {
    auto t = make();
    uint8_t *first = alloc(*t, 50);
    uint8_t *p = alloc(*t, 50);  // away from the blocks a search validates
    uint8_t *keep = alloc(*t, 50);
    const uint32_t blocks = t->ctx.block_count;
    for (int bit = 0; bit < 64; ++bit) {
        // Bits 0 to 63 walk through all 8 header bytes, check word included: bit 13 is mask 0x20
        // in byte 1.
        uint8_t &byte = p[-8 + bit / 8];
        byte ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_TRUE(h.aborts([&] { release(*t, p); })) << "bit " << bit;
        // realloc refuses before it allocates anything.
        EXPECT_TRUE(h.aborts([&] { m()->basalt_heap_realloc(&t->ctx, &t->desc, p, 80); })) << "bit " << bit;
        // The refusal has to come before any bookkeeping: all three requests of 50 stay counted.
        EXPECT_EQ(150u, t->ctx.bytes_in_use) << "bit " << bit;
        EXPECT_EQ(blocks, t->ctx.block_count) << "bit " << bit;
        // Flipping the same bit again restores the header, so each round has exactly one wrong bit
        // and the frees after the loop succeed.
        byte ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    for (uint8_t *q : {first, p, keep}) EXPECT_EQ(1, release(*t, q));
    EXPECT_EQ(0u, t->ctx.bytes_in_use);
}

// Each case gets a fresh live heap; the call it makes must end the
// application through the abort kernel call.
TEST_F(HeapTest, MisuseEndsTheApplication) {
    using Fn = std::function<void(HeapTest &, TestHeap &)>;
    struct Case {
        const char *name;
        Fn run;
    };
    const Case cases[] = {
        {"double free",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 32);
             // Keeps a second block live. Without it the first free would empty the heap and reset
             // the arena, which is the next case.
             f.alloc(t, 32);
             f.release(t, p);
             f.release(t, p);
         }},
        {"double free after the arena reset",
         [](HeapTest &f, TestHeap &t) {
             f.alloc(t, 32);
             uint8_t *p = f.alloc(t, 32);
             // Frees the first block by its known address. The free of p then empties the heap, so
             // the second free of p meets a header inside the single free block.
             f.release(t, t.ctx.arena_start + 8);
             f.release(t, p);
             f.release(t, p);
         }},
        {"pointer from elsewhere",
         [](HeapTest &f, TestHeap &t) {
             // Aligned to 16 so that outside + 8 has the alignment of a real block pointer and
             // only its location is wrong.
             alignas(16) static uint8_t outside[64];
             f.alloc(t, 32);
             f.release(t, outside + 8);
         }},
        {"pointer inside a block",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 64);
             // p + 16 is aligned and inside the arena, so only the header check can refuse it.
             // Zeroing the payload makes the header it finds there a known one.
             std::memset(p, 0, 64);
             f.release(t, p + 16);
         }},
        {"misaligned pointer",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 64);
             f.release(t, p + 1);
         }},
        {"pointer at the arena end",
         [](HeapTest &f, TestHeap &t) {
             f.alloc(t, 64);
             // The header would start exactly at the arena end, the first address past the last
             // possible block.
             f.release(t, t.arena_end() + 8);
         }},
        {"in-use count would go negative",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 64);
             // One less than the 64 bytes that this free is going to subtract.
             t.ctx.bytes_in_use = 63;
             f.release(t, p);
         }},
        {"search meets a corrupted free block",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 64);
             // A request of 64 takes a block of 80, so the free rest has its header at p - 8 + 80;
             // offset 4 in it is the low byte of the size.
             p[-8 + 80 + 4] ^= 0x10;  // size of the free rest
             f.alloc(t, 64);
         }},
        {"search meets a header of size 0",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 64);
             // A walk steps from block to block by size, so a size of 0 would keep it on the same
             // spot; the search must stop here instead.
             std::memset(p - 8 + 80, 0, 8);
             f.alloc(t, 64);
         }},
        {"realloc of a corrupted block",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 64);
             // The low byte of the size, 0x50 for this block of 80, becomes 0xf0 while the check
             // word stays as it was.
             p[-4] = 0xf0;
             f.m()->basalt_heap_realloc(&t.ctx, &t.desc, p, 100);
         }},
        {"realloc of a freed block",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 64);
             // The second live block keeps the arena from resetting, so the header of p still
             // describes a freed block.
             f.alloc(t, 64);
             f.release(t, p);
             f.m()->basalt_heap_realloc(&t.ctx, &t.desc, p, 100);
         }},
        {"deinit with one byte in use",
         [](HeapTest &f, TestHeap &t) {
             f.alloc(t, 1);
             f.m()->basalt_heap_deinit(&t.ctx, &t.desc);
         }},
        {"deinit twice",
         [](HeapTest &f, TestHeap &t) {
             f.m()->basalt_heap_deinit(&t.ctx, &t.desc);
             f.m()->basalt_heap_deinit(&t.ctx, &t.desc);
         }},
        {"deinit of a context never set up",
         [](HeapTest &f, TestHeap &t) {
             static basalt_heap_ctx fresh;
             // A static keeps its contents from one run to the next, so it is cleared by hand.
             fresh = basalt_heap_ctx{};
             f.m()->basalt_heap_deinit(&fresh, &t.desc);
         }},
        {"malloc on a torn-down heap",
         [](HeapTest &f, TestHeap &t) {
             f.m()->basalt_heap_deinit(&t.ctx, &t.desc);
             f.alloc(t, 16);
         }},
        {"free on a torn-down heap",
         [](HeapTest &f, TestHeap &t) {
             uint8_t *p = f.alloc(t, 16);
             f.release(t, p);
             f.m()->basalt_heap_deinit(&t.ctx, &t.desc);
             f.release(t, p);
         }},
        {"realloc on a torn-down heap",
         [](HeapTest &f, TestHeap &t) {
             f.m()->basalt_heap_deinit(&t.ctx, &t.desc);
             f.m()->basalt_heap_realloc(&t.ctx, &t.desc, nullptr, 16);
         }},
        {"malloc on a context never set up, slot entry 0",
         [](HeapTest &f, TestHeap &t) {
             static basalt_heap_ctx fresh;
             fresh = basalt_heap_ctx{};
             // The zeroed context has id 0 and slot 0, so with this entry the two ids agree. The
             // call must be refused even though the comparison alone would pass.
             t.cookies[0] = 0;
             f.m()->basalt_heap_malloc(&fresh, &t.desc, 16);
         }},
        {"malloc after the slot's id changed",
         [](HeapTest &f, TestHeap &t) {
             t.cookies[t.ctx.slot] ^= 1;
             f.alloc(t, 16);
         }},
        {"sixth heap on one descriptor",
         [](HeapTest &f, TestHeap &t) {
             static basalt_heap_ctx more[5];
             static uint8_t areas[5][256];
             // The case's own heap holds slot 0 and the first four rounds take slots 1 to 4, so
             // the abort is due in the round with i = 4.
             for (int i = 0; i < 5; ++i) {
                 more[i] = basalt_heap_ctx{};
                 int r = f.m()->basalt_heap_init(&more[i], &t.desc, areas[i], sizeof areas[i]);
                 if (r != 1) return;  // would not abort: fails the case
             }
         }},
        {"free slot index out of range",
         [](HeapTest &f, TestHeap &t) {
             static basalt_heap_ctx other;
             static uint8_t area[256];
             other = basalt_heap_ctx{};
             // One slot is in use, so the next init reads its slot number from stack[1]; 5 is the
             // first number beyond the five-entry cookie table.
             t.stack[1] = 5;
             f.m()->basalt_heap_init(&other, &t.desc, area, sizeof area);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make();
        // Cleared after make, so the list compared below holds only the calls made by the misuse
        // itself.
        h.syscalls.clear();
        EXPECT_TRUE(h.aborts([&] { c.run(*this, *t); }));
        EXPECT_EQ(std::vector<int32_t>{VESK_SYS_ABORT}, h.syscalls);
    }
}

TEST_F(HeapTest, RefusedAreasEndTheApplication) {
    struct Case {
        size_t misalign;
        uint32_t size;
    };
    // 30 and below, and areas too small for slack + scratch + one block.
    const Case cases[] = {{0, 0}, {0, 1}, {0, 30}, {0, 31}, {0, 100}, {0, 143}, {1, 158}, {15, 144}};
    for (const Case &c : cases) {
        SCOPED_TRACE("misalign " + std::to_string(c.misalign) + " size " + std::to_string(c.size));
        TestHeap t(256, c.misalign);
        EXPECT_TRUE(h.aborts([&] { m()->basalt_heap_init(&t.ctx, &t.desc, t.base, c.size); }));
        // A refused area must not use up a slot.
        EXPECT_EQ(0u, t.desc.slot_count);
    }
    TestHeap t(256, 0);
    // The size would be large enough, so the null area pointer is the only reason to refuse.
    EXPECT_TRUE(h.aborts([&] { m()->basalt_heap_init(&t.ctx, &t.desc, nullptr, 4096); }));
}

TEST_F(HeapTest, NullArgumentsEndTheApplication) {
    enum Broken { kCtx, kDesc, kCookies, kStack };
    const char *fns[] = {"init", "deinit", "malloc", "free", "realloc"};
    for (int fn = 0; fn < 5; ++fn) {
        for (Broken b : {kCtx, kDesc, kCookies, kStack}) {
            SCOPED_TRACE(std::string(fns[fn]) + " broken " + std::to_string(b));
            auto t = make(4096);
            uint8_t *p = alloc(*t, 16);
            // A copy, so that clearing a table pointer below breaks only this call's descriptor.
            // The copy still points at the heap's real tables, which leaves one broken argument
            // per round.
            basalt_heap_desc desc = t->desc;
            basalt_heap_ctx *ctx = b == kCtx ? nullptr : &t->ctx;
            basalt_heap_desc *d = b == kDesc ? nullptr : &desc;
            if (b == kCookies) desc.cookie_table = nullptr;
            if (b == kStack) desc.slot_stack = nullptr;
            EXPECT_TRUE(h.aborts([&] {
                switch (fn) {
                case 0: m()->basalt_heap_init(ctx, d, t->base, t->size); break;
                case 1: m()->basalt_heap_deinit(ctx, d); break;
                case 2: m()->basalt_heap_malloc(ctx, d, 16); break;
                case 3: m()->basalt_heap_free(ctx, d, p); break;
                default: m()->basalt_heap_realloc(ctx, d, p, 32); break;
                }
            }));
        }
    }
}

TEST_F(HeapTest, RandomServiceFailuresDuringInitEndTheApplication) {
    struct Case {
        const char *name;
        std::function<void(BasaltHarness &)> arrange;
    };
    // A 4-byte heap id is the first thing init draws, so a delivery short by 4 leaves nothing of
    // it. The 64 zero bytes last for sixteen ids, so redrawing must have a limit.
    const Case cases[] = {
        {"one byte short", [](BasaltHarness &x) { x.random_short_by = 1; }},
        {"nothing delivered", [](BasaltHarness &x) { x.random_short_by = 4; }},
        {"service error", [](BasaltHarness &x) { x.random_result = 1; }},
        {"service missing", [](BasaltHarness &x) { x.services_open[VESK_CLASS_IRANDOM] = false; }},
        {"only zero ids", [](BasaltHarness &x) { x.random_script.assign(64, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The harness is shared by all cases, so the settings of the one before have to be undone
        // first.
        h.random_short_by = 0;
        h.random_result = 0;
        h.random_script.clear();
        h.services_open[VESK_CLASS_IRANDOM] = true;
        c.arrange(h);
        // Built directly and not with make, which expects init to succeed.
        TestHeap t(4096, 0);
        EXPECT_TRUE(h.aborts([&] { m()->basalt_heap_init(&t.ctx, &t.desc, t.base, t.size); }));
    }
}

// Random alloc/free/realloc against a model of the live blocks: no overlap,
// contents kept, the counters agree, and NULL only when no run of free
// blocks (between live blocks, in address order) could hold the request.
TEST_F(HeapTest, RandomRunMatchesTheModel) {
    auto t = make(128 + 24 * 1024);
    struct Live {
        uint32_t n;
        uint8_t fill;
    };
    // The map is sorted by address, which lets the checks below find gaps and neighbours by
    // walking it in order.
    std::map<uint8_t *, Live> live;  // by block header address
    // A fixed seed, used without library distributions, gives the same sequence of steps on each
    // run.
    std::mt19937 rng(20240611);
    uint64_t sum = 0, peak = 0, largest = 0;
    int nulls = 0, resets = 0;

    // 70 in 100 requests are at most 128 bytes, 25 at most 1024 and 5 at most 6000, so small
    // blocks break up the space that the rare large ones need.
    auto draw_size = [&]() -> uint32_t {
        uint32_t r = rng() % 100;
        if (r < 70) return 1 + rng() % 128;
        if (r < 95) return 1 + rng() % 1024;
        return 1 + rng() % 6000;
    };
    // The longest stretch between live blocks, counting the one before the first and the one after
    // the last. Free blocks inside a stretch can be merged, so their number doesn't matter.
    auto largest_gap = [&]() {
        uint64_t best = 0;
        uint8_t *pos = t->ctx.arena_start;
        for (auto &[b, l] : live) {
            best = std::max<uint64_t>(best, b - pos);
            // A live block covers exactly need_for bytes: sizes are multiples of 16, and a
            // remainder of 16 is enough to be split off.
            pos = b + need_for(l.n);
        }
        return std::max<uint64_t>(best, t->arena_end() - pos);
    };
    // Must run before add puts the block into the map, or the block would be found as its own
    // neighbour. A fatal assertion leaves only this lambda, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    auto check_new = [&](uint8_t *p, uint32_t n) {
        ASSERT_EQ(8u, reinterpret_cast<uintptr_t>(p) % 16);
        uint8_t *b = p - 8;
        ASSERT_GE(b, t->ctx.arena_start);
        ASSERT_LE(b + need_for(n), t->arena_end());
        // The first live block at or above b. Live blocks don't overlap one another, so checking
        // this one and the one before it is enough.
        auto next = live.lower_bound(b);
        if (next != live.end()) {
            ASSERT_LE(b + need_for(n), next->first);
        }
        if (next != live.begin()) {
            auto prev = std::prev(next);
            ASSERT_LE(prev->first + need_for(prev->second.n), b);
        }
    };
    auto check_content = [&](uint8_t *b, const Live &l) {
        for (uint32_t i = 0; i < l.n; ++i)
            if (b[8 + i] != static_cast<uint8_t>(l.fill + i)) FAIL() << "content lost at " << i;
    };
    auto add = [&](uint8_t *p, uint32_t n) {
        Live l{n, static_cast<uint8_t>(rng())};
        // Each byte depends on its position as well as on the block's random fill, so shifted
        // contents are noticed too; values wrap at 256.
        for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(l.fill + i);
        live[p - 8] = l;
        sum += n;
        peak = std::max(peak, sum);
        largest = std::max<uint64_t>(largest, n);
    };
    // Needs at least one live block, as the modulo would otherwise divide by zero; the loop
    // allocates whenever the map is empty.
    auto pick = [&]() {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        return it;
    };

    for (int step = 0; step < 20000; ++step) {
        // Alternate growing and draining phases so that both exhaustion
        // and the arena reset happen.
        const bool growing = (step / 1500) % 2 == 0;
        const uint32_t op = rng() % 10;
        // Growing: 60% allocate, 20% free, 20% realloc. Draining: 20%, 70% and 10%.
        const bool do_alloc = live.empty() || op < (growing ? 6u : 2u);
        const bool do_free = !do_alloc && op < (growing ? 8u : 9u);
        if (do_alloc) {
            uint32_t n = draw_size();
            uint64_t gap = largest_gap();
            uint8_t *p = alloc(*t, n);
            if (p == nullptr) {
                // Null is right only if the longest stretch is too short. With 4096 bytes free in
                // a row, 4088 needs 4096 and must succeed, while 4089 needs 4112 and may fail.
                ASSERT_LT(gap, need_for(n)) << "step " << step;
                ++nulls;
            } else {
                ASSERT_NO_FATAL_FAILURE(check_new(p, n));
                add(p, n);
            }
        } else if (do_free) {
            auto it = pick();
            ASSERT_NO_FATAL_FAILURE(check_content(it->first, it->second));
            sum -= it->second.n;
            ASSERT_EQ(1, release(*t, it->first + 8));
            live.erase(it);
            if (live.empty()) {
                ++resets;
                ASSERT_EQ(1u, t->ctx.block_count);
                ASSERT_EQ(t->ctx.arena_start, t->ctx.cursor);
            }
        } else {
            auto it = pick();
            uint8_t *old = it->first + 8;
            // A copy, because the map entry is erased before the old size is subtracted.
            Live l = it->second;
            uint32_t n = draw_size();
            // The old block still counts as live here, so its space isn't part of the gap: realloc
            // takes the new block before it frees the old one.
            uint64_t gap = largest_gap();
            auto *q = static_cast<uint8_t *>(m()->basalt_heap_realloc(&t->ctx, &t->desc, old, n));
            if (q == nullptr) {
                ASSERT_LT(gap, need_for(n)) << "step " << step;
                ASSERT_NO_FATAL_FAILURE(check_content(it->first, l));
                ++nulls;
            } else {
                ASSERT_NE(old, q);
                for (uint32_t i = 0; i < std::min(n, l.n); ++i)
                    ASSERT_EQ(static_cast<uint8_t>(l.fill + i), q[i]) << "step " << step;
                // The new block is taken while the old one is still counted.
                ASSERT_NO_FATAL_FAILURE(check_new(q, n));
                // Added before the old size is subtracted, so the peak sees both blocks: with 100
                // bytes live, going from 40 to 60 peaks at 160 and ends at 120.
                add(q, n);
                live.erase(old - 8);
                sum -= l.n;
            }
        }
        ASSERT_EQ(sum, t->ctx.bytes_in_use) << "step " << step;
        ASSERT_EQ(peak, t->ctx.peak_in_use) << "step " << step;
        ASSERT_EQ(largest, t->ctx.largest_request) << "step " << step;
    }
    // The run must have exercised exhaustion and the reset.
    EXPECT_GT(nulls, 50);
    EXPECT_GT(resets, 0);
    // The remaining blocks are checked and freed without touching the map, so the iteration stays
    // valid. Emptying the heap is also what lets the deinit below succeed.
    for (auto &[b, l] : live) {
        check_content(b, l);
        release(*t, b + 8);
    }
    EXPECT_EQ(0u, t->ctx.bytes_in_use);
    EXPECT_EQ(1u, t->ctx.block_count);
    EXPECT_EQ(1, m()->basalt_heap_deinit(&t->ctx, &t->desc));
}

}  // namespace
}  // namespace vesk::test
