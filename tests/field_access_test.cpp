// Field access: typed reads and writes of the record buffer by field type.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core_test_helpers.h"
#include "dbf_builder.h"
#include "engine_record.h"
#include "xbase4.h"

namespace {

using dbf::Engine;

// Copies exactly f4len() bytes starting at f4ptr(), since a field's bytes in the record are not
// zero terminated. Padding therefore takes part in each comparison, and expected strings must have
// the field's full width.
std::string slice(FIELD4 *f) { return std::string(f4ptr(f), f4len(f)); }

// Each test starts on record 1 of a freshly written one-record table. The directory is declared
// before the engine, so it is constructed first and destroyed last.
class FieldAccess : public ::testing::Test {
protected:
    void SetUp() override {
        dbf::TableSpec t;
        t.file = "fields.dbf";
        // Byte 0 of a record is the deletion flag, so NAME takes bytes 1 to 5, SCORE 6 to 13,
        // COUNT 14 to 18, SMALL 19 to 21, RATE 22 to 27 and BORN 28 to 35. Changing a width moves
        // the offsets used by the write-back test.
        t.fields = {{"NAME", 'C', 5},
                    {"SCORE", 'N', 8, 2},
                    {"COUNT", 'N', 5},
                    {"SMALL", 'N', 3},
                    {"RATE", 'F', 6, 1},
                    {"BORN", 'D', 8},
                    {"OK", 'L', 1},
                    {"NOTES", 'M', 10},
                    {"LONGTEXT", 'C', 300}};
        t.records = {{{"Ann", "12.5", "7", "1", "0.5", "19930514", "T", "", "x"}}};
        dbf::write_table(t);
        data = d4open(&e.code, "fields");
        // A fatal failure here skips the test body, but TearDown() still runs, which is why it
        // checks for null.
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(d4go(data, 1), 0);
    }
    void TearDown() override {
        if (data != nullptr) d4close(data);
    }
    // A failed lookup is recorded but null is still returned, because the ASSERT macros work only
    // in functions returning void.
    FIELD4 *field(const char *name) {
        FIELD4 *f = d4field(data, name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    dbf::ScratchDir dir;
    Engine e;
    DATA4 *data = nullptr;
};

TEST_F(FieldAccess, ReadsStoredValuesByType) {
    EXPECT_STREQ(file4str(field("NAME")), "Ann  ");
    EXPECT_DOUBLE_EQ(f4double(field("SCORE")), 12.5);
    EXPECT_EQ(file4long(field("COUNT")), 7);
    EXPECT_DOUBLE_EQ(f4double(field("RATE")), 0.5);
    // Dates read as day numbers: 19930514 is 2423 days before 2451545, the number of 20000101.
    EXPECT_EQ(file4long(field("BORN")), 2449122);
    EXPECT_DOUBLE_EQ(f4double(field("BORN")), 2449122.0);
    EXPECT_EQ(*f4ptr(field("OK")), 'T');
    EXPECT_EQ(file4long(field("NOTES")), 0);  // blank reference

    // A field declared as 'F' reports itself as 'N', so callers need to handle one numeric type
    // only.
    EXPECT_EQ(f4type(field("RATE")), 'N');
    EXPECT_EQ(f4type(field("BORN")), 'D');
    EXPECT_EQ(f4type(field("NOTES")), 'M');
    EXPECT_EQ(f4len(field("LONGTEXT")), 300);
    EXPECT_EQ(f4decimals(field("SCORE")), 2);
    EXPECT_STREQ(f4name(field("SCORE")), "SCORE");
    EXPECT_EQ(f4data(field("SCORE")), data);
    EXPECT_EQ(d4changed(data, -1), 0);  // reading marks nothing
}

TEST_F(FieldAccess, NumbersAreRightAlignedWithTheFieldsDecimalsOrStars) {
    struct Case {
        const char *field;
        double value;
        bool as_long;
        // The whole slice after the assignment. -0.5 in SCORE becomes "-0.50", five characters,
        // with three blanks in front; 2.26 in RATE is rounded to its single decimal, 2.3.
        const char *stored;
    } cases[] = {
        {"SCORE", 3.14159, false, "    3.14"},
        {"SCORE", -0.5, false, "   -0.50"},
        {"SCORE", 123456.0, false, "********"},  // 9 characters needed
        {"SCORE", 42, true, "   42.00"},
        {"COUNT", 42, true, "   42"},
        {"COUNT", -42, true, "  -42"},
        {"COUNT", 123456, true, "*****"},
        {"SMALL", 1000, false, "***"},
        {"SMALL", 999, true, "999"},
        {"RATE", 2.26, false, "   2.3"},
        {"RATE", 12345.0, false, "******"},
        {"NOTES", 7, true, "         7"},  // a memo field's block reference
    };
    // Cases for the same field overwrite one another, and the checks after the loop depend on the
    // last ones: NOTES ends with 7 and RATE with stars.
    for (const Case &c : cases) {
        FIELD4 *f = field(c.field);
        if (c.as_long) f4assign_long(f, int32_t(c.value));
        else f4assign_double(f, c.value);
        EXPECT_EQ(slice(f), c.stored) << c.field << " " << c.value;
    }
    EXPECT_EQ(file4long(field("NOTES")), 7);
    EXPECT_DOUBLE_EQ(f4double(field("RATE")), 0.0);  // stars read as no number
}

TEST_F(FieldAccess, CharacterFieldsArePaddedOrCut) {
    FIELD4 *name = field("NAME");
    f4assign_n(name, "abcdefg", 3);
    EXPECT_EQ(slice(name), "abc  ");
    // Seven characters are offered to a field of five, so the last two are dropped.
    f4assign_n(name, "abcdefg", 7);
    EXPECT_EQ(slice(name), "abcde");
    // Source and destination overlap. Blanking the field before copying would destroy the source;
    // here "bcde" has to move one place left before the last byte is blanked.
    f4assign_n(name, f4ptr(name) + 1, 4);  // the field's own tail
    EXPECT_EQ(slice(name), "bcde ");
    f4assign(name, "Z");
    EXPECT_EQ(slice(name), "Z    ");
    // A null source is accepted with a count of 0 and blanks the field. With a count of 3 it is a
    // severe error.
    f4assign_n(name, nullptr, 0);
    EXPECT_EQ(slice(name), "     ");
    f4assign(field("OK"), "F");
    EXPECT_EQ(slice(field("OK")), "F");
    f4blank(field("BORN"));
    EXPECT_EQ(slice(field("BORN")), "        ");
    EXPECT_EQ(d4changed(data, -1), 1);
    // The neighbours of each slice are untouched.
    EXPECT_EQ(slice(field("SCORE")), "    12.5");
}

TEST_F(FieldAccess, NcpyAndFile4str) {
    FIELD4 *text = field("LONGTEXT");
    f4assign(text, "0123456789");
    char buf[8];
    memset(buf, '#', sizeof buf);
    // The size includes the terminator: 4 leaves room for three characters, and the result is the
    // number copied without the zero.
    EXPECT_EQ(f4ncpy(text, buf, 4), 3);
    EXPECT_STREQ(buf, "012");
    memset(buf, '#', sizeof buf);
    // With size 0 not even a terminator is written, so the '#' filler must survive.
    EXPECT_EQ(f4ncpy(text, buf, 0), 0);
    EXPECT_EQ(buf[0], '#');
    char small[8];
    EXPECT_EQ(f4ncpy(field("NAME"), small, sizeof small), 5);
    EXPECT_STREQ(small, "Ann  ");

    // One shared buffer, grown to the widest field asked for, trailing blanks kept.
    char *first = file4str(text);
    EXPECT_EQ(strlen(first), 300u);
    EXPECT_EQ(std::string(first, 10), "0123456789");
    // The second call overwrites the text returned by the first. A caller that needs both values
    // must copy the first one before calling again.
    char *second = file4str(field("NAME"));
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Ann  ");
}

TEST_F(FieldAccess, DatesAreStoredAsDayNumbers) {
    FIELD4 *born = field("BORN");
    f4assign_long(born, 2451545);
    EXPECT_EQ(slice(born), "20000101");
    EXPECT_EQ(file4long(born), 2451545);
    // The fraction is dropped, giving 2451910, which is 365 days after 20000101 and so the last
    // day of that leap year.
    f4assign_double(born, 2451910.9);  // truncated toward zero
    EXPECT_EQ(slice(born), "20001231");
    // Day number 0 stands for a blank date in both directions.
    f4assign_long(born, 0);
    EXPECT_EQ(slice(born), "        ");
    EXPECT_EQ(file4long(born), 0);
    EXPECT_DOUBLE_EQ(f4double(born), 0.0);
    // Text assignment stores the characters without checking the date. 1993 has no 29 February, so
    // the number reads as -1.
    f4assign(born, "19930229");
    EXPECT_EQ(file4long(born), -1);
    EXPECT_DOUBLE_EQ(f4double(born), -1.0);
    double d = 0;
    // The return value stays 0 for an invalid date; the -1 arrives through the output argument.
    EXPECT_EQ(f4double2(born, &d), 0);
    EXPECT_DOUBLE_EQ(d, -1.0);
    // Doubles no day number can hold give no undefined conversion.
    f4assign_double(born, 1e300);
    EXPECT_EQ(slice(born).substr(0, 4), "****");
    f4assign_double(born, -1e300);
    EXPECT_EQ(slice(born), "        ");
}

TEST_F(FieldAccess, AssignmentsAreWrittenBackWhenTheTableMoves) {
    f4assign(field("NAME"), "Bea");
    f4assign_double(field("SCORE"), 99.99);
    f4assign_long(field("BORN"), 2451545);
    ASSERT_EQ(d4go(data, 1), 0);  // writes the changed record, then rereads it
    EXPECT_EQ(slice(field("NAME")), "Bea  ");
    // The table is closed before its file is read, and the pointer is cleared so that TearDown()
    // does not close it again.
    ASSERT_EQ(d4close(data), 0);
    data = nullptr;
    std::vector<uint8_t> bytes = dbf::read_file("fields.dbf");
    // The header length is at offset 8 of a DBF file, and the first record begins right after the
    // header. Forty bytes of it reach past BORN, which ends at byte 35.
    uint16_t header_len = dbf::get_u16(bytes, 8);
    std::string rec(bytes.begin() + header_len, bytes.begin() + header_len + 40);
    // The leading blank is the deletion flag, followed by NAME in five bytes and SCORE in eight.
    EXPECT_EQ(rec.substr(0, 14), " Bea     99.99");
    EXPECT_NE(rec.find("20000101"), std::string::npos);
}

TEST_F(FieldAccess, ErrorStateStopsNumberAssignments) {
    // The code is set directly, so nothing is reported. The three assignments must then leave the
    // bytes from SetUp() as they were.
    e.code.error_code = -70;
    f4assign_long(field("COUNT"), 1);
    f4assign_double(field("SCORE"), 1.0);
    f4assign_long(field("BORN"), 2451545);
    e.code.error_code = 0;
    EXPECT_EQ(slice(field("COUNT")), "    7");
    EXPECT_EQ(slice(field("SCORE")), "    12.5");
    EXPECT_EQ(slice(field("BORN")), "19930514");
}

using FieldAccessDeathTest = FieldAccess;

TEST_F(FieldAccessDeathTest, NullArgumentsAreSevereErrors) {
    EXPECT_SEVERE(f4assign(nullptr, "x"), -930, MSG_PARM, "f4assign()");
    EXPECT_SEVERE(f4assign(field("NAME"), nullptr), -930, MSG_PARM, "f4assign()");
    EXPECT_SEVERE(f4assign_n(field("NAME"), nullptr, 3), -930, MSG_PARM, "f4assign_n()");
    EXPECT_SEVERE(f4type(nullptr), -930, MSG_PARM, "f4type()");
    EXPECT_SEVERE(file4long(nullptr), -930, MSG_PARM, "file4long()");
}

// A date descriptor of another width than 8 (damaged or foreign) never makes a date
// conversion read or write beyond the field's slice.
TEST(FieldAccessBadDescriptor, ShortDateFieldStaysInItsSlice) {
    dbf::ScratchDir dir;
    dbf::TableSpec t;
    t.file = "short.dbf";
    // The record is 9 bytes long: the flag, NAME at 1 to 4 and WHEN at 5 to 8. Index 9 is
    // therefore the first byte behind it.
    t.fields = {{"NAME", 'C', 4}, {"WHEN", 'D', 4}};
    t.records = {{{"abcd", "1993"}}};
    dbf::write_table(t);
    Engine e;
    DATA4 *data = d4open(&e.code, "short");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4go(data, 1), 0);
    FIELD4 *when = d4field(data, "WHEN");
    EXPECT_EQ(file4long(when), -1);  // "1993" and blanks: no month
    f4assign_long(when, 2451545);
    // The full date would be "20000101"; the four bytes of the field hold its year.
    EXPECT_EQ(slice(when), "2000");
    EXPECT_EQ(d4record(data)[9], '\0');  // the byte behind the record is untouched
    EXPECT_EQ(slice(d4field(data, "NAME")), "abcd");
    d4close(data);
}

}  // namespace
