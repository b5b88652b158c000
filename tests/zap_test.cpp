// Zap: a range of records removed whatever their deletion flags, the records after it
// moved down, the file cut and the header's count and date; ranges that remove nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "engine_record.h"
#include "table_image.h"
#include "platform/platform.h"
#include "xbase4.h"

namespace {

using dbf::Engine;
using dbf::image_with;
using dbf::TableBytes;
using dbf::with_today;

dbf::TableSpec sample_table(const std::string &file, int records, const std::function<bool(int)> &deleted,
                            int name_len = 12) {
    dbf::TableSpec t;
    t.file = file;
    t.fields = {{"NAME", 'C', name_len}, {"NUM", 'N', 6}, {"OK", 'L', 1}};
    for (int i = 1; i <= records; ++i)
        t.records.push_back({{"name" + std::to_string(i), std::to_string(i), i % 2 ? "T" : "F"}, deleted(i)});
    return t;
}

std::vector<int32_t> outside(int32_t count, int32_t first, int32_t last) {
    std::vector<int32_t> keep;
    for (int32_t i = 1; i <= count; ++i)
        if (i < first || i > last) keep.push_back(i);
    return keep;
}

bool none(int) { return false; }
bool some(int i) { return i % 4 == 2; }

struct ZapCase {
    const char *name;
    int records;
    std::function<bool(int)> deleted;
    int32_t first, last;
    bool removes;  // false: the range removes nothing and the file is not rewritten
    uint16_t buffer_len;
    int name_len;
};

// The case's name in test lists and failure messages, instead of its raw bytes.
void PrintTo(const ZapCase &c, std::ostream *os) { *os << c.name; }

class ZapCases : public testing::TestWithParam<ZapCase> {};

TEST_P(ZapCases, RemovesTheRangeAndMovesTheRestDown) {
    const ZapCase &c = GetParam();
    dbf::ScratchDir dir;
    dbf::TableSpec t = sample_table("t.dbf", c.records, c.deleted, c.name_len);
    dbf::write_table(t);
    if (!c.removes) dbf::write_file("t.dbf", [] {
        std::vector<uint8_t> all = dbf::read_file("t.dbf");
        all.push_back('Z');  // a byte after the end mark survives when nothing is rewritten
        return all;
    }());
    const TableBytes before("t.dbf");

    Engine e;
    e.code.buffer_len = c.buffer_len;
    DATA4 *data = d4open(&e.code, "t.dbf");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4zap(data, c.first, c.last), 0);

    const int32_t first = c.first == 0 ? 1 : c.first;
    std::vector<int32_t> remaining = c.removes ? outside(c.records, first, c.last) : outside(c.records, 1, 0);
    if (c.removes)
        EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, remaining));
    else
        EXPECT_EQ(dbf::read_file("t.dbf"), with_today(before.bytes));
    EXPECT_EQ(d4reccount(data), int32_t(remaining.size()));
    EXPECT_EQ(data->bof_flag, remaining.empty() ? 1 : 0);
    EXPECT_EQ(data->eof_flag, remaining.empty() ? 1 : 0);
    EXPECT_EQ(data->file_locked, 1) << "the lock stays held after the zap";
    EXPECT_EQ(e.code.error_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Zap, ZapCases,
    testing::Values(ZapCase{"WholeTableOf500", 500, some, 1, 2000000000, true, 16384, 12},
                    ZapCase{"ThreeToFiveOfTen", 10, none, 3, 5, true, 16384, 12},
                    ZapCase{"ElevenToTwentyOfTenRemovesNothing", 10, none, 11, 20, false, 16384, 12},
                    ZapCase{"ZeroToZeroRemovesNothing", 10, none, 0, 0, false, 16384, 12},
                    ZapCase{"LastBeforeFirstRemovesNothing", 10, none, 6, 4, false, 16384, 12},
                    ZapCase{"ZeroAsFirstMeansOne", 10, none, 0, 3, true, 16384, 12},
                    ZapCase{"FirstOnly", 10, none, 1, 1, true, 16384, 12},
                    ZapCase{"LastOnly", 10, none, 10, 10, true, 16384, 12},
                    // Deleted records outside the range stay, still marked deleted.
                    ZapCase{"DeletedRecordsOutsideTheRangeStay", 10, some, 4, 7, true, 16384, 12},
                    ZapCase{"ManyRecords2048Buffers", 3000, some, 101, 2500, true, 2048, 21},
                    ZapCase{"ManyRecordsUnbuffered", 3000, some, 2, 1000, true, 0, 21},
                    ZapCase{"RecordLongerThanBufferLen", 6, some, 2, 3, true, 16384, 17000}),
    [](const testing::TestParamInfo<ZapCase> &info) { return std::string(info.param.name); });

TEST(Zap, LeavesTheMemoFileAlone) {
    dbf::ScratchDir dir;
    dbf::TableSpec t;
    t.file = "converse.dbf";
    t.fields = {{"SPEAKER", 'C', 10}, {"TEXT", 'M', 10}};
    for (int i = 1; i <= 12; ++i) t.records.push_back({{"s" + std::to_string(i), std::string(size_t(i) * 90, 'x')}});
    dbf::write_table(t);
    const TableBytes before("converse.dbf");
    const std::vector<uint8_t> memo_before = dbf::read_file("converse.dbt");

    Engine e;
    DATA4 *data = d4open(&e.code, "converse.dbf");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4zap(data, 2, 11), 0);
    EXPECT_EQ(dbf::read_file("converse.dbf"), image_with(before, {1, 12}));
    EXPECT_EQ(dbf::read_file("converse.dbt"), memo_before);
}

// A header count one above the records present: the missing last record is not made up
// from the one before it.
TEST(Zap, CountOneAboveTheRecordsPresentMovesEachRecordOnce) {
    dbf::ScratchDir dir;
    dbf::TableSpec t = sample_table("t.dbf", 10, none);
    t.count = 11;
    dbf::write_table(t);
    const TableBytes before("t.dbf");

    Engine e;
    DATA4 *data = d4open(&e.code, "t.dbf");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4zap(data, 3, 5), 0);
    EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, {1, 2, 6, 7, 8, 9, 10}));
    EXPECT_EQ(d4reccount(data), 7);
}

// Another program wrote the largest record number into the header's count after the
// table was opened. The range is clipped to it without overflowing, records that no file
// position can hold are not read, and a range that starts there removes nothing.
TEST(Zap, HeaderCountAtTheLargestRecordNumber) {
    struct Case {
        const char *name;
        int32_t first, last;
        bool removes;
        std::vector<int32_t> remaining;
    } cases[] = {{"whole table", 1, INT32_MAX, true, {}},
                 {"a range inside the file", 3, 5, true, {1, 2, 6, 7, 8, 9, 10}},
                 {"a range beyond any file position", 2000000000, 2000000000, false, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dbf::ScratchDir dir;
        dbf::write_table(sample_table("t.dbf", 10, some));
        const TableBytes before("t.dbf");

        Engine e;
        DATA4 *data = d4open(&e.code, "t.dbf");
        ASSERT_NE(data, nullptr);
        dbf::patch_file("t.dbf", 4, {0xFF, 0xFF, 0xFF, 0x7F});
        const std::vector<uint8_t> patched = dbf::read_file("t.dbf");
        ASSERT_EQ(d4zap(data, c.first, c.last), 0);
        if (c.removes) {
            EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, c.remaining));
            EXPECT_EQ(d4reccount(data), int32_t(c.remaining.size()));
        } else {
            EXPECT_EQ(dbf::read_file("t.dbf"), with_today(patched));
        }
        EXPECT_EQ(e.code.error_code, 0);
    }
}

// While an earlier error is recorded, zap returns -1 at once: no lock, no write, the
// table's state as it was.
TEST(Zap, EngineInErrorDoesNothing) {
    struct Case {
        const char *name;
        int16_t (*call)(DATA4 *, int32_t, int32_t);
    } cases[] = {{"d4zap", d4zap}, {"d4zap_data", d4zap_data}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dbf::ScratchDir dir;
        dbf::write_table(sample_table("t.dbf", 6, some));
        const std::vector<uint8_t> before = dbf::read_file("t.dbf");

        Engine e;
        DATA4 *data = d4open(&e.code, "t.dbf");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(d4go(data, 2), 0);
        e.code.error_code = ERR4_WRITE;
        EXPECT_EQ(c.call(data, 1, 3), -1);
        EXPECT_EQ(e.code.error_code, ERR4_WRITE);
        EXPECT_EQ(data->file_locked, 0);
        EXPECT_EQ(d4recno(data), 2);
        EXPECT_EQ(dbf::read_file("t.dbf"), before);
    }
}

TEST(ZapDeathTest, BadArgumentsAreSevereErrors) {
    dbf::ScratchDir dir;
    dbf::write_table(sample_table("t.dbf", 3, none));
    struct Case {
        std::function<void(DATA4 *)> call;
        const char *text;
    } cases[] = {{[](DATA4 *) { d4zap(nullptr, 1, 2); }, "d4zap()"},
                 {[](DATA4 *d) { d4zap(d, -1, 2); }, "d4zap()"},
                 {[](DATA4 *d) { d4zap(d, 1, -2); }, "d4zap()"},
                 {[](DATA4 *) { d4zap_data(nullptr, 1, 2); }, "d4zap_data()"},
                 {[](DATA4 *d) { d4zap_data(d, -5, 2); }, "d4zap_data()"},
                 {[](DATA4 *d) { d4zap_data(d, 1, -1); }, "d4zap_data()"}};
    for (const Case &c : cases) {
        const std::string out = dir.file("child.out");
        EXPECT_EXIT(
            {
                std::freopen(out.c_str(), "w", stdout);
                Engine e;
                c.call(d4open(&e.code, "t.dbf"));
                std::exit(0);
            },
            testing::ExitedWithCode(1), "");
        const std::string text = dbf::read_text(out);
        EXPECT_EQ(text, "\r\n\r\nSevere Error Number  -930\r\nUnexpected Parameter\r\n" + std::string(c.text) +
                            "\r\nPress a key ...");
    }
    EXPECT_EQ(TableBytes("t.dbf").count(), 3);
}

// Every write or read of a zap fails in turn: each failed zap is reported and leaves a
// table that opens with either its old records or exactly the zapped ones.
TEST(ZapFault, EveryFailingCallLeavesAReadableTable) {
    struct Kind {
        int call;
        int kind;
        int32_t short_count;
        const char *name;
    } kinds[] = {{P4CALL_WRITE, P4_NO_SPACE, -1, "write fails"},
                 {P4CALL_WRITE, P4_NO_SPACE, 50, "short write"},
                 {P4CALL_READ, P4_IO, -1, "read fails"},
                 {P4CALL_LENGTH, P4_IO, -1, "length fails"}};
    for (const Kind &k : kinds) {
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " at call " + std::to_string(n));
            dbf::ScratchDir dir;
            dbf::write_table(sample_table("t.dbf", 300, some, 24));
            const TableBytes before("t.dbf");
            const std::vector<int32_t> remaining = outside(300, 20, 60);

            Engine e;
            e.code.buffer_len = 2048;
            DATA4 *data = d4open(&e.code, "t.dbf");
            ASSERT_NE(data, nullptr);
            ASSERT_EQ(d4go(data, 100), 0);
            p4fault_clear();
            p4fault_set(k.call, n, k.kind, k.short_count);
            testing::internal::CaptureStdout();
            int16_t rc = d4zap(data, 20, 60);
            std::string out = testing::internal::GetCapturedStdout();
            const bool fired = p4fault_fired();
            p4fault_clear();
            if (!fired || rc == 0) {
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, remaining));
                if (!fired) {
                    EXPECT_GT(n, 1) << "a zap makes calls of this kind";
                    break;
                }
                continue;
            }
            EXPECT_LT(e.code.error_code, 0);
            EXPECT_NE(out.find("Error Number"), std::string::npos);
            const TableBytes after("t.dbf");
            ASSERT_GE(after.slots(), after.count());
            // Still on a record: the buffer must hold that record as the file now has it
            // (the pass reads other records into it and moves the slots).
            if (d4recno(data) > 0) {
                ASSERT_LE(d4recno(data), after.slots());
                const std::vector<uint8_t> slot = after.record(d4recno(data));
                EXPECT_EQ(std::string(data->record, data->record_width), std::string(slot.begin(), slot.end()));
            }
            if (after.count() == before.count()) {
                // The zap did not finish: every record that was to stay is still in a slot.
                std::vector<std::vector<uint8_t>> slots;
                for (int32_t s = 1; s <= after.count(); ++s) slots.push_back(after.record(s));
                for (int32_t r : remaining)
                    ASSERT_NE(std::find(slots.begin(), slots.end(), before.record(r)), slots.end()) << r;
                continue;
            }
            ASSERT_EQ(after.count(), int32_t(remaining.size()));
            for (size_t i = 0; i < remaining.size(); ++i)
                ASSERT_EQ(after.record(int32_t(i + 1)), before.record(remaining[i]));
            ASSERT_LT(n, 200);
        }
    }
}

}  // namespace
