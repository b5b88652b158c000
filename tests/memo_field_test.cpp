// Memo fields and memo files: reading entries, writing them in place or at the next free
// block, and memo files whose bytes do not fit together.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_helpers.h"
#include "dbf_builder.h"
#include "engine_record.h"
#include "platform/platform.h"
#include "xbase4.h"

namespace {

using Engine = dbf::QuietEngine;

// notes.dbf: ID N 3, TEXT M 10; one record per memo text ("" leaves the reference blank).
dbf::TableSpec notes_table(const std::vector<std::string> &memos) {
    dbf::TableSpec t;
    t.file = "notes.dbf";
    t.fields = {{"ID", 'N', 3}, {"TEXT", 'M', 10}};
    int id = 1;
    for (const std::string &m : memos) t.records.push_back({{std::to_string(id++), m}});
    return t;
}

// Live engine blocks once the pool records exist (their block is never given back).
const int16_t registry_baseline = [] {
    mem4drop(mem4create(nullptr, 1, 16, 1, 0));
    return mem4registry_count();
}();

uint32_t next_free() { return dbf::get_u32(dbf::read_file("notes.dbt"), 0); }

// The 10-character block reference of record n as stored in notes.dbf.
std::string stored_ref(int n) {
    std::vector<uint8_t> b = dbf::read_file("notes.dbf");
    size_t at = dbf::get_u16(b, 8) + size_t(n - 1) * dbf::get_u16(b, 10) + 4;
    return std::string(b.begin() + long(at), b.begin() + long(at) + 10);
}

void set_ref(int n, const std::string &ref10) {
    std::vector<uint8_t> b = dbf::read_file("notes.dbf");
    uint32_t at = dbf::get_u16(b, 8) + uint32_t(n - 1) * dbf::get_u16(b, 10) + 4;
    dbf::patch_file("notes.dbf", at, std::vector<uint8_t>(ref10.begin(), ref10.end()));
}

std::string dbt_text(uint32_t offset, size_t len) {
    std::vector<uint8_t> b = dbf::read_file("notes.dbt");
    if (offset + len > b.size()) return "<past end>";
    return std::string(b.begin() + offset, b.begin() + offset + len);
}

class Memo : public ::testing::Test {
protected:
    void open(const std::vector<std::string> &memos) {
        dbf::write_table(notes_table(memos));
        reopen();
    }
    void reopen() {
        if (data != nullptr) d4close(data);
        data = d4open(&e.code, "notes");
        ASSERT_NE(data, nullptr);
        text = d4field(data, "TEXT");
        ASSERT_NE(text, nullptr);
    }
    void close() {
        ASSERT_EQ(d4close(data), 0);
        data = nullptr;
    }
    std::string memo() {
        uint16_t n = f4memo_len(text);
        const char *p = f4memo_ptr(text);
        if (p == nullptr) return "<null>";
        EXPECT_EQ(p[n], '\0');
        return std::string(p, n);
    }
    void TearDown() override {
        if (data != nullptr) d4close(data);
        data = nullptr;
        d4init_undo(&e.code);
        EXPECT_EQ(mem4registry_count(), registry_baseline) << "engine blocks left allocated";
    }

    dbf::ScratchDir dir;
    Engine e;
    DATA4 *data = nullptr;
    FIELD4 *text = nullptr;
};

TEST_F(Memo, ReadsEntriesOfEachRecord) {
    std::string long_text(700, 'a');
    long_text[699] = 'z';
    open({"hello", "", long_text, std::string("abc\x1A" "def", 7)});
    EXPECT_EQ(memo(), "") << "not positioned on a record: every memo is empty";

    ASSERT_EQ(d4go(data, 1), 0);
    EXPECT_EQ(memo(), "hello");
    EXPECT_STREQ(f4memo_str(text), "hello");
    char buf[5];
    EXPECT_EQ(f4memo_ncpy(text, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "hell");
    EXPECT_EQ(f4memo_ncpy(text, buf, 0), 0);

    ASSERT_EQ(d4go(data, 2), 0);
    EXPECT_EQ(memo(), "");  // blank reference
    EXPECT_STREQ(f4memo_ptr(text), "");

    ASSERT_EQ(d4go(data, 3), 0);
    EXPECT_EQ(memo(), long_text);  // spans two blocks

    ASSERT_EQ(d4go(data, 4), 0);
    EXPECT_EQ(memo(), "abc");  // a 0x1A in the text ends it

    ASSERT_EQ(d4go(data, 1), 0);  // the buffer is reused for a shorter text
    EXPECT_EQ(memo(), "hello");
    f4memo_free(text);
    EXPECT_EQ(memo(), "hello");  // read again after the buffer was released
    EXPECT_EQ(e.code.error_code, 0);
}

// Rewriting a memo: in place when the text and its terminator fit in the blocks of the
// old entry, else at the next free block.
TEST(MemoWrite, InPlaceWhenItFitsElseAtTheNextFreeBlock) {
    struct Case {
        size_t old_len;      // 0: blank reference
        size_t new_len;
        const char *ref;     // the reference afterwards
        uint32_t next_free;  // the counter afterwards
    } cases[] = {
        {3, 511, "         1", 2},      // 511 + terminator fill the one block
        {3, 512, "         2", 4},      // needs two blocks: appended
        {0, 512, "         1", 3},      // empty field: appended, two blocks
        {600, 1023, "         1", 3},   // the old entry spans two blocks
        {600, 1024, "         3", 6},
        {3, 0, "          ", 2},        // an empty memo leaves the reference blank
        {600, 10, "         1", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.old_len << " -> " << c.new_len);
        dbf::ScratchDir dir;
        dbf::write_table(notes_table({std::string(c.old_len, 'o')}));
        std::vector<uint8_t> before = dbf::read_file("notes.dbt");
        {
            Engine e;
            DATA4 *data = d4open(&e.code, "notes");
            ASSERT_NE(data, nullptr);
            ASSERT_EQ(d4go(data, 1), 0);
            FIELD4 *text = d4field(data, "TEXT");
            std::string new_text(c.new_len, 'n');
            ASSERT_EQ(f4memo_assign(text, new_text.c_str()), 0);
            ASSERT_EQ(d4go(data, 1), 0);  // writes the record and its memo
            EXPECT_EQ(std::string(f4memo_ptr(text)), new_text);
            ASSERT_EQ(d4close(data), 0);
        }
        EXPECT_EQ(stored_ref(1), c.ref);
        EXPECT_EQ(next_free(), c.next_free);
        if (c.new_len == 0) {
            EXPECT_EQ(dbf::read_file("notes.dbt"), before);
            continue;
        }
        uint32_t at = uint32_t(std::stoi(c.ref)) * 512;
        EXPECT_EQ(dbt_text(at, c.new_len + 1), std::string(c.new_len, 'n') + "\x1A");
        if (c.new_len < c.old_len) {
            // Bytes behind the new terminator keep what the file held.
            EXPECT_EQ(dbt_text(at + uint32_t(c.new_len) + 1, 5), "ooooo");
        }
    }
}

TEST_F(Memo, NewMemoFileOfFourBytesGetsItsFirstEntryAtBlockOne) {
    open({"", ""});
    close();
    dbf::write_file("notes.dbt", std::vector<uint8_t>{1, 0, 0, 0});
    reopen();
    ASSERT_EQ(d4go(data, 2), 0);
    ASSERT_EQ(f4memo_assign(text, "x"), 0);
    ASSERT_EQ(d4go(data, 1), 0);
    ASSERT_EQ(f4memo_assign(text, "yy"), 0);
    close();
    std::vector<uint8_t> dbt = dbf::read_file("notes.dbt");
    ASSERT_EQ(dbt.size(), 512u + 512u + 3u);
    EXPECT_EQ(dbf::get_u32(dbt, 0), 3u);
    EXPECT_EQ(dbt_text(512, 2), "x\x1A");
    EXPECT_EQ(dbt_text(1024, 3), "yy\x1A");
    EXPECT_EQ(stored_ref(2), "         1");
    EXPECT_EQ(stored_ref(1), "         2");
    reopen();
    ASSERT_EQ(d4go(data, 1), 0);
    EXPECT_EQ(memo(), "yy");
    ASSERT_EQ(d4go(data, 2), 0);
    EXPECT_EQ(memo(), "x");
}

TEST_F(Memo, EntryMovedByAnotherProgramIsRewrittenWhereTheStoredRecordPoints) {
    open({"first entry", "second entry"});
    ASSERT_EQ(d4go(data, 1), 0);  // read without a lock: references may go stale
    set_ref(1, "         2");     // another program moved record 1's memo
    ASSERT_EQ(f4memo_assign(text, "rewritten"), 0);
    ASSERT_EQ(d4write(data, 1), 0);
    close();
    EXPECT_EQ(stored_ref(1), "         2");
    EXPECT_EQ(dbt_text(1024, 10), "rewritten\x1A");
    EXPECT_EQ(dbt_text(512, 12), "first entry\x1A");  // the abandoned entry is left alone
    EXPECT_EQ(next_free(), 3u);
}

TEST_F(Memo, AssignmentsBehaveAsSpecifiedForStatesAndOtherFields) {
    open({"abc"});
    ASSERT_EQ(d4go(data, 1), 0);
    ASSERT_EQ(f4memo_assign_n(text, "12345678", 5), 0);
    EXPECT_EQ(d4changed(data, -1), 1);
    EXPECT_EQ(memo(), "12345");
    ASSERT_EQ(f4memo_assign(text, f4memo_ptr(text) + 1), 0);  // the memo's own tail
    EXPECT_EQ(memo(), "2345");
    f4memo_reset(text);  // text to be read again: the stored one comes back
    EXPECT_EQ(memo(), "abc");
    ASSERT_EQ(f4memo_set_len(text, 2), 0);
    EXPECT_EQ(f4memo_len(text), 2);

    // A field that is not a memo field works on its slice of the record.
    FIELD4 *id = d4field(data, "ID");
    ASSERT_EQ(f4memo_assign_n(id, "42", 2), 0);
    EXPECT_EQ(f4memo_len(id), 3);
    EXPECT_STREQ(f4memo_str(id), "42 ");
    char buf[8];
    EXPECT_EQ(f4memo_ncpy(id, buf, sizeof buf), 3);

    e.code.error_code = -70;
    EXPECT_EQ(f4memo_assign(text, "x"), -1);
    EXPECT_EQ(f4memo_write(text), -1);
    EXPECT_EQ(f4memo_ncpy(text, buf, sizeof buf), 0);
    e.code.error_code = 0;
    EXPECT_EQ(f4memo_len(text), 2);
    f4memo_reset(text);
    d4changed(data, 0);
}

// A text the memo buffer no longer holds is never written: one assigned and given up
// before the record was written (its buffer released, the table moved off a position that
// is no record, a longer text that could not be held taking its place), or a memo read and
// released and then written directly. The record keeps its memo and the memo file its bytes.
TEST_F(Memo, TextNoLongerHeldIsNeverWritten) {
    const std::string dropped(300, 'd');
    for (const char *how : {"buffer released", "assigned at the end of file", "no memory for a longer text",
                            "read, released, written directly"}) {
        SCOPED_TRACE(how);
        open({"kept"});
        std::vector<uint8_t> before = dbf::read_file("notes.dbt");
        if (how[0] == 'a') {
            EXPECT_EQ(d4go_eof(data), R4_EOF);
            ASSERT_EQ(f4memo_assign(text, dropped.c_str()), 0);
            ASSERT_EQ(d4top(data), 0);
        } else {
            ASSERT_EQ(d4go(data, 1), 0);
            ASSERT_EQ(f4memo_assign(text, dropped.c_str()), 0);
            if (how[0] == 'b') {
                f4memo_free(text);
            } else if (how[0] == 'r') {
                f4memo_reset(text);
                EXPECT_EQ(memo(), "kept");
                f4memo_free(text);
                EXPECT_EQ(f4memo_write(text), 0);
            } else {
                p4fault_set(P4CALL_ALLOC, 1, P4_IO);
                EXPECT_EQ(f4memo_assign(text, std::string(400, 'x').c_str()), -920);
                p4fault_clear();
                e.code.error_code = 0;
            }
        }
        f4assign(d4field(data, "ID"), "9");
        ASSERT_EQ(d4write(data, 1), 0);
        EXPECT_EQ(memo(), "kept");
        close();
        EXPECT_EQ(stored_ref(1), "         1");
        EXPECT_EQ(dbf::read_file("notes.dbt"), before);
    }
}

TEST_F(Memo, OutOfMemoryLeavesNothingAllocated) {
    open({"abc"});
    ASSERT_EQ(d4go(data, 1), 0);
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    EXPECT_EQ(f4memo_assign(text, "a longer text"), -920);
    p4fault_clear();
    EXPECT_EQ(e.code.error_code, -920);
    e.code.error_code = 0;
    d4changed(data, 0);
    EXPECT_EQ(memo(), "abc");  // status 1: read again
}

// ---- memo files whose bytes do not fit together ------------------------------------------

TEST_F(Memo, ReferencePastTheEndReadsAsFailureAndRewritingReportsAReadError) {
    open({"abc", "", "", ""});
    close();
    set_ref(2, "        99");
    set_ref(3, "2147483647");  // a block beyond any 32-bit file position
    set_ref(4, "        -5");
    reopen();
    ASSERT_EQ(d4go(data, 1), 0);
    EXPECT_EQ(memo(), "abc");  // leaves a buffer allocated for the next read
    ASSERT_EQ(d4go(data, 2), 0);
    EXPECT_EQ(f4memo_len(text), 0);
    EXPECT_EQ(f4memo_ptr(text), nullptr);
    ASSERT_EQ(d4go(data, 3), 0);
    EXPECT_EQ(f4memo_len(text), 0);
    EXPECT_EQ(f4memo_ptr(text), nullptr);
    ASSERT_EQ(d4go(data, 4), 0);
    EXPECT_EQ(memo(), "");  // a negative block is no memo
    EXPECT_EQ(e.code.error_code, 0) << "reading reports nothing";

    for (int rec : {2, 3}) {
        ASSERT_EQ(d4go(data, rec), 0);
        ASSERT_EQ(f4memo_assign(text, "new"), 0);
        EXPECT_EQ(d4write(data, rec), -1);
        EXPECT_EQ(e.code.error_code, -70);
        e.code.error_code = 0;
        d4changed(data, 0);
    }
    close();
    EXPECT_EQ(stored_ref(2), "        99");  // the record keeps its reference
    EXPECT_EQ(next_free(), 2u);
}

TEST_F(Memo, EntryWithoutTerminatorIsNeverReadPastTheFile) {
    open({"good", "", ""});
    close();
    // Block 2: 300 bytes and zeros, block 3: 3000 bytes, then the end of the file; no
    // terminator anywhere, so each read runs over several growing buffers to the end.
    std::vector<uint8_t> dbt = dbf::read_file("notes.dbt");
    dbt.resize(1024, 0);
    dbt.insert(dbt.end(), 300, 'z');
    dbt.resize(1536, 0);
    dbt.insert(dbt.end(), 3000, 'y');
    dbt[0] = 3;
    dbf::write_file("notes.dbt", dbt);
    set_ref(2, "         2");
    set_ref(3, "         3");
    reopen();

    ASSERT_EQ(d4go(data, 1), 0);
    EXPECT_EQ(memo(), "good");
    for (int rec : {2, 3, 2}) {
        ASSERT_EQ(d4go(data, rec), 0);
        EXPECT_EQ(f4memo_len(text), 0) << rec;
        EXPECT_EQ(f4memo_ptr(text), nullptr);
    }
    EXPECT_EQ(e.code.error_code, 0);
    ASSERT_EQ(d4go(data, 1), 0);
    EXPECT_EQ(memo(), "good");

    // The entry in block 3 cannot be measured: its end lies in the file's last, short chunk.
    ASSERT_EQ(d4go(data, 3), 0);
    ASSERT_EQ(f4memo_assign(text, "short"), 0);
    EXPECT_EQ(d4write(data, 3), -1);
    EXPECT_EQ(e.code.error_code, -910);
    e.code.error_code = 0;
    d4changed(data, 0);
}

TEST_F(Memo, CorruptNextFreeCounterNeverOverwritesBlockZeroOrLiveEntries) {
    for (uint32_t counter : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(counter);
        open({"one", std::string(600, 't'), ""});
        close();
        dbf::patch_file("notes.dbt", 0, {uint8_t(counter), uint8_t(counter >> 8), uint8_t(counter >> 16),
                                          uint8_t(counter >> 24)});
        reopen();
        ASSERT_EQ(d4go(data, 3), 0);
        ASSERT_EQ(f4memo_assign(text, "appended"), 0);
        ASSERT_EQ(d4go(data, 1), 0);
        EXPECT_EQ(memo(), "one");
        ASSERT_EQ(d4go(data, 2), 0);
        EXPECT_EQ(memo(), std::string(600, 't'));
        ASSERT_EQ(d4go(data, 3), 0);
        EXPECT_EQ(memo(), "appended");
        close();
        EXPECT_EQ(stored_ref(3), "         4");  // after the blocks the file spans
        EXPECT_EQ(next_free(), 5u);
    }
}

TEST_F(Memo, HugeCounterIsReportedAsCorrupt) {
    open({"one", ""});
    close();
    dbf::patch_file("notes.dbt", 0, {0xFF, 0xFF, 0xFF, 0x7F});
    reopen();
    ASSERT_EQ(d4go(data, 2), 0);
    ASSERT_EQ(f4memo_assign(text, "x"), 0);
    EXPECT_EQ(d4write(data, 2), -1);
    EXPECT_EQ(e.code.error_code, -910);
    e.code.error_code = 0;
    d4changed(data, 0);
    close();
    EXPECT_EQ(stored_ref(2), "          ");
}

TEST_F(Memo, MemoFieldWithoutMemoFileReportsInsteadOfCrashing) {
    dbf::TableSpec t = notes_table({"", ""});
    t.version = 0x03;  // no memo bit: no memo file is opened
    dbf::write_table(t);
    set_ref(2, "         1");
    reopen();
    ASSERT_EQ(d4go(data, 1), 0);
    EXPECT_EQ(memo(), "");
    ASSERT_EQ(d4go(data, 2), 0);
    EXPECT_EQ(f4memo_ptr(text), nullptr);
    EXPECT_EQ(e.code.error_code, -910);
    e.code.error_code = 0;
    ASSERT_EQ(f4memo_assign(text, "x"), 0);
    EXPECT_EQ(d4write(data, 2), -1);
    EXPECT_EQ(e.code.error_code, -910);
    e.code.error_code = 0;
    d4changed(data, 0);
}

// ---- entry level -------------------------------------------------------------------------

TEST_F(Memo, EntryReaderHandsBackAnExactBuffer) {
    open({"hello", std::string(1500, 'q')});
    char *buf = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(memo4file_read_entry(&data->memo_file, 2, &buf, &len), 0);
    EXPECT_EQ(len, 1500);
    EXPECT_EQ(std::string(buf, len), std::string(1500, 'q'));
    ASSERT_EQ(memo4file_read_entry(&data->memo_file, 1, &buf, &len), 0);  // reuses the buffer
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(buf, "hello");
    ASSERT_EQ(memo4file_read_entry(&data->memo_file, 0, &buf, &len), 0);
    EXPECT_EQ(len, 0);
    mem4raw_free(buf);

    int32_t block = 0;
    ASSERT_EQ(memo4file_write(&data->memo_file, &block, "abc", 3), 0);
    EXPECT_EQ(block, 5);  // blocks 1, 2..4 are taken
    int32_t again = block;
    ASSERT_EQ(memo4file_write(&data->memo_file, &again, "abcdef", 6), 0);
    EXPECT_EQ(again, 5);
    ASSERT_EQ(memo4file_write(&data->memo_file, &again, "", 0), 0);
    EXPECT_EQ(again, 0);
}

TEST_F(Memo, TemporaryMemoFileStartsAtBlockOneAndIsRemovedOnClose) {
    open({"x"});
    MEMO4FILE temp;
    memset(&temp, 0, sizeof temp);
    ASSERT_EQ(memo4file_new(&temp, &e.code, data), 0);
    EXPECT_EQ(temp.block_size, 512);
    ASSERT_TRUE(dbf::file_exists("NOTES.TMP") || dbf::file_exists("notes.TMP"));
    int32_t block = 0;
    ASSERT_EQ(memo4file_write(&temp, &block, "copy", 4), 0);
    EXPECT_EQ(block, 1);
    char *buf = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(memo4file_read_entry(&temp, 1, &buf, &len), 0);
    EXPECT_STREQ(buf, "copy");
    mem4raw_free(buf);
    std::string name = temp.file.name;
    EXPECT_EQ(file4close(&temp.file), 0);
    EXPECT_FALSE(dbf::file_exists(name));
}

using MemoDeathTest = Memo;

TEST_F(MemoDeathTest, MisuseIsSevere) {
    open({"x"});
    EXPECT_SEVERE(f4memo_read_low(d4field(data, "ID")), -910, MSG_INFO,
                  "Expected memo field non-existant in f4memo_read_low()");
    EXPECT_SEVERE(f4memo_assign(nullptr, "x"), -930, MSG_PARM, "f4memo_assign()");
    EXPECT_SEVERE(d4validate_memo_ids(nullptr), -930, MSG_PARM, "d4validate_memo_ids()");
}

}  // namespace
