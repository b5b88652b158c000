// Opening and closing tables: the header, field descriptors, names and aliases, the
// reports for damaged files, and the field lookups.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using dbf::EngineTest;
using dbf::FieldSpec;
using dbf::RecordSpec;
using dbf::TableSpec;

// The table most tests here open: six fields and three records, the second marked deleted and
// without a memo. A record takes 1 byte for the deletion mark and 10 + 6 + 8 + 8 + 1 + 10 for the
// fields, 44 in all. Many offsets below follow from this layout, so a change to the fields means
// changing them too.
TableSpec players() {
    TableSpec t;
    t.file = "players.dbf";
    t.fields = {{"NAME", 'C', 10},  {"SCORE", 'N', 6, 2}, {"RATE", 'F', 8, 3},
                {"BORN", 'D', 8},   {"ACTIVE", 'L', 1},   {"NOTES", 'M', 10}};
    t.records = {{{"Ann", "12.50", "1.125", "19800102", "T", "first note"}},
                 {{"Bob", "-3", "", "", "F", ""}, true},
                 {{"Cy", "100", "", "20000229", "?", "a longer note"}}};
    // Years count from 1900, so this is 31 December 2001. A fixed old date lets a test tell an
    // untouched header from one that was stamped on closing.
    t.year = 101;
    t.month = 12;
    t.day = 31;
    return t;
}

// Returns the raw bytes of a field in the current record, blanks included. They have no terminator
// in the record buffer, so the length comes from the field. A missing field gives a marker text,
// which makes a comparison fail instead of following a null pointer.
std::string field_text(DATA4 *d, const char *name) {
    FIELD4 *f = d4field(d, name);
    if (!f) return "<no field>";
    return std::string(d4record(d) + f->offset, f->len);
}

// The engine structure code and the directory dir come from EngineTest. Tests that check console
// text set code.quiet to 0 themselves.
class DataOpen : public EngineTest {};

TEST_F(DataOpen, ReadsFieldsRecordsAndHeaderOfABuiltTable) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);

    EXPECT_STREQ(d4alias(d), "PLAYERS");
    EXPECT_EQ(d->version, 0x83);
    EXPECT_EQ(d->last_update[0], 101);
    EXPECT_EQ(d->last_update[1], 12);
    EXPECT_EQ(d->last_update[2], 31);
    EXPECT_EQ(d->num_recs, -1);  // read from the file when first needed
    // 32 bytes of header, six descriptors of 32 bytes and one terminator make 225, which is where
    // the first record starts.
    EXPECT_EQ(d->header_len, 32 + 6 * 32 + 1);
    // No record is current after opening. d4top() or d4go() has to be called before the record
    // buffer holds data from the file.
    EXPECT_EQ(d->rec_num, -1);
    EXPECT_EQ(d->bof_flag, 0);
    EXPECT_EQ(d->eof_flag, 0);
    EXPECT_GE(d->memo_file.file.handle, 0);

    struct Expect {
        const char *name;
        int16_t type;
        uint16_t len;
        int16_t dec;
        uint16_t offset;
    };
    // Offsets start at 1 because byte 0 of a record is the deletion mark. Each following one adds
    // the length before it: 1 + 10 = 11, 11 + 6 = 17, and so on up to 34, where the last 10 bytes
    // complete the 44.
    const Expect fields[] = {{"NAME", 'C', 10, 0, 1},   {"SCORE", 'N', 6, 2, 11},  {"RATE", 'F', 8, 3, 17},
                             {"BORN", 'D', 8, 0, 25},   {"ACTIVE", 'L', 1, 0, 33}, {"NOTES", 'M', 10, 0, 34}};
    ASSERT_EQ(d4num_fields(d), 6);
    EXPECT_EQ(d4record_width(d), 44);
    // d4fieldj() counts from 1, the array from 0.
    for (int16_t j = 1; j <= 6; ++j) {
        FIELD4 *f = d4fieldj(d, j);
        const Expect &e = fields[j - 1];
        EXPECT_STREQ(f->name, e.name);
        EXPECT_EQ(f->type, e.type) << e.name;
        EXPECT_EQ(f->len, e.len) << e.name;
        EXPECT_EQ(f->dec, e.dec) << e.name;
        EXPECT_EQ(f->offset, e.offset) << e.name;
        EXPECT_EQ(f->data, d);
        EXPECT_EQ(f->memo != nullptr, e.type == 'M') << e.name;
    }
    ASSERT_EQ(d->num_memo_fields, 1);
    EXPECT_EQ(d->memo_fields[0].field, d4field(d, "NOTES"));
    EXPECT_EQ(d->memo_fields[0].status, 1);

    // The record buffers start blank.
    EXPECT_EQ(std::string(d->record, 44), std::string(44, ' '));
    EXPECT_EQ(std::string(d->record_old, 44), std::string(44, ' '));

    // This call has to fetch the count from the file, since num_recs was still -1 above.
    EXPECT_EQ(d4reccount(d), 3);
    EXPECT_EQ(d4top(d), 0);
    EXPECT_EQ(field_text(d, "NAME"), "Ann       ");
    EXPECT_EQ(field_text(d, "SCORE"), " 12.50");
    EXPECT_EQ(field_text(d, "BORN"), "19800102");
    EXPECT_EQ(d4deleted(d), 0);
    EXPECT_STREQ(f4memo_str(d4field(d, "NOTES")), "first note");
    EXPECT_EQ(d4go(d, 2), 0);
    EXPECT_EQ(d4deleted(d), 1);
    // Without a memo the field in the record is ten blanks and refers to no entry in the memo
    // file.
    EXPECT_EQ(field_text(d, "NOTES"), std::string(10, ' '));
    EXPECT_EQ(d4go(d, 3), 0);
    EXPECT_EQ(field_text(d, "ACTIVE"), "?");
    EXPECT_STREQ(f4memo_str(d4field(d, "NOTES")), "a longer note");

    EXPECT_EQ(d4close(d), 0);
    EXPECT_EQ(code.data_list.count, 0);
}

TEST_F(DataOpen, NameFormsOpenTheSameFileAndGiveTheBaseAsAlias) {
    TableSpec t = players();
    t.file = "PLAYERS.DBF";
    dbf::write_table(t);
    const std::string in_dir = dir.path() + "/players";
    // The dot in this directory name must not pass for an extension. For data.v2/players the
    // engine still has to add .DBF.
    std::filesystem::create_directory("data.v2");
    t.file = "data.v2/PLAYERS.DBF";
    dbf::write_table(t);
    // Case, extension and directory vary, but each form has to reach the table written as
    // PLAYERS.DBF, and none of them may find its way into the alias.
    for (const std::string &name : {std::string("players"), std::string("players.dbf"),
                                    std::string("Players.Dbf"), in_dir, std::string("data.v2/players")}) {
        DATA4 *d = d4open(&code, name.c_str());
        ASSERT_NE(d, nullptr) << name;
        EXPECT_STREQ(d4alias(d), "PLAYERS") << name;
        const std::string file = d->file.name;
        // Only the last 11 characters are compared, because what stands before them depends on the
        // directory.
        EXPECT_EQ(file.substr(file.size() - 11), "PLAYERS.DBF") << name;
        EXPECT_EQ(d4reccount(d), 3) << name;
        // Both files have the alias PLAYERS, so a table left open here would make the next round
        // fail.
        EXPECT_EQ(d4close(d), 0);
    }
}

TEST_F(DataOpen, SecondOpenOfTheSameAliasIsRefused) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    // The path is written differently, yet the open is refused, because the alias decides.
    EXPECT_EQ(d4open(&code, "./PLAYERS.DBF"), nullptr);
    EXPECT_EQ(code.error_code, ERR4_INFO);
    // The refusal leaves the first table open and on the list.
    EXPECT_EQ(code.data_list.count, 1);
    // A pending error would make the next d4open() return null at once, so it has to be cleared
    // first.
    err4set(&code, 0);

    // A long base name gives its first 10 characters as alias, also for the check.
    TableSpec t = players();
    t.file = "inventory_items.dbf";
    dbf::write_table(t);
    DATA4 *inv = d4open(&code, "inventory_items");
    ASSERT_NE(inv, nullptr);
    EXPECT_STREQ(d4alias(inv), "INVENTORY_");
    // The lookup by alias ignores case but needs the shortened form.
    EXPECT_EQ(d4data(&code, "inventory_"), inv);
    EXPECT_EQ(d4open(&code, "inventory_items.dbf"), nullptr);
    EXPECT_EQ(code.error_code, ERR4_INFO);
}

TEST_F(DataOpen, ReportsTheRefusalOnTheConsole) {
    dbf::write_table(players());
    ASSERT_NE(d4open(&code, "players"), nullptr);
    // With quiet at 0 the report goes to the console, where its text can be captured.
    code.quiet = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(d4open(&code, "players"), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-910"), std::string::npos) << out;
    EXPECT_NE(out.find("Unexpected Information\r\nDatabase file already open\r\nPress a key ..."),
              std::string::npos)
        << out;
}

TEST_F(DataOpen, MissingFileIsReportedOrQuiet) {
    EXPECT_EQ(d4open(&code, "nothere"), nullptr);
    EXPECT_EQ(code.error_code, ERR4_OPEN);
    err4set(&code, 0);
    // With open_error at 0 a missing file is an ordinary outcome: the code is R4_NOT_OPENED
    // instead of ERR4_OPEN.
    code.open_error = 0;
    EXPECT_EQ(d4open(&code, "nothere"), nullptr);
    EXPECT_EQ(code.error_code, R4_NOT_OPENED);
    EXPECT_EQ(code.data_list.count, 0);

    // A name longer than any path fails like any other name that cannot be opened.
    err4set(&code, 0);
    code.open_error = 1;
    const std::string long_name(5000, 'a');
    EXPECT_EQ(d4open(&code, long_name.c_str()), nullptr);
    EXPECT_EQ(code.error_code, ERR4_OPEN);
}

TEST_F(DataOpen, CountOneBeyondTheRecordsOpensTwoBeyondEndsTheProgram) {
    TableSpec t = players();
    // The header claims 4 records while the file holds 3. One too many is tolerated: 3 whole
    // records plus one is the limit.
    t.count = 4;
    dbf::write_table(t);
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    // The count comes from the header as it stands and is not corrected to the 3 records present.
    EXPECT_EQ(d4reccount(d), 4);
    d4close(d);

    // 5 is one past the limit and -1 lies below the range. Both end the program, so each open runs
    // in a child process.
    for (int32_t count : {5, -1}) {
        t.count = count;
        dbf::write_table(t);
        EXPECT_EXIT(
            {
                dbf::reports_to_stderr();
                d4open(&code, "players");
            },
            testing::ExitedWithCode(1), "Severe Error Number  -910\r\nUnexpected Information\r\nCorrupt Database File.")
            << count;
    }
}

// The count check divides the file length by the record length and adds one: for a
// (sparse) file of the largest length a position can give, with header length 0 and
// records of 1 byte, that sum does not fit 32 bits. It must neither overflow nor end the
// program over a count of 0: the header length is refused as any header length of 0 is.
TEST_F(DataOpen, CountCheckOfAFileOfTheLargestLengthDoesNotOverflow) {
    TableSpec t;
    t.file = "huge.dbf";
    t.fields = {};
    t.header_len = 0;
    // With records of 1 byte the division leaves 2147483647 unchanged, and adding one gives
    // 2147483648, just beyond a signed 32-bit number.
    t.record_len = 1;
    t.end_mark = false;
    dbf::write_table(t);
    std::error_code ec;
    std::filesystem::resize_file("huge.dbf", uint64_t(INT32_MAX), ec);
    // Some file systems do not take a file of this size. The test is then skipped, since that says
    // nothing about the engine.
    if (ec) GTEST_SKIP() << "cannot make a sparse file of 2^31 - 1 bytes here: " << ec.message();
    EXPECT_EQ(d4open(&code, "huge"), nullptr);
    EXPECT_EQ(code.error_code, ERR4_DATA);
    EXPECT_EQ(code.data_list.count, 0);
}

// Damaged files: each gives its report, leaves nothing open and nothing allocated, and
// reads nothing outside a buffer (checked by the sanitizer build).
TEST_F(DataOpen, DamagedFilesAreRefusedWithTheirReport) {
    // The intact table has a header of 32 + 2 * 32 + 1 = 97 bytes and records of 1 + 4 + 3 = 8.
    // The cases below change single bytes of this image.
    TableSpec base;
    base.file = "bad.dbf";
    base.fields = {{"A", 'C', 4}, {"B", 'N', 3}};
    base.records = {{{"x", "1"}}, {{"y", "2"}}};
    std::vector<uint8_t> good;
    dbf::build(base, &good, nullptr);

    struct Case {
        const char *what;
        std::function<std::vector<uint8_t>()> bytes;
        int16_t code;
    };
    // Wraps a change into a function that applies it to a fresh copy of the good image, so the
    // damage of one case does not carry over to the next.
    auto with = [&](std::function<void(std::vector<uint8_t> &)> change) {
        return [=]() {
            std::vector<uint8_t> b = good;
            change(b);
            return b;
        };
    };
    // Bytes 8 and 9 of the header hold its length and bytes 10 and 11 the record length, low byte
    // first. Byte 4 is the low byte of the record count. Descriptors start at 32 and 64, each with
    // the type at 11 and the length at 16 and 17.
    const Case cases[] = {
        {"header shorter than 32 bytes", with([](auto &b) { b.resize(20); }), ERR4_READ},
        {"empty file", with([](auto &b) { b.clear(); }), ERR4_READ},
        {"header length 32", with([](auto &b) { b[8] = 32; b[9] = 0; }), ERR4_DATA},
        {"header length 0", with([](auto &b) { b[8] = 0; b[9] = 0; }), ERR4_DATA},
        {"descriptor cut off by the header length", with([](auto &b) { b[8] = 32 + 32 + 20; }), ERR4_DATA},
        {"no terminator, descriptor cut off", with([](auto &b) { b[8] = 32 + 32 + 31; b[32 + 64] = 'C'; }),
         ERR4_DATA},
        {"record length above the fields' sum", with([](auto &b) { b[10] = 9; }), ERR4_DATA},
        {"record length below the fields' sum", with([](auto &b) { b[10] = 7; }), ERR4_DATA},
        {"record length 0", with([](auto &b) { b[10] = 0; b[11] = 0; }), ERR4_DATA},
        {"field lengths that wrap 16 bits", with([](auto &b) {
             // two character fields of 65535 + 3 bytes: their sum wraps to the header's 8
             b[32 + 11] = 'X'; b[32 + 16] = 0xFF; b[32 + 17] = 0xFF;
             b[64 + 11] = 'X'; b[64 + 16] = 3; b[64 + 17] = 0;
             // The deletion mark and the two fields add up to 1 + 65535 + 3 = 65539, which in 16
             // bits is 3. The record length is set to that same 3, so a sum kept in 16 bits would
             // agree with the header. The table is refused only if the sum is wider.
             b[10] = 3; b[11] = 0;
         }), ERR4_DATA},
        {"header running past the end of the file", with([](auto &b) { b.resize(90); b[4] = 0; }), ERR4_DATA},
    };
    // The builder's table itself opens (and the table pool exists from here on).
    dbf::write_file("bad.dbf", good);
    DATA4 *d = d4open(&code, "bad");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4close(d), 0);
    // Taken after one complete open and close, so the count already includes what the engine keeps
    // between tables. From here on a failed open must leave it unchanged.
    const int16_t live = mem4registry_count();

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dbf::write_file("bad.dbf", c.bytes());
        EXPECT_EQ(d4open(&code, "bad"), nullptr);
        EXPECT_EQ(code.error_code, c.code);
        EXPECT_EQ(code.data_list.count, 0);
        // The cases fail at different stages of the open, after different amounts of memory were
        // taken. Each has to release what it had.
        EXPECT_EQ(mem4registry_count(), live);
        err4set(&code, 0);
    }
}

TEST_F(DataOpen, DamagedHeaderReportNamesTheFile) {
    TableSpec t;
    t.file = "bad.dbf";
    t.fields = {{"A", 'C', 4}};
    // One field of 4 bytes and the deletion mark make 5, so a record length of 9 cannot be right.
    t.record_len = 9;
    dbf::write_table(t);
    code.quiet = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(d4open(&code, "bad"), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-200\r\nFile is not a Data File\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("BAD.DBF\r\nPress a key ..."), std::string::npos) << out;
}

TEST_F(DataOpen, FieldLengthsFromOneOrTwoDescriptorBytes) {
    TableSpec t;
    t.file = "wide.dbf";
    // 300 does not fit one byte. It is stored as 44 in byte 16 and 1 in byte 17: 1 * 256 + 44.
    t.fields = {{"LONGTEXT", 'C', 300}, {"AMOUNT", 'N', 12, 4}, {"FLAG", 'L', 1}};
    t.records = {{{std::string(299, 'a') + "z", "3.1416", "T"}}};
    dbf::write_table(t);
    std::vector<uint8_t> bytes = dbf::read_file("wide.dbf");
    ASSERT_EQ(bytes[32 + 16], 44);
    ASSERT_EQ(bytes[32 + 17], 1);

    // Byte 17 of an L (or D, M, G) field is not part of its length.
    dbf::patch_file("wide.dbf", 32 + 64 + 17, {7});
    DATA4 *d = d4open(&code, "wide");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4fieldj(d, 1)->len, 300);
    EXPECT_EQ(d4fieldj(d, 2)->len, 12);
    // For a numeric field byte 17 holds the decimals, so the same byte has a different meaning for
    // each group of types.
    EXPECT_EQ(d4fieldj(d, 2)->dec, 4);
    EXPECT_EQ(d4fieldj(d, 3)->len, 1);
    EXPECT_EQ(d4fieldj(d, 3)->dec, 0);
    EXPECT_EQ(d4record_width(d), 1 + 300 + 12 + 1);
    ASSERT_EQ(d4top(d), 0);
    // The field starts at offset 1, so its 300th and last byte is at offset 300. This shows that
    // the whole wide field was read.
    EXPECT_EQ(d4record(d)[300], 'z');
}

TEST_F(DataOpen, TypeLettersAreReadInUpperCaseAndNamesCutAtTen) {
    TableSpec t;
    t.file = "lower.dbf";
    // The first name has 11 characters and fills its place in the descriptor without a terminator.
    // The engine keeps 10 of them and ends the string itself.
    t.fields = {{"ABCDEFGHIJK", 'c', 3}, {"n", 'n', 5, 1}, {"M", 'm', 10}};
    dbf::write_table(t);
    DATA4 *d = d4open(&code, "lower");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d4fieldj(d, 1)->name, "ABCDEFGHIJ");
    EXPECT_EQ(d4fieldj(d, 1)->type, 'C');
    EXPECT_EQ(d4fieldj(d, 2)->type, 'N');
    EXPECT_EQ(d4fieldj(d, 2)->dec, 1);
    EXPECT_EQ(d4fieldj(d, 3)->type, 'M');
    EXPECT_EQ(d->num_memo_fields, 1);
    // A name stored in lower case by another program is still found.
    EXPECT_EQ(d4field_number(d, "N"), 2);
    EXPECT_EQ(d4field_number(d, "n"), 2);
}

TEST_F(DataOpen, TableWithoutFieldsOpens) {
    TableSpec t;
    t.file = "empty.dbf";
    dbf::write_table(t);
    DATA4 *d = d4open(&code, "empty");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4num_fields(d), 0);
    // Only the deletion mark is left in a record.
    EXPECT_EQ(d4record_width(d), 1);
    EXPECT_EQ(d4field(d, "X"), nullptr);
    // With no fields even number 1 is beyond the end and ends the program, while the lookup by
    // name above only returns null.
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            d4fieldj(d, 1);
        },
        testing::ExitedWithCode(1), "-910\r\nUnexpected Information\r\nd4fieldj\\(\\)");
}

TEST_F(DataOpen, MemoBitOpensTheMemoFileEvenWithoutMemoFields) {
    TableSpec t;
    t.file = "notes.dbf";
    t.fields = {{"A", 'C', 4}};
    // 0x83 is 3 with the high bit set, and that bit announces a memo file. The engine goes by it
    // and not by the field types, so this table gets an open memo file though it has only a
    // character field.
    t.version = 0x83;
    dbf::write_table(t);
    DATA4 *d = d4open(&code, "notes");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->num_memo_fields, 0);
    ASSERT_GE(d->memo_file.file.handle, 0);
    EXPECT_EQ(d->memo_file.block_size, 512);
    const std::string memo = d->memo_file.file.name;
    EXPECT_EQ(memo.substr(memo.size() - 9), "NOTES.DBT");
    EXPECT_EQ(d4close(d), 0);

    // Without the memo file the table does not open.
    std::remove("notes.dbt");
    EXPECT_EQ(d4open(&code, "notes"), nullptr);
    EXPECT_EQ(code.error_code, ERR4_OPEN);
    // The table file itself could be opened, so the failure of the memo file has to close it again
    // and take the table off the list.
    EXPECT_EQ(code.data_list.count, 0);
}

TEST_F(DataOpen, AutomaticIndexOpeningFailsAsAMissingGroupFile) {
    dbf::write_table(players());
    // Opening the table now includes opening its index file, and there is none. The whole open
    // fails, and the report tells the user which setting to turn off.
    code.autoOpen = 1;
    code.quiet = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(d4open(&code, "players"), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code.error_code, ERR4_OPEN);
    EXPECT_NE(out.find("Opening File\r\nSet CODE4.autoOpen to 'off'\r\n"), std::string::npos) << out;
    EXPECT_EQ(code.data_list.count, 0);

    err4set(&code, 0);
    code.open_error = 0;
    // quiet is still 0, so the silence comes from open_error alone.
    testing::internal::CaptureStdout();
    EXPECT_EQ(d4open(&code, "players"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(code.error_code, R4_NOT_OPENED);
    EXPECT_EQ(code.data_list.count, 0);
}

TEST_F(DataOpen, FieldLookupByNameIgnoresCaseAndTrailingBlanks) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4field_number(d, "score   "), 2);
    EXPECT_EQ(d4field_number(d, "Notes"), 6);
    EXPECT_EQ(d4field(d, "born"), d4fieldj(d, 4));
    EXPECT_EQ(code.error_code, 0);

    EXPECT_EQ(d4field_number(d, " score"), -1);  // leading blanks count
    EXPECT_EQ(code.error_code, ERR4_FIELD_NAME);
    err4set(&code, 0);
    // A null name is treated as a name that is not found and sets the same code. A null table, in
    // contrast, ends the program.
    EXPECT_EQ(d4field(d, nullptr), nullptr);
    EXPECT_EQ(code.error_code, ERR4_FIELD_NAME);
    err4set(&code, 0);

    // With this flag at 0 a caller can probe for a field: the result is null and no error stays
    // pending to block later calls.
    code.field_name_error = 0;
    EXPECT_EQ(d4field(d, "nosuch"), nullptr);
    EXPECT_EQ(code.error_code, 0);
}

TEST_F(DataOpen, AliasSetTakesTenCharactersInUpperCase) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    const char text[] = "Roster_of_all_players";
    d4alias_set(d, text);
    EXPECT_STREQ(d4alias(d), "ROSTER_OF_");
    // The upper-case form is made in the table's own alias and the caller's text stays as it was.
    EXPECT_STREQ(text, "Roster_of_all_players");
    EXPECT_EQ(d4data(&code, "roster_of_"), d);
    // The alias is replaced, not added to, so the old one no longer finds the table.
    EXPECT_EQ(d4data(&code, "players"), nullptr);
}

TEST_F(DataOpen, CloseWritesAPendingChangeAndStampsTheDate) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d4go(d, 2), 0);
    // The name is written straight into the record buffer, past the deletion mark at byte 0.
    std::memcpy(d4record(d) + 1, "Zed", 3);
    // Record 2 was marked deleted. Recalling it changes the mark to a blank, and the close then
    // writes the record with both changes.
    d4recall(d);
    EXPECT_EQ(d4close(d), 0);

    unsigned char today[3];
    u4today(today);
    std::vector<uint8_t> b = dbf::read_file("players.dbf");
    // The first record starts at 225 and is 44 bytes long, so the second starts at 269. The 11
    // bytes compared are the mark and the ten of NAME.
    const size_t rec2 = 32 + 6 * 32 + 1 + 44;
    EXPECT_EQ(std::string(b.begin() + long(rec2), b.begin() + long(rec2) + 11), " Zed       ");
    EXPECT_EQ(b[1], today[0]);
    EXPECT_EQ(b[2], today[1]);
    EXPECT_EQ(b[3], today[2]);
    EXPECT_EQ(dbf::get_u32(b, 4), 3u);  // the count is not rewritten

    // A table that was only read keeps its header date.
    d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    // The date is changed on disk while the table is open. If the close wrote the header, the 90
    // would be replaced by the date read on opening or by today's.
    dbf::patch_file("players.dbf", 1, {90, 1, 2});
    d4top(d);
    d4bottom(d);
    EXPECT_EQ(d4close(d), 0);
    b = dbf::read_file("players.dbf");
    EXPECT_EQ(b[1], 90);
}

// A close that begins with an error pending still runs every step and ends with that
// error. A pending change is written, except after a unique-key error: the change that
// caused it is dropped.
TEST_F(DataOpen, CloseKeepsThePendingErrorAndReleasesEverything) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    d4close(d);
    // Measured after a complete open and close, so that memory the engine keeps for later tables
    // does not look like a leak.
    const int16_t live = mem4registry_count();
    // Byte 226: the first record starts at 225, and its deletion mark takes one byte.
    const size_t name1 = 32 + 6 * 32 + 1 + 1;

    const struct {
        int16_t pending;
        const char *on_disk;
    } cases[] = {{ERR4_READ, "Zed"}, {ERR4_UNIQUE, "Ann"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pending);
        // The table is written anew in each round, because the first round leaves Zed in the file
        // and the second expects Ann.
        dbf::write_table(players());
        d = d4open(&code, "players");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d4top(d), 0);
        f4memo_str(d4field(d, "NOTES"));  // a memo buffer to free
        // The lock is taken before the error is set, so the close starts with a lock already held.
        ASSERT_EQ(d4lock(d, 1), 0);
        std::memcpy(d4record(d) + 1, "Zed", 3);
        // Writing into the buffer directly goes unnoticed by the engine. This call flags the
        // record as changed, and without it the close would have nothing to write.
        d4changed(d, 1);
        err4set(&code, c.pending);
        // The steps of the close run with the error pending and must not replace it by a code of
        // their own or by 0.
        EXPECT_EQ(d4close(d), c.pending);
        EXPECT_EQ(code.error_code, c.pending);
        EXPECT_EQ(code.data_list.count, 0);
        EXPECT_EQ(mem4registry_count(), live);
        const std::vector<uint8_t> b = dbf::read_file("players.dbf");
        EXPECT_EQ(std::string(b.begin() + long(name1), b.begin() + long(name1) + 3), c.on_disk);
        err4set(&code, 0);
    }
}

// Every platform call of an open, made to fail in turn: the open reports and returns
// null, or succeeds; nothing stays open or allocated either way.
TEST_F(DataOpen, AFailingPlatformCallAtAnyPointOfTheOpenLeavesNothingBehind) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    d4close(d);
    const int16_t live = mem4registry_count();
    const std::vector<uint8_t> table = dbf::read_file("players.dbf");
    const std::vector<uint8_t> memo = dbf::read_file("players.dbt");

    // Round n lets the nth platform call fail. The first round in which the fault does not fire
    // means the open needs fewer than n calls, so all of them have been covered. 200 is only an
    // upper bound for the loop.
    for (int32_t n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        p4fault_clear();
        p4fault_set(P4CALL_ANY, n, P4_IO);
        d = d4open(&code, "players");
        // Read before the fault is cleared, and cleared before d4close(), so that a fault not yet
        // reached cannot hit the close instead of the open.
        const bool fired = p4fault_fired() != 0;
        p4fault_clear();
        if (d) {
            d4close(d);
        } else {
            // An open that returns null without a fault would be a failure with no cause.
            EXPECT_TRUE(fired) << code.error_code;
            EXPECT_LT(code.error_code, 0);
        }
        err4set(&code, 0);
        EXPECT_EQ(code.data_list.count, 0);
        EXPECT_EQ(mem4registry_count(), live);
        // Opening must not write, whether it succeeds or not, so both files stay the same byte for
        // byte.
        ASSERT_EQ(dbf::read_file("players.dbf"), table);
        ASSERT_EQ(dbf::read_file("players.dbt"), memo);
        if (!fired) break;
    }
    d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4reccount(d), 3);
}

TEST_F(DataOpen, ShortReadsOfTheHeaderAreRefused) {
    dbf::write_table(players());
    for (int32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        p4fault_clear();
        p4fault_set(P4CALL_READ, n, P4_IO, 3);
        DATA4 *d = d4open(&code, "players");
        // The open made fewer than n reads. It must then succeed, and there is nothing further to
        // try.
        if (!p4fault_fired()) {
            ASSERT_NE(d, nullptr);
            break;
        }
        EXPECT_EQ(d, nullptr);
        // Should the open succeed against expectation, closing the table keeps the next round from
        // being refused for its alias.
        if (d) d4close(d);
        EXPECT_LT(code.error_code, 0);
        err4set(&code, 0);
    }
}

TEST_F(DataOpen, EngineInErrorOpensNothing) {
    dbf::write_table(players());
    err4set(&code, ERR4_WRITE);
    EXPECT_EQ(d4open(&code, "players"), nullptr);
    // The error that was pending stays as it was. The refusal does not put a code of its own in
    // its place.
    EXPECT_EQ(code.error_code, ERR4_WRITE);
    EXPECT_EQ(code.data_list.count, 0);
}

TEST_F(DataOpen, ProgrammingErrorsEndTheProgram) {
    dbf::write_table(players());
    DATA4 *d = d4open(&code, "players");
    ASSERT_NE(d, nullptr);
    struct Case {
        const char *text;
        std::function<void()> call;
    };
    // The texts are used as regular expressions, so their parentheses are escaped. Field number 0
    // belongs here as a bad parameter, while a number past the last field is reported as -910
    // further down.
    const Case cases[] = {
        {"d4open\\(\\)", [&] { d4open(nullptr, "players"); }},
        {"d4open\\(\\)", [&] { d4open(&code, nullptr); }},
        {"d4close\\(\\)", [] { d4close(nullptr); }},
        {"d4field\\(\\)", [] { d4field(nullptr, "A"); }},
        {"d4field_number\\(\\)", [] { d4field_number(nullptr, "A"); }},
        {"d4fieldj\\(\\)", [&] { d4fieldj(d, 0); }},
        {"d4num_fields\\(\\)", [] { d4num_fields(nullptr); }},
        {"d4record_width\\(\\)", [] { d4record_width(nullptr); }},
        {"d4alias\\(\\)", [] { d4alias(nullptr); }},
        {"d4alias_set\\(\\)", [&] { d4alias_set(d, nullptr); }},
    };
    for (const Case &c : cases) {
        // Each call ends the program, so it runs in a child process, and d stays open and usable
        // for the next case.
        EXPECT_EXIT(
            {
                dbf::reports_to_stderr();
                c.call();
            },
            testing::ExitedWithCode(1), std::string("-930\r\nUnexpected Parameter\r\n") + c.text)
            << c.text;
    }
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            d4fieldj(d, 7);
        },
        testing::ExitedWithCode(1), "-910\r\nUnexpected Information\r\nd4fieldj\\(\\)");

    // A zeroed structure that never went through d4init() is recognised and reported by d4open()
    // instead of being used.
    CODE4 raw{};
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            d4open(&raw, "players");
        },
        testing::ExitedWithCode(1), "-950\r\nUnexpected Result\r\nd4init\\(\\) has not been called.");
}

}  // namespace
