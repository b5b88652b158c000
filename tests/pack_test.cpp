// Pack: deleted records removed in place, the file cut, the header's count and date, the
// copy buffers, failures part-way through and a lock held by another program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

dbf::TableSpec sample_table(const std::string &file, int records, const std::function<bool(int)> &deleted,
                            int name_len = 12) {
    dbf::TableSpec t;
    t.file = file;
    t.fields = {{"NAME", 'C', name_len}, {"NUM", 'N', 6}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
    for (int i = 1; i <= records; ++i)
        t.records.push_back({{"name" + std::to_string(i), std::to_string(i), "19950615", i % 2 ? "T" : "F"},
                             deleted(i)});
    return t;
}

std::vector<int32_t> kept_of(const dbf::TableSpec &t) {
    std::vector<int32_t> kept;
    for (size_t i = 0; i < t.records.size(); ++i)
        if (!t.records[i].deleted) kept.push_back(int32_t(i + 1));
    return kept;
}

bool contains_nocase(std::string hay, std::string needle) {
    for (char &c : hay) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char &c : needle) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hay.find(needle) != std::string::npos;
}

struct PackCase {
    const char *name;
    int records;
    std::function<bool(int)> deleted;
    uint16_t buffer_len;
    int name_len;        // the record width follows from it (width = name_len + 16)
    std::string junk;    // bytes left after the end mark by some other program
    bool end_mark;
};

// The case's name in test lists and failure messages, instead of its raw bytes.
void PrintTo(const PackCase &c, std::ostream *os) { *os << c.name; }

class PackCases : public testing::TestWithParam<PackCase> {};

TEST_P(PackCases, KeepsTheLiveRecordsInOrderAndCutsTheFile) {
    const PackCase &c = GetParam();
    dbf::ScratchDir dir;
    dbf::TableSpec t = sample_table("t.dbf", c.records, c.deleted, c.name_len);
    t.end_mark = c.end_mark;
    dbf::write_table(t);
    if (!c.junk.empty()) {
        std::vector<uint8_t> all = dbf::read_file("t.dbf");
        all.insert(all.end(), c.junk.begin(), c.junk.end());
        dbf::write_file("t.dbf", all);
    }
    const TableBytes before("t.dbf");
    const std::vector<int32_t> kept = kept_of(t);

    Engine e;
    e.code.buffer_len = c.buffer_len;
    DATA4 *data = d4open(&e.code, "t.dbf");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4pack(data), 0);

    EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, kept));
    EXPECT_EQ(d4reccount(data), int32_t(kept.size()));
    EXPECT_EQ(d4recno(data), -1);
    EXPECT_EQ(data->bof_flag, kept.empty() ? 1 : 0);
    EXPECT_EQ(data->eof_flag, kept.empty() ? 1 : 0);
    EXPECT_EQ(std::string(data->record, data->record_width), std::string(data->record_width, ' '));
    EXPECT_EQ(data->file_locked, 1) << "the lock stays held after the pack";
    EXPECT_EQ(e.code.error_code, 0);
}

bool none(int) { return false; }
bool all(int) { return true; }
bool every_third_or_seventh(int i) { return i % 3 == 0 || i % 7 == 0; }
bool runs_of_deleted(int i) { return (i / 50) % 2 == 1; }

INSTANTIATE_TEST_SUITE_P(
    Pack, PackCases,
    testing::Values(
        PackCase{"NoDeletedRecords", 5, none, 16384, 12, "JUNK AFTER THE MARK", true},
        PackCase{"AllDeleted", 7, all, 16384, 12, "", true},
        PackCase{"EmptyTableWithoutEndMark", 0, none, 16384, 12, "", false},
        PackCase{"OnlyTheFirstDeleted", 4, [](int i) { return i == 1; }, 16384, 12, "", true},
        PackCase{"OnlyTheLastDeleted", 4, [](int i) { return i == 4; }, 16384, 12, "", true},
        // Many buffer refills and flushes, with buffers that are and are not multiples of 1024.
        PackCase{"ManyRecordsDefaultBuffers", 3000, every_third_or_seventh, 16384, 21, "", true},
        PackCase{"ManyRecords2048Buffers", 3000, every_third_or_seventh, 2048, 21, "", true},
        PackCase{"ManyRecords3000Buffers", 3000, runs_of_deleted, 3000, 21, "", true},
        PackCase{"ManyRecordsUnbuffered", 3000, runs_of_deleted, 0, 21, "", true},
        // A record longer than buffer_len: no buffer fits, both passes run unbuffered.
        PackCase{"RecordLongerThanBufferLen", 6, [](int i) { return i == 2 || i == 5; }, 16384, 17000, "", true},
        PackCase{"RecordLongerThanSmallBufferLen", 40, every_third_or_seventh, 1024, 1100, "", true}),
    [](const testing::TestParamInfo<PackCase> &info) { return std::string(info.param.name); });

TEST(Pack, LeavesTheMemoFileAndTheMemoReferencesAlone) {
    dbf::ScratchDir dir;
    dbf::TableSpec t;
    t.file = "talk.dbf";
    t.fields = {{"NPC", 'C', 10}, {"LINES", 'M', 10}};
    for (int i = 1; i <= 30; ++i)
        t.records.push_back({{"npc" + std::to_string(i), i % 4 ? std::string(size_t(i) * 40, char('a' + i % 26)) : ""},
                             i % 3 == 0});
    dbf::write_table(t);
    const TableBytes before("talk.dbf");
    const std::vector<uint8_t> memo_before = dbf::read_file("talk.dbt");

    Engine e;
    DATA4 *data = d4open(&e.code, "talk.dbf");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4pack(data), 0);

    EXPECT_EQ(dbf::read_file("talk.dbf"), image_with(before, kept_of(t)));
    EXPECT_EQ(dbf::read_file("talk.dbt"), memo_before);
}

// A header count one above the records present is accepted on opening (another program
// may have stored the count before the record). The pack keeps the records that are
// there and does not copy the last one twice.
TEST(Pack, CountOneAboveTheRecordsPresentKeepsEachRecordOnce) {
    dbf::ScratchDir dir;
    dbf::TableSpec t = sample_table("t.dbf", 4, [](int i) { return i == 2; });
    t.count = 5;
    dbf::write_table(t);
    const TableBytes before("t.dbf");

    Engine e;
    DATA4 *data = d4open(&e.code, "t.dbf");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4pack(data), 0);
    EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, {1, 3, 4}));
    EXPECT_EQ(d4reccount(data), 3);
}

TEST(Pack, PendingRecordChangeIsWrittenBeforeThePack) {
    dbf::ScratchDir dir;
    dbf::TableSpec t = sample_table("t.dbf", 5, none);
    dbf::write_table(t);

    Engine e;
    DATA4 *data = d4open(&e.code, "t.dbf");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4go(data, 3), 0);
    d4delete(data);  // pending until the table moves or is updated
    ASSERT_EQ(d4pack(data), 0);

    const TableBytes after("t.dbf");
    EXPECT_EQ(after.count(), 4);
    EXPECT_EQ(after.slots(), 4);
    for (int32_t r = 1; r <= 4; ++r) EXPECT_EQ(after.record(r)[0], ' ');
    const std::vector<uint8_t> third = after.record(3);
    EXPECT_EQ(std::string(third.begin() + 1, third.begin() + 13), "name4       ");
}

TEST(PackDeathTest, InvalidDeletionFlagEndsTheProgram) {
    dbf::ScratchDir dir;
    dbf::write_table(sample_table("t.dbf", 5, none));
    dbf::patch_file("t.dbf", TableBytes("t.dbf").header_len + 2 * TableBytes("t.dbf").width, {'X'});
    const std::string out = dir.file("child.out");
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            Engine e;
            d4pack(d4open(&e.code, "t.dbf"));
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_NE(dbf::read_text(out).find("d4delete() - invalid deletion flag detected"), std::string::npos);
}

TEST(PackDeathTest, NullTableIsASevereError) {
    dbf::ScratchDir dir;
    struct Case {
        std::function<void()> call;
        const char *text;
    } cases[] = {{[] { d4pack(nullptr); }, "d4pack()"},
                 {[] { d4pack_data(nullptr); }, "d4pack_data()"},
                 {[] { d4reindex(nullptr); }, "d4reindex()"}};
    for (const Case &c : cases) {
        const std::string out = dir.file("child.out");
        EXPECT_EXIT(
            {
                std::freopen(out.c_str(), "w", stdout);
                c.call();
                std::exit(0);
            },
            testing::ExitedWithCode(1), "");
        const std::string text = dbf::read_text(out);
        EXPECT_NE(text.find("Severe Error Number  -930\r\nUnexpected Parameter\r\n" + std::string(c.text)),
                  std::string::npos)
            << text;
    }
}

// While an earlier error is recorded, each operation returns -1 at once: no lock, no
// write, the table's state as it was.
TEST(Pack, EngineInErrorDoesNothing) {
    struct Case {
        const char *name;
        int16_t (*call)(DATA4 *);
    } cases[] = {{"d4pack", d4pack}, {"d4pack_data", d4pack_data}, {"d4reindex", d4reindex}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dbf::ScratchDir dir;
        dbf::write_table(sample_table("t.dbf", 6, every_third_or_seventh));
        const std::vector<uint8_t> before = dbf::read_file("t.dbf");

        Engine e;
        DATA4 *data = d4open(&e.code, "t.dbf");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(d4go(data, 2), 0);
        e.code.error_code = ERR4_WRITE;
        EXPECT_EQ(c.call(data), -1);
        EXPECT_EQ(e.code.error_code, ERR4_WRITE);
        EXPECT_EQ(data->file_locked, 0);
        EXPECT_EQ(d4recno(data), 2);
        EXPECT_EQ(dbf::read_file("t.dbf"), before);
    }
}

// With no index open, the rebuild that ends a pack locks the table and changes nothing.
TEST(Pack, ReindexWithNoOpenIndexLocksTheTableAndLeavesItAlone) {
    dbf::ScratchDir dir;
    dbf::write_table(sample_table("t.dbf", 6, every_third_or_seventh));
    const std::vector<uint8_t> before = dbf::read_file("t.dbf");

    Engine e;
    DATA4 *data = d4open(&e.code, "t.dbf");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4reindex(data), 0);
    EXPECT_EQ(data->file_locked, 1);
    EXPECT_EQ(e.code.error_code, 0);
    EXPECT_EQ(dbf::read_file("t.dbf"), before);
}

// ---- failures part-way through ------------------------------------------------------------

// A table still positioned on a record after a failure must hold that record's bytes as
// the file now has them: the pass reads other records into the buffer and moves the
// slots, and a later write of the buffer would put them into the wrong slot.
void expect_buffer_matches_its_record(DATA4 *data, const std::string &path) {
    const int32_t rec = d4recno(data);
    if (rec <= 0) {
        EXPECT_EQ(std::string(data->record, data->record_width), std::string(data->record_width, ' '));
        return;
    }
    const TableBytes after(path);
    ASSERT_LE(rec, after.slots());
    const std::vector<uint8_t> slot = after.record(rec);
    EXPECT_EQ(std::string(data->record, data->record_width), std::string(slot.begin(), slot.end()))
        << "the record buffer no longer holds record " << rec;
}

// After any failure the table on disk is still readable and has lost nothing: either the
// header still holds the old count and every record that was to be kept is in one of the
// record slots it covers, or the header holds the new count over exactly the kept records.
void expect_nothing_lost(const std::string &path, const TableBytes &before, const std::vector<int32_t> &kept) {
    const TableBytes after(path);
    ASSERT_GE(after.slots(), after.count()) << "the header counts records the file does not hold";
    if (after.count() == int32_t(kept.size()) && after.count() != before.count()) {
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(after.record(int32_t(i + 1)), before.record(kept[i])) << "record " << kept[i];
        return;
    }
    ASSERT_EQ(after.count(), before.count());
    std::vector<std::vector<uint8_t>> slots;
    for (int32_t s = 1; s <= before.count(); ++s) slots.push_back(after.record(s));
    for (int32_t r : kept) {
        bool found = std::find(slots.begin(), slots.end(), before.record(r)) != slots.end();
        ASSERT_TRUE(found) << "record " << r << " was lost";
    }
}

TEST(PackFault, WriteFailingMidwayIsReportedAndLosesNothingThenTheNextTableEndsTheRun) {
    dbf::ScratchDir dir;
    dbf::TableSpec a = sample_table("a.dbf", 2000, every_third_or_seventh, 24);
    dbf::write_table(a);
    dbf::write_table(sample_table("b.dbf", 10, every_third_or_seventh));
    const TableBytes before("a.dbf");

    Engine e;
    DATA4 *data = d4open(&e.code, "a.dbf");
    ASSERT_NE(data, nullptr);

    p4fault_clear();
    p4fault_set(P4CALL_WRITE, 2, P4_NO_SPACE);  // the copy's second buffer write
    testing::internal::CaptureStdout();
    int16_t rc = d4pack(data);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(p4fault_fired());
    p4fault_clear();

    EXPECT_LT(rc, 0);
    EXPECT_EQ(e.code.error_code, ERR4_WRITE);
    EXPECT_TRUE(contains_nocase(out, "Writing to File")) << out;
    EXPECT_TRUE(contains_nocase(out, "a.dbf")) << out;
    EXPECT_EQ(TableBytes("a.dbf").count(), before.count()) << "the header keeps the old count";
    expect_nothing_lost("a.dbf", before, kept_of(a));

    // The engine stays in error: the next table of the run does not open, and packing
    // the missing table ends the program with the parameter report.
    EXPECT_EQ(d4open(&e.code, "b.dbf"), nullptr);
    const std::string child = dir.file("child.out");
    EXPECT_EXIT(
        {
            std::freopen(child.c_str(), "w", stdout);
            d4pack(d4open(&e.code, "b.dbf"));
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    const std::string text = dbf::read_text(child);
    EXPECT_EQ(text, "\r\n\r\nSevere Error Number  -930\r\nUnexpected Parameter\r\nd4pack()\r\nPress a key ...");
}

// Every platform call of a kind fails in turn (first call, second call, ...) until a pack
// meets no fault: each failed pack is reported and loses nothing.
TEST(PackFault, EveryFailingCallLosesNothing) {
    struct Kind {
        int call;
        int kind;
        int32_t short_count;
        const char *name;
    } kinds[] = {{P4CALL_WRITE, P4_NO_SPACE, -1, "write fails"},
                 {P4CALL_WRITE, P4_NO_SPACE, 100, "short write"},
                 {P4CALL_READ, P4_IO, -1, "read fails"},
                 {P4CALL_LENGTH, P4_IO, -1, "length fails"},
                 {P4CALL_LOCK, P4_IO, -1, "lock fails"},
                 {P4CALL_ALLOC, P4_IO, -1, "allocation fails"}};
    for (const Kind &k : kinds) {
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " at call " + std::to_string(n));
            dbf::ScratchDir dir;
            dbf::TableSpec t = sample_table("t.dbf", 400, every_third_or_seventh, 24);
            dbf::write_table(t);
            const TableBytes before("t.dbf");

            Engine e;
            e.code.buffer_len = 2048;
            DATA4 *data = d4open(&e.code, "t.dbf");
            ASSERT_NE(data, nullptr);
            ASSERT_EQ(d4go(data, 5), 0);
            p4fault_clear();
            p4fault_set(k.call, n, k.kind, k.short_count);
            testing::internal::CaptureStdout();
            int16_t rc = d4pack(data);
            std::string out = testing::internal::GetCapturedStdout();
            const bool fired = p4fault_fired();
            p4fault_clear();
            if (!fired) {
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, kept_of(t)));
                EXPECT_GT(n, 1) << "a pack makes calls of this kind";
                break;
            }
            if (rc == 0) {
                // A fault the pack got round (a copy buffer it could not have) must still
                // give the packed file.
                EXPECT_EQ(dbf::read_file("t.dbf"), image_with(before, kept_of(t)));
            } else {
                EXPECT_LT(e.code.error_code, 0) << "a failed pack must have been reported";
                EXPECT_NE(out.find("Error Number"), std::string::npos);
                expect_nothing_lost("t.dbf", before, kept_of(t));
                expect_buffer_matches_its_record(data, "t.dbf");
            }
            ASSERT_LT(n, 200) << "the fault keeps firing";
        }
    }
}

// ---- another program holding the table ------------------------------------------------------

TEST(PackLock, LockHeldElsewhereIsReturnedWithTheFileUntouched) {
    dbf::ScratchDir dir;
    dbf::write_table(sample_table("t.dbf", 20, every_third_or_seventh));
    const std::vector<uint8_t> before = dbf::read_file("t.dbf");

    const std::string holder = std::string(XBASE4_PROGS_DIR) + "/pack_lock_holder t.dbf 4";
    FILE *pipe = popen(holder.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ASSERT_STREQ(line, "locked\n");

    Engine e;
    e.code.lock_attempts = 2;
    DATA4 *data = d4open(&e.code, "t.dbf");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4pack(data), R4_LOCKED);
    EXPECT_EQ(e.code.error_code, 0);
    EXPECT_EQ(dbf::read_file("t.dbf"), before);

    // With the default of trying until granted, the pack waits for the other program.
    e.code.lock_attempts = -1;
    EXPECT_EQ(d4pack(data), 0);
    EXPECT_EQ(TableBytes("t.dbf").count(), 12);
    pclose(pipe);
}

}  // namespace
