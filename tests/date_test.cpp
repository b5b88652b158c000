// Dates: stored form <-> day numbers <-> display pictures, names, today.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core_test_helpers.h"
#include "xbase4.h"

namespace {

// Runs the date routines on fixed inputs and compares their results with known values. A date
// takes three forms here: eight stored characters, a day number, and text laid out by a picture.
// The three helpers at the top own the output buffers and return strings, so a test compares plain
// values. A blank date and an impossible date stay apart throughout: the first converts to day
// number 0, the second to -1.
std::string assign(int32_t day_number) {
    char out[9] = {};
    date4assign(out, day_number);
    return std::string(out, 8);
}

// The picture is copied into a writable array because the routine upper-cases it in place. Filling
// the output with '#' exposes a missing terminator, as the returned string would then run on into
// the filler.
std::string to_picture(const char *date, const char *picture) {
    char pic[64];
    strcpy(pic, picture);
    char out[64];
    memset(out, '#', sizeof out);
    date4to_picture(date, out, pic);
    return out;
}

std::string from_picture(const char *text, const char *picture) {
    char pic[64];
    strcpy(pic, picture);
    char out[16];
    memset(out, '#', sizeof out);
    date4from_picture(out, text, pic);
    // The filler would still stand here if the routine wrote just the eight date characters, so
    // this proves that it terminates its output and needs nine bytes.
    EXPECT_EQ(out[8], '\0');
    return std::string(out, 8);
}

TEST(Date, StoredFormToDayNumber) {
    struct Case {
        const char *date;
        int32_t day_number;
    } cases[] = {
        {"20000101", 2451545}, {"00010101", 1721426}, {"19930514", 2449122}, {"19960229", 2450143},
        {"19930229", -1},      {"        ", 0},       {"00000101", 1721061}, {"20001231", 2451910},
        {"19001301", -1},      {"19000100", -1},      {"19000229", -1},      {"20000229", 2451604},
        {"abcdefgh", -1},      {"1993    ", -1},
    };
    // Year 0 is accepted and counts 365 days: 1721426 - 1721061. The leap rule shows in 19000229
    // giving -1 while 20000229 gives 2451604, 59 days after 1 January.
    for (const Case &c : cases) EXPECT_EQ(date4to_julian(c.date), c.day_number) << c.date;
}

TEST(Date, DayNumberToStoredFormRoundTrips) {
    EXPECT_EQ(assign(2451545), "20000101");
    EXPECT_EQ(assign(2451910), "20001231");
    EXPECT_EQ(assign(1721426), "00010101");
    EXPECT_EQ(assign(0), "        ");
    EXPECT_EQ(assign(-5), "        ");
    // Every day of 1899..2101 (century and leap-year boundaries) converts both ways.
    for (int32_t j = 2414016; j <= 2488434; ++j) {
        std::string s = assign(j);
        // ASSERT stops at the first bad day; EXPECT would go on and could print tens of thousands
        // of failures.
        ASSERT_EQ(date4to_julian(s.c_str()), j) << s;
    }
    // Beyond year 9999 and before year 1 the year does not fit: stars, never a crash.
    EXPECT_EQ(assign(2147483647).substr(0, 4), "****");
    // Day number 1 is positive, so it takes the stars path and not the blank path of 0 and -5. The
    // month and day characters are left unchecked.
    EXPECT_EQ(assign(1).substr(0, 4), "****");
}

TEST(Date, CalendarHelpers) {
    // In a leap year 31 + 29 + 1 = 61; the same date in 1995 is one less.
    EXPECT_EQ(date4day_of_year(1996, 3, 1), 61);
    EXPECT_EQ(date4day_of_year(1995, 3, 1), 60);
    EXPECT_EQ(date4day_of_year(1995, 12, 31), 365);
    // Months out of range are rejected before any table look-up.
    EXPECT_EQ(date4day_of_year(1995, 13, 1), -1);
    EXPECT_EQ(date4day_of_year(1995, 0, 1), -1);
    EXPECT_EQ(date4day_of_year(1995, -300, 1), -1);
    EXPECT_EQ(date4day_of_year(-1, 1, 1), -1);
    int16_t m = -1, d = -1;
    EXPECT_EQ(date4month_day(1996, 60, &m, &d), 0);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(d, 29);
    // 1995 has 365 days, so day 366 fails, and the failure overwrites both outputs with 0 instead
    // of leaving the 2 and 29 of the call before.
    EXPECT_EQ(date4month_day(1995, 366, &m, &d), -1);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(date4days_before_year(1), 0);
    // 1999 * 365 + 484 leap days = 730119. Adding 1721426, the day number of 1 January of year 1,
    // gives 2451545, the day number of 20000101.
    EXPECT_EQ(date4days_before_year(2000), 730119);
    EXPECT_EQ(date4year_number("19930514"), 1993);
    EXPECT_EQ(date4month_number("19930514"), 5);
    EXPECT_EQ(date4day_number("19930514"), 14);
    EXPECT_EQ(date4year_number("        "), 0);
}

TEST(Date, WeekdaysMonthNamesAndDoubles) {
    EXPECT_EQ(date4weekday("20000101"), 7);
    EXPECT_STREQ(date4weekday_name("20000101"), "Saturday");
    EXPECT_STREQ(date4weekday_name("20000102"), "Sunday");
    EXPECT_EQ(date4weekday("19930229"), 0);
    // An invalid date yields an empty name, not a null pointer, so callers can print the result
    // directly.
    EXPECT_STREQ(date4weekday_name("19930229"), "");
    EXPECT_STREQ(date4month_name("19930514"), "May");
    EXPECT_STREQ(date4month_name("19930914"), "September");
    EXPECT_STREQ(date4month_name("19931314"), "");
    EXPECT_STREQ(date4month_name("        "), "");
    double v = 0;
    EXPECT_EQ(date4get_double("20000101", &v), 0);
    EXPECT_DOUBLE_EQ(v, 2451545.0);
    // A blank date becomes a value above all real day numbers, unlike the 0 of date4to_julian, so
    // it sorts last as a number. An invalid date stays -1.
    EXPECT_DOUBLE_EQ(date4to_double("        "), 1.0E100);
    EXPECT_DOUBLE_EQ(date4to_double("19930229"), -1.0);
}

TEST(Date, ToPicture) {
    struct Case {
        const char *date, *picture, *shown;
    } cases[] = {
        {"19930514", "MM/DD/YY", "05/14/93"},
        {"19930514", "mm/dd/yy", "05/14/93"},
        {"19930514", "DD MMM CCYY", "14 May 1993"},
        {"19930514", "MMMMMMMMMMMM", "May         "},
        {"19930914", "MMMMMMMMM", "September"},
        {"19930914", "MMMM DD", "Sept 14"},
        {"19930114", "MMM", "Jan"},
        {"        ", "MM/DD/YY", "  /  /  "},
        {"        ", "DD MMM CCYY", "           "},
        {"19931514", "MMM", "Dec"},  // month raised or lowered into range
        {"19930514", "CCYYMMDD", "19930514"},
        {"19930514", "YY.MM", "93.05"},
    };
    // The run of M's sets the width of the month name: four cut September to "Sept", twelve pad
    // May with blanks. Month 15 is shown as December, the nearest valid month.
    for (const Case &c : cases) EXPECT_EQ(to_picture(c.date, c.picture), c.shown) << c.picture;
    char pic[] = "dd/mm/yy";
    char out[16];
    date4to_picture("19930514", out, pic);
    EXPECT_STREQ(pic, "DD/MM/YY");  // upper-cased in place
}

TEST(Date, FromPicture) {
    struct Case {
        const char *text, *picture, *stored;
    } cases[] = {
        {"05/14/93", "MM/DD/YY", "19930514"},
        {"14 May 1993", "DD MMM CCYY", "19930514"},
        {"14 may 1993", "DD MMM CCYY", "19930514"},
        {"14 Dec 1993", "DD MMM CCYY", "19931214"},
        {"14 Xyz 1993", "DD MMM CCYY", "19930014"},
        {"        ", "MM/DD/YY", "        "},
        {"05/14", "MM/DD", "19010514"},
        {"1993", "CCYY", "19930101"},
        // A text shorter than its picture reads as blanks past its end.
        {"05/14", "MM/DD/YY", "19000514"},
        {"", "MM/DD/YY", "        "},
        {"14 Se", "DD MMM CCYY", "00000914"},  // a cut name still matches
    };
    // A part that the picture lacks takes a default: "MM/DD" gives year 1901 and "CCYY" gives 1
    // January. A part that is in the picture but blank in the text counts as zero, so "05/14"
    // under "MM/DD/YY" gives 1900. An unknown month name is stored as 00.
    for (const Case &c : cases) EXPECT_EQ(from_picture(c.text, c.picture), c.stored) << c.text << " " << c.picture;
}

TEST(Date, CurrentDateAndClock) {
    char today[9] = {};
    date4current(today);
    int32_t j = date4to_julian(today);
    EXPECT_GT(j, 2451545) << today;  // a valid date after 2000
    char clock[9] = {};
    date4clock_string(clock);
    EXPECT_EQ(clock[2], ':');
    EXPECT_EQ(clock[5], ':');
    // atoi stops at the colon, so this reads the hours alone, and the next check reads the minutes
    // alone.
    EXPECT_LE(atoi(clock), 23);
    EXPECT_LE(atoi(clock + 3), 59);
}

TEST(DateDeathTest, NullArgumentsAreSevereErrors) {
    EXPECT_SEVERE(date4assign(nullptr, 1), -930, MSG_PARM, "date4assign()");
    EXPECT_SEVERE(date4to_julian(nullptr), -930, MSG_PARM, "date4to_julian()");
}

}  // namespace
