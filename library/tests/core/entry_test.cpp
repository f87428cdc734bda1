// basalt_entry and the interface tables: every result of the entry, the
// heap set-up it leaves behind, the raw word layout of the nine records, the
// random draws of the first invocation and the teardown.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {
namespace {

using Word = uintptr_t;

// The id in the context must match the descriptor's cookie for its slot. The slot bound is tested
// before it is used as an index, and a zero id counts as no heap, so a cleared context is not
// taken for live even where the table entry is zero too.
bool heap_live(BasaltHarness &h) {
    const basalt_heap_ctx &c = h.heap_ctx();
    return c.heap_id != 0 && c.slot < 5 && c.heap_id == h.heap_desc().cookie_table[c.slot];
}

// Comparing raw bytes covers padding as well, so this holds after the whole struct has been
// cleared, not just its fields.
bool ctx_is_zero(const basalt_heap_ctx &c) {
    const uint8_t zero[sizeof c] = {};
    return std::memcmp(zero, &c, sizeof c) == 0;
}

// The block holds pointers into the harness, so h must outlive it. Base and size come from the
// caller so that tests can pass small or invalid areas.
basalt_init_args args_for(BasaltHarness &h, void *base, uint32_t size) {
    basalt_init_args a{};
    a.heap_ctx = &h.heap_ctx();
    a.heap_desc = &h.heap_desc();
    a.heap_base = base;
    a.heap_size = size;
    a.thread_context = &h.tc();
    return a;
}

// Heap bytes of the root and the eight records, with their headers.
uint32_t table_blocks() {
    const size_t sizes[] = {sizeof(basalt_root),         sizeof(basalt_mem_ops),    sizeof(basalt_bigint_ops),
                            sizeof(basalt_rsa_ops),      sizeof(basalt_platform_ops), sizeof(basalt_ecc_ops),
                            sizeof(basalt_cipher_ops),   sizeof(basalt_hash_ops),   sizeof(basalt_des_ops)};
    uint32_t total = 0;
    // Adds an 8-byte header and rounds up to a multiple of 16: 36 bytes give 59 & ~15 = 48, the
    // rounded form of 36 + 8.
    for (size_t s : sizes) total += (static_cast<uint32_t>(s) + 23) & ~15u;
    return total;
}

TEST(Entry, NullArgumentBlockReturnsOneAndTouchesNothing) {
    BasaltHarness h;
    basalt_root *slot = nullptr;
    // The result is 1, distinct from the -1 of a bad slot, and the zero context and slot count
    // show that heap set-up was not reached.
    EXPECT_EQ(1, h.entry_with(&slot, nullptr));
    EXPECT_EQ(nullptr, slot);
    EXPECT_TRUE(ctx_is_zero(h.heap_ctx()));
    EXPECT_EQ(0u, h.heap_desc().slot_count);
    EXPECT_EQ(0, h.services_opened);  // no random bytes drawn
}

TEST(Entry, MissingOrSetSlotReturnsMinusOneWithTheHeapSetUp) {
    struct Case {
        const char *name;
        bool null_slot;
        Word preset;
    };
    // 0x1230 is just a non-null marker; the test compares it afterwards as an integer and does not
    // dereference it.
    const Case cases[] = {{"NULL slot", true, 0}, {"slot already set", false, 0x1230}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BasaltHarness h;
        basalt_root *slot = reinterpret_cast<basalt_root *>(c.preset);
        // The slot is refused after the heap has been created, so -1 here leaves a live heap with
        // no bytes in use, unlike the -1 for a heap that is too small.
        EXPECT_EQ(-1, h.entry(c.null_slot ? nullptr : &slot));
        EXPECT_EQ(c.preset, reinterpret_cast<Word>(slot));
        EXPECT_TRUE(heap_live(h));
        EXPECT_EQ(1u, h.heap_desc().slot_count);
        EXPECT_EQ(0u, h.heap_ctx().bytes_in_use);
        // A second entry on the same live heap does not set it up again.
        uint32_t id = h.heap_ctx().heap_id;
        // An unchanged id shows the heap was reused, since a new set-up would draw another one;
        // the slot count staying at 1 shows no second slot was taken.
        basalt_root *fresh = nullptr;
        EXPECT_EQ(0, h.entry(&fresh));
        EXPECT_EQ(id, h.heap_ctx().heap_id);
        EXPECT_EQ(1u, h.heap_desc().slot_count);
    }
}

TEST(Entry, HeapTooSmallForTheTablesGivesItBack) {
    const uint32_t tables = table_blocks();
    // Arena sizes: the root fails, a record in the middle fails, the last
    // record fails; then exactly enough.
    const uint32_t arenas[] = {16, 256, tables - 16, tables};
    for (uint32_t arena : arenas) {
        SCOPED_TRACE("arena " + std::to_string(arena));
        BasaltHarness h;
        // The 16 spare bytes pay for the alignment below: rounding the base up moves it by at most
        // 15, so 128 + arena bytes still fit behind it.
        std::vector<uint8_t> raw(128 + arena + 16);
        auto *base = reinterpret_cast<uint8_t *>((reinterpret_cast<Word>(raw.data()) + 15) & ~Word{15});
        basalt_init_args a = args_for(h, base, 128 + arena);
        basalt_root *slot = nullptr;
        int32_t r = h.entry_with(&slot, &a);
        // Whichever allocation fails, the outcome is the same: the blocks already taken and the
        // heap itself are gone, the context is all zero and the descriptor slot is released.
        if (arena < tables) {
            EXPECT_EQ(-1, r);
            EXPECT_EQ(nullptr, slot);
            EXPECT_EQ(0u, h.heap_desc().slot_count);
            EXPECT_EQ(0u, h.heap_desc().slot_stack[0]);
            EXPECT_TRUE(ctx_is_zero(h.heap_ctx()));
        } else {
            EXPECT_EQ(0, r);
            EXPECT_NE(nullptr, slot);
            EXPECT_EQ(1u, h.heap_desc().slot_count);
        }
    }
}

TEST(Entry, RefusedHeapAreasEndTheApplication) {
    struct Case {
        // Each case spoils one field of an otherwise valid argument block, so the abort can be put
        // down to that field.
        const char *name;
        int broken;  // 0 ctx, 1 desc, 2 base, 3 size 30, 4 size 100, 5 full descriptor
    };
    const Case cases[] = {{"NULL context", 0},   {"NULL descriptor", 1}, {"NULL memory", 2},
                          {"30 bytes", 3},        {"100 bytes", 4},       {"five heaps already", 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BasaltHarness h;
        basalt_init_args a = args_for(h, h.heap_area(), BasaltHarness::kHeapSize);
        if (c.broken == 0) a.heap_ctx = nullptr;
        if (c.broken == 1) a.heap_desc = nullptr;
        if (c.broken == 2) a.heap_base = nullptr;
        if (c.broken == 3) a.heap_size = 30;
        if (c.broken == 4) a.heap_size = 100;
        if (c.broken == 5) h.heap_desc().slot_count = 5;
        basalt_root *slot = nullptr;
        h.load();
        EXPECT_TRUE(h.aborts([&] { h.entry_with(&slot, &a); }));
        EXPECT_EQ(nullptr, slot);
        // The abort must be the last system call recorded; returning an error code would not
        // satisfy this test.
        EXPECT_EQ(VESK_SYS_ABORT, h.syscalls.back());
    }
}

TEST(Entry, FirstInvocationDrawsIdThenFreeThenUsedCookie) {
    BasaltHarness h;
    // Eight bytes, read low byte first: four for the heap id (0x44332211), two for the free cookie
    // (0x6655), two for the used cookie (0x8877).
    h.random_script = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const uint8_t counter = h.random_counter;
    basalt_root *slot = nullptr;
    ASSERT_EQ(0, h.entry(&slot));
    const basalt_heap_ctx &c = h.heap_ctx();
    EXPECT_EQ(0x44332211u, c.heap_id);
    EXPECT_EQ(0x44332211u, h.heap_desc().cookie_table[0]);
    EXPECT_EQ(0x6655, c.free_cookie);
    EXPECT_EQ(0x8877, c.used_cookie);
    EXPECT_EQ(0u, c.slot);
    EXPECT_TRUE(h.random_script.empty());
    EXPECT_EQ(counter, h.random_counter);  // nothing drawn beyond the eight bytes
    // The root is the heap's first block, checked with the used cookie.
    ASSERT_EQ(c.arena_start + 8, reinterpret_cast<uint8_t *>(slot));
    const uint8_t *b = c.arena_start;
    auto half = [&](int off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); };
    // The first header halfword is a checksum: the XOR of the other three and the used cookie.
    // Changing the header layout or the cookie order breaks this equality.
    EXPECT_EQ(half(0), half(2) ^ half(4) ^ half(6) ^ 0x8877);
}

// The fixture hands over h already bound, so these tests use its root and heap without calling the
// entry first.
class BoundEntry : public BoundBasalt {};

TEST_F(BoundEntry, TablesHoldVersionsSlotsAndEmptyPositions) {
    const Word *root = reinterpret_cast<const Word *>(h.root());
    EXPECT_EQ(BASALT_API_VERSION, root[1]);
    // root_word is the index of the record's pointer in the root, where word 1 is taken by the
    // version; words is the record's full length, its own version word included.
    struct Record {
        char letter;
        int root_word;
        int words;
    };
    const Record records[] = {{'A', 0, 9},  {'B', 2, 3},  {'C', 3, 11}, {'D', 4, 35},
                              {'E', 5, 24}, {'F', 6, 10}, {'G', 7, 12}, {'H', 8, 5}};
    // Names are the record letter and the word index, so D12 is word 12 of record D. Adding or
    // removing a table entry means updating this list, the lengths above and both totals below.
    const std::vector<std::string> empty = {"A0", "A1", "D12", "D16", "D22", "E9", "E10", "F6"};
    int filled = 0, positions = 0;
    uint32_t bytes = sizeof(basalt_root);
    for (const Record &r : records) {
        const Word *rec = reinterpret_cast<const Word *>(root[r.root_word]);
        ASSERT_NE(nullptr, rec) << r.letter;
        // Every record lies in the caller's heap.
        EXPECT_GE(reinterpret_cast<const uint8_t *>(rec), h.heap_ctx().arena_start);
        EXPECT_LT(reinterpret_cast<const uint8_t *>(rec), h.heap_ctx().arena_start + h.heap_ctx().arena_size);
        bytes += static_cast<uint32_t>(r.words * sizeof(Word));
        int first = 0;
        // Record A has no version word, so its word 0 is checked as an ordinary position.
        if (r.letter != 'A') {
            EXPECT_EQ(BASALT_API_VERSION, rec[0]) << r.letter;
            first = 1;
        }
        for (int w = first; w < r.words; ++w) {
            std::string name = std::string(1, r.letter) + std::to_string(w);
            bool should_be_empty = std::find(empty.begin(), empty.end(), name) != empty.end();
            ++positions;
            if (should_be_empty) {
                EXPECT_EQ(0u, rec[w]) << name;
            } else {
                EXPECT_NE(0u, rec[w]) << name;
                ++filled;
            }
        }
    }
    // 9 positions from A plus 93 from the other seven without their version words make 102; the 8
    // empty ones leave 94.
    EXPECT_EQ(102, positions);
    EXPECT_EQ(94, filled);
    // bytes_in_use counts the requested sizes, without the headers and rounding that
    // table_blocks() adds.
    EXPECT_EQ(bytes, h.heap_ctx().bytes_in_use);
}

TEST_F(BoundEntry, DeinitWithNullRootKeepsTheHeap) {
    uint32_t in_use = h.heap_ctx().bytes_in_use;
    // With no root to release, the call leaves the heap usable, which the allocation below
    // confirms.
    h.mem()->basalt_deinit(nullptr, &h.heap_ctx(), &h.heap_desc());
    EXPECT_TRUE(heap_live(h));
    EXPECT_EQ(in_use, h.heap_ctx().bytes_in_use);
    EXPECT_EQ(1u, h.heap_desc().slot_count);
    void *p = h.heap_alloc(10);
    EXPECT_NE(nullptr, p);
    h.heap_free(p);
}

TEST_F(BoundEntry, DeinitAfterALeakEndsTheApplication) {
    // The pointer is dropped on purpose: one outstanding byte is enough to make the teardown
    // abort.
    ASSERT_NE(nullptr, h.heap_alloc(1));
    EXPECT_TRUE(h.aborts([&] { h.deinit(); }));
}

TEST_F(BoundEntry, DeinitAfterEverythingFreedGivesTheHeapBack) {
    void *p = h.heap_alloc(300);
    void *q = h.heap_alloc(5);
    h.heap_free(p);
    h.heap_free(q);
    // Saved before the teardown, which clears the context that holds it.
    const uint32_t old_id = h.heap_ctx().heap_id;
    h.deinit();
    EXPECT_EQ(0u, h.heap_ctx().bytes_in_use);
    EXPECT_TRUE(ctx_is_zero(h.heap_ctx()));
    EXPECT_EQ(0u, h.heap_desc().slot_count);
    EXPECT_EQ(0u, h.heap_desc().slot_stack[0]);
    // The cookie table keeps the old id after the slot is released, so a stale table entry does
    // not mean a live heap; the context has to be checked too.
    EXPECT_EQ(old_id, h.heap_desc().cookie_table[0]);
    // The caller may bind again over the same storage.
    basalt_root *again = nullptr;
    EXPECT_EQ(0, h.entry(&again));
    EXPECT_TRUE(heap_live(h));
    EXPECT_NE(old_id, h.heap_ctx().heap_id);
}

}  // namespace
}  // namespace vesk::test
