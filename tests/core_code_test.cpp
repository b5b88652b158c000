// The engine record: defaults after d4init, the stack check, shutdown, closing all
// tables and finding a table by its alias.
#include <sys/resource.h>

#include <cstring>

#include "core_test_helpers.h"
#include "dbf_builder.h"
#include "platform/platform.h"
#include "xbase4.h"

namespace {

// The record starts out full of 0xAB bytes, so a field that d4init fails to set shows up as
// garbage instead of passing as a lucky zero.
TEST(Init, EveryDefaultAndEverythingElseZero) {
    CODE4 code;
    std::memset(&code, 0xAB, sizeof(code));
    code.error_code = -60;
    d4init(&code);

    CODE4 expected;
    // memset clears the padding between the fields as well, which matters because the comparison
    // further down looks at raw bytes.
    std::memset(&expected, 0, sizeof(expected));
    expected.optimize_write = -1;
    expected.default_unique_error = 25;
    std::strcpy(expected.date_format, "MM/DD/YY");
    expected.opt_block_len = 1024;
    expected.sort_pool_len = 61440;
    expected.sort_buffer_len = 4096;
    expected.buffer_len = 16384;
    expected.memo_expr_len = 1024;
    expected.block_expand = 10;
    expected.data_expand = 5;
    expected.index_expand = 5;
    expected.tag_expand = 10;
    expected.data_start = 5;
    expected.block_start = 10;
    expected.index_start = 5;
    expected.tag_start = 10;
    expected.opt_memory = 327680;
    expected.autoOpen = 1;
    expected.create_error = 1;
    expected.expr_error = 1;
    expected.field_name_error = 1;
    expected.go_error = 1;
    expected.open_error = 1;
    expected.optimize = -1;
    expected.safety = 1;
    expected.tag_name_error = 1;
    expected.lock_attempts = -1;
    expected.initialized = 21121;
    expected.block_check = 1;
    // This compares the whole record, so a new field with a non-zero default must also be added to
    // the expected values above. The single checks after it repeat a few fields to give a readable
    // message when one of them differs.
    EXPECT_EQ(std::memcmp(&code, &expected, sizeof(code)), 0);
    EXPECT_STREQ(code.date_format, "MM/DD/YY");
    EXPECT_EQ(code.opt_memory, 327680);
    EXPECT_EQ(code.lock_attempts, -1);
    EXPECT_EQ(code.error_code, 0);
    EXPECT_EQ(code.opt.slab_count, 0);
    EXPECT_EQ(code.data_list.last, nullptr);
}

// A null engine or alias ends in a severe error that names the function called.
TEST(Init, SevereErrors) {
    EXPECT_SEVERE(d4init(nullptr), -930, MSG_PARM, "d4init()");
    EXPECT_SEVERE(d4init_undo(nullptr), -930, MSG_PARM, "d4init_undo()");
    EXPECT_SEVERE(d4close_all(nullptr), -930, MSG_PARM, "d4close_all()");
    CODE4 code;
    d4init(&code);
    EXPECT_SEVERE(d4data(nullptr, "X"), -930, MSG_PARM, "d4data()");
    EXPECT_SEVERE(d4data(&code, nullptr), -930, MSG_PARM, "d4data()");
    // Lowering the soft stack limit to 4096 bytes before d4init makes its stack check fail; the
    // hard limit keeps its value.
    EXPECT_SEVERE(
        {
            struct rlimit small;
            getrlimit(RLIMIT_STACK, &small);
            small.rlim_cur = 4096;
            setrlimit(RLIMIT_STACK, &small);
            CODE4 c;
            d4init(&c);
        },
        -950, MSG_RESULT, "Stack length variable _stklen below minimum.");
}

TEST(InitUndo, ReleasesPoolsAndBuffers) {
    mem4drop(mem4create(nullptr, 1, 1, 1, 1));  // pool records stay allocated once made
    // The baseline is taken after the first pool was made and dropped, so that pool's lasting
    // record is already counted and cannot look like a leak later.
    const int16_t baseline = mem4registry_count();
    CODE4 code;
    d4init(&code);
    EXPECT_EQ(d4init_undo(&code), 0);
    EXPECT_EQ(mem4registry_count(), baseline);

    // After d4init_undo the record is initialised again before it is reused.
    d4init(&code);
    ASSERT_EQ(u4alloc_again(&code, &code.field_buffer, &code.field_buffer_len, 40), 0);
    ASSERT_EQ(u4alloc_again(&code, &code.expr_work_buf, &code.expr_buf_len, 50), 0);
    ASSERT_EQ(u4alloc_again(&code, &code.stored_key, &code.stored_key_len, 60), 0);
    // The lazy calls receive the address of the engine's pool pointer, which is null after d4init,
    // so the pool comes into being on this first allocation.
    ASSERT_NE(mem4alloc_lazy(&code, &code.tag_memory, 2, 70, 2, 0), nullptr);
    ASSERT_NE(mem4alloc_lazy(&code, &code.index_memory, 2, 80, 2, 0), nullptr);
    MEM4 *calc = mem4create(&code, 1, 90, 1, 0);
    code.calc_memory = calc;
    // A pending error must not stop the clean-up: d4init_undo hands back -70 and still releases
    // the buffers and both lazy pools.
    code.error_code = -70;
    EXPECT_EQ(d4init_undo(&code), -70);
    EXPECT_EQ(code.field_buffer, nullptr);
    EXPECT_EQ(code.expr_work_buf, nullptr);
    EXPECT_EQ(code.stored_key, nullptr);
    EXPECT_EQ(code.field_buffer_len + code.expr_buf_len + code.stored_key_len, 0);
    EXPECT_EQ(code.tag_memory, nullptr);
    EXPECT_EQ(code.index_memory, nullptr);
    EXPECT_EQ(code.calc_memory, calc) << "the named-calculation pool is not dropped here";
    // The test made this pool itself and has to drop it, otherwise the count below would stay
    // above the baseline.
    mem4drop(calc);
    EXPECT_EQ(mem4registry_count(), baseline);
}

TEST(CloseAll, EmptyEngine) {
    CODE4 code;
    d4init(&code);
    EXPECT_EQ(d4close_all(&code), 0);
    // A pending error makes d4close_all return -1 even with no table to close, so it is reset
    // before the lookup that follows.
    code.error_code = -60;
    EXPECT_EQ(d4close_all(&code), -1);
    code.error_code = 0;
    EXPECT_EQ(d4data(&code, "PLAYERS"), nullptr);
}

// Each test gets three one-record tables on disk and a fresh engine with no table open. The file
// names mix upper and lower case, and one has 13 characters, more than an alias can hold.
class TablesTest : public testing::Test {
protected:
    dbf::ScratchDir dir;
    CODE4 code;
    void SetUp() override {
        for (const char *name : {"players.dbf", "ITEMS.DBF", "abcdefghijklm.dbf"}) {
            dbf::TableSpec t;
            t.file = name;
            t.fields = {{"NAME", 'C', 10}};
            t.records = {{{"Ann"}}};
            dbf::write_table(t);
        }
        d4init(&code);
        // d4init turns autoOpen on, so it has to be switched off after that call and before the
        // first d4open.
        code.autoOpen = 0;
    }
};

// Lookup ignores case but needs the complete alias: "PLAYER" does not find PLAYERS. Only the
// stored alias is cut to ten characters, not the name searched for, so the 13-character name finds
// nothing while its first ten letters do.
TEST_F(TablesTest, DataFindsByAliasInAnyCase) {
    DATA4 *players = d4open(&code, "players");
    DATA4 *items = d4open(&code, "items");
    DATA4 *longer = d4open(&code, "abcdefghijklm");
    ASSERT_NE(players, nullptr);
    ASSERT_NE(items, nullptr);
    ASSERT_NE(longer, nullptr);
    EXPECT_EQ(d4data(&code, "players"), players);
    EXPECT_EQ(d4data(&code, "PlAyErS"), players);
    EXPECT_EQ(d4data(&code, "ITEMS"), items);
    EXPECT_EQ(d4data(&code, "ABCDEFGHIJ"), longer);  // the alias keeps 10 characters
    EXPECT_EQ(d4data(&code, "abcdefghijklm"), nullptr);
    EXPECT_EQ(d4data(&code, "PLAYER"), nullptr);
    EXPECT_EQ(d4data(&code, "PLAYERSPLAYERSPLAYERSPLAYERS"), nullptr);

    // Two open tables now share one alias, and the lookup raises a severe error instead of picking
    // either of them.
    d4alias_set(items, "players");
    EXPECT_SEVERE(d4data(&code, "players"), -910, MSG_INFO, "Duplicate Alias");
    d4alias_set(items, "items");

    // Closing empties the table list, so an alias that was found before gives null afterwards.
    EXPECT_EQ(d4close_all(&code), 0);
    EXPECT_EQ(code.data_list.count, 0);
    EXPECT_EQ(d4data(&code, "players"), nullptr);
    EXPECT_EQ(d4init_undo(&code), 0);
}

TEST_F(TablesTest, CloseAllGoesOnAfterAFailure) {
    DATA4 *players = d4open(&code, "players");
    DATA4 *items = d4open(&code, "items");
    ASSERT_NE(players, nullptr);
    ASSERT_NE(items, nullptr);
    // Quiet mode keeps the expected close error from printing a report and waiting for a key.
    code.quiet = 1;
    p4fault_clear();
    p4fault_set(P4CALL_CLOSE, 1, P4_IO);  // the first table's close fails
    EXPECT_EQ(d4close_all(&code), -1);
    EXPECT_TRUE(p4fault_fired());
    // The injected fault is removed before anything else runs, so it cannot affect later file
    // calls.
    p4fault_clear();
    EXPECT_LT(code.error_code, 0);
    EXPECT_EQ(code.data_list.count, 0) << "every table was closed";
    // d4init_undo returns the pending error code, so the code is cleared to let the next check see
    // a clean 0.
    code.error_code = 0;
    EXPECT_EQ(d4init_undo(&code), 0);
}

}  // namespace
