// The image's allocators over a fake library heap: a pool of four 64-byte
// blocks whose allocate never clears, so stale bytes show.
#include <gtest/gtest.h>

#include <cstring>

#include "vesk/runtime_state.h"
#include "stub_calls.h"

namespace {

// A fake allocation record is placed in vesk_saved_mem_ops, and the vt_ wrappers drive the image's
// allocators through it. Each allocating or freeing fake counts its call and stores its arguments
// in the global heap, which the tests read back together with the block contents. SetUp clears the
// counters, paints the pool and binds the record before each test; TearDown unbinds it, because
// the record lives in the fixture and dies with it.
constexpr size_t kBlock = 64;

struct FakeHeap {
    unsigned char pool[4][kBlock];
    bool used[4];
    unsigned char zero_size_block[16];  // what realloc hands out for 0 bytes
    int realloc_calls, malloc_calls, free_calls;
    basalt_heap_ctx *last_ctx;
    basalt_heap_desc *last_desc;
    void *last_ptr;
    uint32_t last_size;
};
FakeHeap heap;

// Keeps the latest call only. Malloc passes a null p and free passes n as 0, so neither field is
// left over from an earlier call.
void note(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p, uint32_t n) {
    heap.last_ctx = ctx;
    heap.last_desc = desc;
    heap.last_ptr = p;
    heap.last_size = n;
}

// Searches from block 0 upwards, so a freed block comes back at an address the tests can predict.
// Zero bytes, more than 64 bytes or a fifth live block give null.
void *take(uint32_t n) {
    if (n == 0 || n > kBlock) return nullptr;
    for (int i = 0; i < 4; i++)
        if (!heap.used[i]) {
            heap.used[i] = true;
            return heap.pool[i];
        }
    return nullptr;
}

void *fake_malloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, uint32_t n) {
    heap.malloc_calls++;
    note(ctx, desc, nullptr, n);
    return take(n);
}

// A request for 0 bytes gets a non-null marker outside the pool, so a test can tell that realloc's
// own result was handed on. Resizing an existing block is refused with null.
void *fake_realloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p, uint32_t n) {
    heap.realloc_calls++;
    note(ctx, desc, p, n);
    if (n == 0) return heap.zero_size_block;
    return p ? nullptr : take(n);
}

// Reports the whole 64-byte block, not the size asked for. Clearing by this value after a 24-byte
// request would wipe 40 bytes too many, and the first test would notice.
uint32_t fake_usable_size(void *p) { return p ? kBlock : 0; }

int fake_free(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p) {
    heap.free_calls++;
    note(ctx, desc, p, 0);
    // A pointer outside the pool, such as the zero-size marker, matches no block and changes no
    // flag. The block's bytes are left as they were.
    for (int i = 0; i < 4; i++)
        if (p == heap.pool[i]) heap.used[i] = false;
    return 1;
}

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        heap = FakeHeap();
        memset(heap.pool, 0xAA, sizeof heap.pool);
        memset(heap.zero_size_block, 0xEE, sizeof heap.zero_size_block);
        ops = basalt_mem_ops();
        ops.basalt_heap_malloc = fake_malloc;
        ops.basalt_heap_realloc = fake_realloc;
        ops.basalt_heap_usable_size = fake_usable_size;
        ops.basalt_heap_free = fake_free;
        vesk_saved_mem_ops = &ops;
    }
    void TearDown() override { vesk_saved_mem_ops = nullptr; }

    static bool all(const void *p, size_t n, unsigned char v) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; i++)
            if (b[i] != v) return false;
        return true;
    }

    basalt_mem_ops ops;
};

TEST_F(HeapTest, MallocGoesThroughReallocWithTheImageHeap) {
    void *p = vt_malloc(24);
    ASSERT_EQ(p, heap.pool[0]);
    EXPECT_EQ(heap.realloc_calls, 1);
    EXPECT_EQ(heap.malloc_calls, 0);
    EXPECT_EQ(heap.last_ctx, &vesk_heap_ctx);
    EXPECT_EQ(heap.last_desc, &vesk_heap_desc);
    EXPECT_EQ(heap.last_ptr, nullptr);
    EXPECT_EQ(heap.last_size, 24u);
    // Exactly the requested bytes are cleared.
    EXPECT_TRUE(all(p, 24, 0));
    EXPECT_TRUE(all(heap.pool[0] + 24, kBlock - 24, 0xAA));

    vt_free(p);
    EXPECT_EQ(heap.free_calls, 1);
    EXPECT_EQ(heap.last_ctx, &vesk_heap_ctx);
    EXPECT_EQ(heap.last_desc, &vesk_heap_desc);
    EXPECT_EQ(heap.last_ptr, p);
}

// One block goes round three times. It is filled with 0x5C and freed, must come back zeroed from
// vt_malloc, is filled again, and must still hold 0x5C when vt_heap_alloc returns it.
TEST_F(HeapTest, MallocClearsAReusedBlockWhileHeapAllocKeepsStaleBytes) {
    unsigned char *a = static_cast<unsigned char *>(vt_heap_alloc(32));
    ASSERT_EQ(a, heap.pool[0]);
    EXPECT_EQ(heap.malloc_calls, 1);
    EXPECT_EQ(heap.last_ctx, &vesk_heap_ctx);
    EXPECT_EQ(heap.last_desc, &vesk_heap_desc);
    EXPECT_EQ(heap.last_size, 32u);
    memset(a, 0x5C, 32);
    vt_heap_free(a);
    EXPECT_EQ(heap.last_ptr, a);

    unsigned char *b = static_cast<unsigned char *>(vt_malloc(32));
    ASSERT_EQ(b, a);
    EXPECT_TRUE(all(b, 32, 0));
    memset(b, 0x5C, 32);
    vt_free(b);

    unsigned char *c = static_cast<unsigned char *>(vt_heap_alloc(32));
    ASSERT_EQ(c, a);
    EXPECT_TRUE(all(c, 32, 0x5C));
    vt_heap_free(c);
}

TEST_F(HeapTest, MallocZeroReturnsWhatReallocGivesAndClearsNothing) {
    void *p = vt_malloc(0);
    EXPECT_EQ(p, heap.zero_size_block);
    EXPECT_EQ(heap.last_size, 0u);
    EXPECT_TRUE(all(heap.zero_size_block, sizeof heap.zero_size_block, 0xEE));
}

TEST_F(HeapTest, ExhaustedHeapGivesNull) {
    // Four full blocks use up the pool, so even one byte must now fail on both paths. The null
    // must also come back without an attempt to clear it.
    for (int i = 0; i < 4; i++) ASSERT_NE(vt_malloc(kBlock), nullptr);
    EXPECT_EQ(vt_malloc(1), nullptr);
    EXPECT_EQ(vt_heap_alloc(1), nullptr);
}

TEST_F(HeapTest, UnboundHeapAllocatesNothingAndFreesNothing) {
    struct Case {
        const char *name;
        basalt_mem_ops *ops;
    };
    static basalt_mem_ops empty_record;  // bound, but without heap slots
    for (const Case &c : {Case{"no mem ops", nullptr}, Case{"empty mem ops", &empty_record}}) {
        SCOPED_TRACE(c.name);
        vesk_saved_mem_ops = c.ops;
        EXPECT_EQ(vt_malloc(16), nullptr);
        EXPECT_EQ(vt_heap_alloc(16), nullptr);
        // A real pool address is passed, so a free that did reach the fake would be counted.
        vt_free(heap.pool[0]);
        vt_heap_free(heap.pool[0]);
    }
    // The counters only go up from 0, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(heap.realloc_calls + heap.malloc_calls + heap.free_calls, 0);
}

}  // namespace
