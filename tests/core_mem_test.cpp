// The guarded allocator, its registry, pools and buffer growth: sizes, guards, sharing,
// growth by chunks, recycling, memory exhaustion and the severe errors of misuse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core_test_helpers.h"
#include "platform/platform.h"
#include "xbase4.h"

namespace {

// Fixture that gives each test a freshly initialised engine, no armed fault and a baseline count
// of registered blocks. Tests compare mem4registry_count() with the baseline to see whether the
// blocks they took were given back, so a new test must also drop its pools and free its raw
// blocks. TearDown clears the fault again, because one that was armed but not reached would
// otherwise hit the next test.
class MemTest : public testing::Test {
protected:
    CODE4 code;
    int16_t baseline = 0;
    void SetUp() override {
        d4init(&code);
        p4fault_clear();
        // Making and dropping one pool forces the first block of pool records into being before
        // the baseline is read. Without this, the first mem4create() of a test would raise the
        // count by a block that no mem4drop() returns.
        mem4drop(mem4create(nullptr, 1, 1, 1, 1));  // pool records stay allocated once made
        baseline = mem4registry_count();
    }
    void TearDown() override { p4fault_clear(); }
};

bool all_zero(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST_F(MemTest, RawBlocksAreZeroedFramedAlignedAndRegistered) {
    // 65513 is the largest payload: with 22 bytes of framing it makes 65535, the highest value the
    // 16-bit length word can hold.
    for (uint32_t size : {1u, 7u, 100u, 65513u}) {
        char *p = static_cast<char *>(mem4raw_alloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_TRUE(all_zero(p, size));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        uint16_t total;
        // The length word fills the two bytes just before the payload and counts the whole block.
        // For 100 bytes it is 122: 10 guard bytes, 2 for the word, 100 of payload and 10 guard
        // bytes.
        std::memcpy(&total, p - 2, 2);
        EXPECT_EQ(total, size + 22);
        // The leading guard lies at p - 12 to p - 3, before the length word, and the trailing one
        // starts right at p + size.
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(static_cast<unsigned char>(p[-12 + i]), 0x55);
            EXPECT_EQ(static_cast<unsigned char>(p[size + i]), 0x55);
        }
        EXPECT_EQ(mem4registry_count(), baseline + 1);
        // Filling the payload to its last byte must leave both guards whole, or the free below
        // would end the program.
        std::memset(p, 0x77, size);
        mem4raw_free(p);
        EXPECT_EQ(mem4registry_count(), baseline);
    }
    // 65514 + 22 is 65536, one more than the length word holds. For 0xFFFFFFFF a 32-bit sum would
    // wrap to 21 and look small, so the limit has to hold for the size itself. Both give null and
    // register nothing.
    EXPECT_EQ(mem4raw_alloc(65514), nullptr);
    EXPECT_EQ(mem4raw_alloc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(mem4registry_count(), baseline);
    // Null is accepted here and is not an error.
    mem4raw_free(nullptr);
}

TEST_F(MemTest, HeapFailureGivesNullSilently) {
    // The count starts when the fault is armed, so 1 means the very next allocation.
    // u4alloc_retry() hands the failure to its caller as null and leaves error_code at 0, unlike
    // mem4alloc_report() in the next test.
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    std::string out = core_test::capture_stdout([&] { EXPECT_EQ(u4alloc_retry(&code, 10), nullptr); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(code.error_code, 0);
    EXPECT_EQ(mem4registry_count(), baseline);
}

TEST_F(MemTest, AllocReportShowsOutOfMemory) {
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    std::string out = core_test::capture_stdout([&] { EXPECT_EQ(mem4alloc_report(&code, 10), nullptr); });
    // The code is right-aligned in six places, which gives the two blanks before -920.
    EXPECT_EQ(out, "\r\n\r\nError Number  -920\r\nOut of Memory\r\nPress a key ...");
    EXPECT_EQ(code.error_code, -920);
    // The fault fires once, so this call gets its memory. The error_code of -920 still pending
    // does not stop it.
    void *p = mem4alloc_report(&code, 10);
    ASSERT_NE(p, nullptr);
    mem4raw_free(p);
}

TEST_F(MemTest, GuardDamageAndDoubleFreeAreSevere) {
    const char *corrupt = "mem4check_pointer() - corrupt memory pointer encountered";
    // Each severe case runs in the child process of a death test, so its damaged blocks and leaks
    // do not reach the registry of this process.
    EXPECT_SEVERE(
        {
            char *p = static_cast<char *>(mem4raw_alloc(16));
            p[16] = 'x';  // one byte past the payload: inside the trailing guard
            mem4raw_free(p);
        },
        -950, MSG_RESULT, corrupt);
    // Both guards stay intact here. Only the length word is wrong, 0 instead of 16 + 22 = 38, and
    // that alone must be noticed.
    EXPECT_SEVERE(
        {
            char *p = static_cast<char *>(mem4raw_alloc(16));
            p[-1] = 0;  // the length word
            p[-2] = 0;
            mem4raw_free(p);
        },
        -950, MSG_RESULT, corrupt);
    // Units of a pool carry the same framing as raw blocks, so byte 40 of a 40-byte unit is the
    // first of its trailing guard.
    EXPECT_SEVERE(
        {
            MEM4 *pool = mem4create(&code, 2, 40, 2, 1);
            char *unit = static_cast<char *>(mem4alloc(pool));
            unit[40] = 'x';
            mem4free(pool, unit);
        },
        -950, MSG_RESULT, corrupt);
    // The true length is 62, and changing its low byte to 0xFF makes 255, while two such units
    // take only 124 bytes. The length must be judged before it is used to find the trailing guard,
    // or the check would read outside the chunk.
    EXPECT_SEVERE(
        {
            MEM4 *pool = mem4create(&code, 2, 40, 2, 1);
            char *unit = static_cast<char *>(mem4alloc(pool));
            unit[-2] = static_cast<char>(0xFF);  // a length word beyond the chunk
            mem4free(pool, unit);
        },
        -950, MSG_RESULT, corrupt);
    // The second free fails in the registry lookup, since the first one removed the pointer. That
    // is why the text names mem4pop_pointer() and not the guard check.
    EXPECT_SEVERE(
        {
            void *p = mem4raw_alloc(16);
            mem4raw_free(p);
            mem4raw_free(p);
        },
        -950, MSG_RESULT, "mem4pop_pointer() with S4DEBUG switch.");
    // A size of 0 is misuse and ends the program, whereas a size that is too large only gives
    // null.
    EXPECT_SEVERE(mem4raw_alloc(0), -930, MSG_PARM, "Zero parameter");
}

TEST_F(MemTest, RegistryHoldsTenThousandBlocks) {
    // The registry is filled to 10000 entries, emptied and filled again, so the limit is shown to
    // apply to live blocks and not to the number of calls. After the refill of 10000 - baseline
    // blocks the registry is exactly full, and one more block is severe.
    EXPECT_SEVERE(
        {
            std::vector<void *> blocks;
            while (mem4registry_count() < 10000) {
                void *p = mem4raw_alloc(1);
                // Exit codes 3 and 4 differ from the 1 of a severe error, so a failure on the way
                // fails the test instead of passing for the expected end.
                if (p == nullptr) std::_Exit(3);
                blocks.push_back(p);
            }
            for (void *p : blocks) mem4raw_free(p);  // newest-first search copes with any order
            if (mem4registry_count() != baseline) std::_Exit(4);
            for (int i = 0; i < 10000 - baseline; ++i) blocks[static_cast<size_t>(i)] = mem4raw_alloc(1);
            mem4raw_alloc(1);
        },
        -950, MSG_RESULT, "mem4push_pointer() with S4DEBUG switch.");
}

TEST_F(MemTest, RegistryGrowthFailureIsSevere) {
    // The same fault has two outcomes. On the block itself it gives a null return, as in
    // HeapFailureGivesNullSilently. On the growth of the registry it ends the program.
    EXPECT_SEVERE(
        {
            // Fill the registry to a multiple of its step, then make its growth fail.
            while (mem4registry_count() % 100 != 0 || mem4registry_count() == 0) mem4raw_alloc(1);
            p4fault_set(P4CALL_ALLOC, 2, P4_IO);  // call 1 is the block, call 2 the registry
            mem4raw_alloc(1);
        },
        -920, MSG_MEMORY, "mem4push_pointer() with S4DEBUG switch.");
}

TEST_F(MemTest, AllocAgainGrowsKeepsAndNeverShrinks) {
    char *buf = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(u4alloc_again(&code, &buf, &len, 8), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 8);
    std::memcpy(buf, "abcdefgh", 8);
    char *before = buf;
    // A request for less than the buffer holds succeeds without touching the pointer, the length
    // or the contents.
    EXPECT_EQ(u4alloc_again(&code, &buf, &len, 4), 0);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(len, 8);
    ASSERT_EQ(u4alloc_again(&code, &buf, &len, 300), 0);
    EXPECT_EQ(len, 300);
    EXPECT_EQ(std::memcmp(buf, "abcdefgh", 8), 0);
    // The 8 old bytes are carried over and the 300 - 8 = 292 new ones are zeroed.
    EXPECT_TRUE(all_zero(buf + 8, 292));
    // One block over the baseline shows that growing gave the old buffer back.
    EXPECT_EQ(mem4registry_count(), baseline + 1);

    code.quiet = 1;
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    // A failed growth leaves the caller with the old buffer, its length and its contents, so the
    // caller must still free it.
    EXPECT_EQ(u4alloc_again(&code, &buf, &len, 400), -920);
    EXPECT_EQ(code.error_code, -920);
    EXPECT_EQ(len, 300);
    EXPECT_EQ(std::memcmp(buf, "abcdefgh", 8), 0);
    // The length is a uint16_t, which ends at 65535. A null engine is allowed, and the failure
    // then shows only in the return value.
    EXPECT_EQ(u4alloc_again(nullptr, &buf, &len, 70000), -920);  // no buffer length can say it
    mem4raw_free(buf);

    char *none = nullptr;
    // A null buffer with a length of 5 contradicts itself, which counts as misuse and not as an
    // empty buffer.
    uint16_t wrong = 5;
    EXPECT_SEVERE(u4alloc_again(&code, &none, &wrong, 10), -930, MSG_PARM, "u4alloc_again()");
}

TEST_F(MemTest, PoolsOfOneSizeAreSharedUntilTheLastDrop) {
    // The first two requests differ in both chunk sizes but share a pool, because the unit size
    // decides. The third, one byte larger, gets its own.
    MEM4 *a = mem4create(&code, 2, 30, 3, 0);
    MEM4 *b = mem4create(&code, 5, 30, 1, 0);
    MEM4 *other = mem4create(&code, 2, 31, 3, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_EQ(a->share_count, 2);
    // A shared pool keeps the larger of each figure: 5 out of 2 and 5 to start with, 3 out of 3
    // and 1 to expand.
    EXPECT_EQ(a->start_units, 5);
    EXPECT_EQ(a->expand_units, 3);
    // 30 bytes of payload and 22 of framing.
    EXPECT_EQ(a->unit_size, 52);
    EXPECT_EQ(a->engine, &code);

    // A pool has no chunk until its first unit is asked for. Freeing the unit leaves the chunk in
    // the pool, and so in the registry.
    void *unit = mem4alloc(a);
    mem4free(a, unit);
    const int16_t with_chunk = mem4registry_count();
    mem4drop(a);
    EXPECT_EQ(mem4registry_count(), with_chunk) << "one user left: the chunk stays";
    mem4drop(b);
    EXPECT_EQ(mem4registry_count(), with_chunk - 1);
    mem4drop(other);

    // A dropped pool's record is reused; the new pool does not carry old state.
    MEM4 *again = mem4create(&code, 1, 30, 1, 0);
    EXPECT_EQ(again->share_count, 1);
    EXPECT_EQ(again->used_units, 0);
    EXPECT_EQ(again->chunks.count, 0);
    mem4drop(again);
}

TEST_F(MemTest, PrivatePoolsAreNeverShared) {
    MEM4 *priv = mem4create(&code, 1, 30, 1, 1);
    MEM4 *shared = mem4create(&code, 1, 30, 1, 0);
    MEM4 *priv2 = mem4create(nullptr, 1, 30, 1, 1);
    EXPECT_NE(priv, shared);
    EXPECT_NE(priv, priv2);
    EXPECT_EQ(priv->share_count, -1);
    // A later shared request finds the shared pool and passes over the private ones of the same
    // size. It adds a user, hence the two drops of this pool below.
    EXPECT_EQ(mem4create(&code, 1, 30, 1, 0), shared);
    mem4alloc(priv);
    const int16_t before = mem4registry_count();
    mem4drop(priv);  // freed by its first drop, with the unit still out
    // A unit that is handed out has a registry entry of its own beside that of its chunk, so two
    // entries disappear.
    EXPECT_EQ(mem4registry_count(), before - 2) << "the chunk and the unit left the registry";
    mem4drop(shared);
    mem4drop(shared);
    mem4drop(priv2);
    EXPECT_EQ(mem4registry_count(), baseline);
}

TEST_F(MemTest, UnitsComeInChunksAndFreedUnitsComeBackFirst) {
    MEM4 *pool = mem4create(&code, 3, 24, 2, 1);
    std::vector<char *> units;
    for (int i = 0; i < 3; ++i) units.push_back(static_cast<char *>(mem4alloc_checked(pool, &code)));
    EXPECT_EQ(pool->chunks.count, 1);
    EXPECT_EQ(pool->free_units.count, 0);
    units.push_back(static_cast<char *>(mem4alloc_checked(pool, &code)));
    EXPECT_EQ(pool->chunks.count, 2);
    // The first chunk held the 3 start units. The fourth request brought a chunk of 2 and took one
    // of them.
    EXPECT_EQ(pool->free_units.count, 1) << "the second chunk holds expand_units units";
    EXPECT_EQ(pool->used_units, 4);
    for (char *u : units) {
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % alignof(std::max_align_t), 0u);
        EXPECT_TRUE(all_zero(u, 24));
        std::memset(u, 0x66, 24);  // the whole payload is the caller's
    }
    // Distinct, non-overlapping units.
    for (size_t i = 0; i < units.size(); ++i)
        for (size_t j = i + 1; j < units.size(); ++j)
            EXPECT_TRUE(units[i] + 24 + 10 <= units[j] - 12 || units[j] + 24 + 10 <= units[i] - 12);

    // The second chunk still has an unused unit, yet the one just freed is handed out first. It is
    // zeroed again although it was filled with 0x66.
    mem4free(pool, units[1]);
    char *reused = static_cast<char *>(mem4alloc(pool));
    EXPECT_EQ(reused, units[1]);
    EXPECT_TRUE(all_zero(reused, 24));
    for (char *u : units) mem4free(pool, u);
    EXPECT_EQ(pool->used_units, 0);
    // The pool recognises a unit that is no longer out and reports it under its own name.
    EXPECT_SEVERE(mem4free(pool, units[0]), -950, MSG_RESULT, "mem4free()");
    mem4drop(pool);
    EXPECT_EQ(mem4registry_count(), baseline);
    // A null pool or a null unit is accepted, even when the pool named beside it has already been
    // dropped.
    mem4free(nullptr, units[0]);
    mem4free(pool, nullptr);
    mem4drop(nullptr);
}

TEST_F(MemTest, LargestUnitsFitOneRawBlock) {
    // The external sort's unit: 61440 bytes each, one to a chunk.
    MEM4 *pool = mem4create(&code, 1, 61440, 1, 1);
    // The chunk is itself a raw block and adds another 22 bytes, 61484 in all. A second unit would
    // pass the limit of 65535.
    EXPECT_EQ(pool->unit_size, 61462);
    char *a = static_cast<char *>(mem4alloc_checked(pool, &code));
    char *b = static_cast<char *>(mem4alloc_checked(pool, &code));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a[61439] = 1;
    b[61439] = 1;
    mem4free(pool, a);
    mem4free(pool, b);
    mem4drop(pool);
    EXPECT_EQ(mem4registry_count(), baseline);
}

TEST_F(MemTest, ExhaustionAndEarlierErrors) {
    MEM4 *pool = mem4create(&code, 1, 24, 1, 1);
    // A new pool has no chunk, so the next allocation is that of its first chunk.
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    std::string out = core_test::capture_stdout([&] { EXPECT_EQ(mem4alloc_checked(pool, &code), nullptr); });
    EXPECT_EQ(out, "") << "no message, only the code";
    EXPECT_EQ(code.error_code, -920);
    EXPECT_EQ(pool->used_units, 0);
    // The engine in error: nothing is done.
    EXPECT_EQ(mem4alloc_checked(pool, &code), nullptr);
    // The fault has already fired and memory is there again, so the refusal comes from the pending
    // error_code. It must be reset before the pool calls work again.
    EXPECT_EQ(pool->chunks.count, 0);
    EXPECT_EQ(mem4create(&code, 1, 24, 1, 0), nullptr);
    MEM4 *lazy = nullptr;
    EXPECT_EQ(mem4alloc_lazy(&code, &lazy, 1, 24, 1, 0), nullptr);
    EXPECT_EQ(lazy, nullptr);
    code.error_code = 0;

    // The first call creates the pool and stores it in lazy. The second finds it there and takes
    // another unit from it, so two are in use.
    void *unit = mem4alloc_lazy(&code, &lazy, 1, 24, 1, 0);
    ASSERT_NE(lazy, nullptr);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(mem4alloc_lazy(&code, &lazy, 1, 24, 1, 0) != nullptr, true);
    EXPECT_EQ(lazy->used_units, 2);
    mem4drop(lazy);

    // A pool whose chunks would hold no unit cannot hand one out.
    MEM4 *empty = mem4create(&code, 0, 24, 0, 1);
    EXPECT_EQ(mem4alloc_checked(empty, &code), nullptr);
    EXPECT_EQ(code.error_code, -920);
    code.error_code = 0;
    mem4drop(empty);

    mem4drop(pool);
    EXPECT_EQ(mem4registry_count(), baseline);
}

TEST_F(MemTest, PoolRecordsComeTenToABlock) {
    // Eleven pools need a second block of pool records; its failure is a quiet -920.
    std::vector<MEM4 *> pools;
    // The record used in SetUp was dropped and is free again, so ten pools fit the first block.
    // They are private, and no chunk is made before a unit is asked for.
    for (int i = 0; i < 10; ++i) pools.push_back(mem4create(&code, 1, static_cast<uint16_t>(100 + i), 1, 1));
    for (MEM4 *p : pools) ASSERT_NE(p, nullptr);
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    std::string out = core_test::capture_stdout([&] { EXPECT_EQ(mem4create(&code, 1, 200, 1, 1), nullptr); });
    EXPECT_TRUE(p4fault_fired());
    EXPECT_EQ(out, "");
    EXPECT_EQ(code.error_code, -920);
    code.error_code = 0;
    p4fault_clear();
    const int16_t held = mem4registry_count();
    for (MEM4 *p : pools) mem4drop(p);
    // None of the ten pools ever had a chunk, so their drops change nothing in the registry.
    EXPECT_EQ(mem4registry_count(), held) << "pool-record blocks stay while the program runs";
    // Dropped records are recycled: no new block is needed.
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    // The armed fault works as a tripwire: an allocation for a new record block would fail and
    // give null.
    MEM4 *recycled = mem4create(&code, 1, 300, 1, 1);
    EXPECT_NE(recycled, nullptr);
    mem4drop(recycled);
}

TEST_F(MemTest, MisuseIsSevere) {
    EXPECT_SEVERE(mem4create(&code, -1, 10, 1, 0), -930, MSG_PARM, "mem4create()");
    EXPECT_SEVERE(mem4create(&code, 1, 10, -1, 0), -930, MSG_PARM, "mem4create()");
    // 65514 + 22 is 65536, which does not fit the 16 bits of a raw block's length.
    EXPECT_SEVERE(mem4create(&code, 1, 65514, 1, 0), -930, MSG_PARM, "mem4create()");
    EXPECT_SEVERE(mem4alloc(nullptr), -930, MSG_PARM, "mem4alloc()");
    EXPECT_SEVERE(mem4alloc_lazy(&code, nullptr, 1, 10, 1, 0), -930, MSG_PARM, "mem4alloc_lazy()");
    EXPECT_SEVERE(
        {
            MEM4 *pool = mem4create(&code, 1, 10, 1, 1);
            mem4drop(pool);
            mem4drop(pool);  // the pool is no longer in use
        },
        -910, MSG_INFO, "Link not on list");
}

}  // namespace
