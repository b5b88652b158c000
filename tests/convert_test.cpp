// Conversions: text to numbers, fixed-width number texts, picture copies, trimming, case
// and the shift count.
#include <cmath>
#include <cstring>
#include <string>

#include "core_test_helpers.h"
#include "xbase4.h"

namespace {

// Formats into a guarded buffer and checks nothing was written past the width.
std::string dtoa(double value, int16_t width, int16_t decimals) {
    // 140 bytes hold the widest field the tests ask for, 128, plus the marker byte that follows
    // it.
    char out[140];
    std::memset(out, '#', sizeof(out));
    c4dtoa45(value, out, width, decimals);
    // The buffer was filled with '#', so a terminator written at out[width] would show up here as
    // a zero byte.
    EXPECT_EQ(out[width], '#') << "no terminator, nothing beyond the width";
    // The length is given explicitly because the formatted text has no terminator to stop at.
    return std::string(out, static_cast<size_t>(width));
}

// A negative width asks for zero padding and its magnitude is the field size: 42 with width -5
// fills five characters, "00042".
std::string ltoa(int32_t value, int16_t width) {
    char out[40];
    std::memset(out, '#', sizeof(out));
    c4long_to_str(value, out, width);
    // The sign of the width only selects the padding, so it is dropped before the width is used as
    // an index and a length.
    const size_t w = static_cast<size_t>(width < 0 ? -width : width);
    EXPECT_EQ(out[w], '#');
    return std::string(out, w);
}

// A value that does not fit fills the field with stars, but a lone leading zero is given up first.
// So -0.5 with one decimal needs four characters, yet fits width 3 as "-.5", while 1.5 with two
// decimals has no zero to drop and gives "***". A negative value that rounds to zero keeps its
// sign (" -0.00"), whereas negative zero itself prints without one.
TEST(Dtoa45, FixedWidthNumbers) {
    struct Case {
        double value;
        int16_t width, decimals;
        const char *text;
    } cases[] = {
        {3.14159, 8, 2, "    3.14"},
        {-0.5, 5, 1, " -0.5"},
        {0.05, 6, 3, " 0.050"},
        {999, 2, 0, "**"},
        {-0.5, 3, 1, "-.5"},
        {0.5, 3, 2, ".50"},
        {0, 3, 2, ".00"},  // zero fits wherever 0.5 does
        {-0.0, 3, 2, ".00"},
        {1.5, 3, 2, "***"},
        {0, 3, 0, "  0"},
        {0, 6, 2, "  0.00"},
        {-0.0, 4, 0, "   0"},
        {42, 5, 0, "   42"},
        {-42, 5, 0, "  -42"},
        {-42, 2, 0, "**"},
        {-5, 1, 0, "*"},
        {5, 1, 0, "5"},
        {9.99, 3, 1, "***"},      // rounds to 10.0
        {9.96, 5, 1, " 10.0"},    // rounding carries into the integer part
        {0.004, 5, 2, " 0.00"},
        {0.0004, 6, 2, "  0.00"},
        {-0.004, 6, 2, " -0.00"},
        {123456789, 9, 0, "123456789"},
        {1234567890, 9, 0, "*********"},
        {-12.345, 8, 2, "  -12.35"},
        {2.5, 3, 0, "  3"},        // exact halves round away from zero
        {-2.5, 3, 0, " -3"},
        {0.125, 5, 2, " 0.13"},
        {4.5, 1, 0, "5"},
        {1.005, 5, 2, " 1.00"},    // stored just below the half: not a tie
        {0.1, 20, 17, "   0.100000000000000"},  // at most 15 decimals: the integer part widens
        {1e300, 10, 2, "**********"},
        {INFINITY, 6, 1, "******"},
        {NAN, 6, 1, "******"},
    };
    // Each result carries its full width, so missing or extra padding fails the comparison as
    // surely as a wrong digit.
    for (const Case &c : cases)
        EXPECT_EQ(dtoa(c.value, c.width, c.decimals), c.text) << c.value << " w" << c.width << " d" << c.decimals;
}

// Decimals equal to the width are refused, as are negative values of either argument and a width
// of 129. Width 128 is still accepted: the last line cuts the final three characters from its 128,
// two blanks and the digit.
TEST(Dtoa45, BadWidthOrDecimalsAreSevere) {
    char out[200];
    EXPECT_SEVERE(c4dtoa45(1, out, 5, 5), -910, MSG_INFO, "c4dtoa45()");
    EXPECT_SEVERE(c4dtoa45(1, out, 129, 0), -910, MSG_INFO, "c4dtoa45()");
    EXPECT_SEVERE(c4dtoa45(1, out, -1, 0), -910, MSG_INFO, "c4dtoa45()");
    EXPECT_SEVERE(c4dtoa45(1, out, 5, -1), -910, MSG_INFO, "c4dtoa45()");
    EXPECT_EQ(dtoa(1, 128, 0).substr(125), "  1");
}

// Zero padding applies to non-negative values only: -42 with width -5 turns into stars, although
// its digits and sign would fit in five places. The sign takes up a place, so -123 needs width 4
// and INT32_MIN needs 11.
TEST(LongToStr, BlankOrZeroPadded) {
    struct Case {
        int32_t value;
        int16_t width;
        const char *text;
    } cases[] = {
        {42, 5, "   42"},
        {42, -5, "00042"},
        {-42, 5, "  -42"},
        {0, 3, "  0"},
        {0, -3, "000"},
        {999, 2, "**"},
        {-123, 3, "***"},
        {-123, 4, "-123"},
        {-42, -5, "*****"},
        {-60, 6, "   -60"},
        {2147483647, 10, "2147483647"},
        {INT32_MIN, 11, "-2147483648"},
        {INT32_MIN, 10, "**********"},
        {7, 1, "7"},
    };
    for (const Case &c : cases) EXPECT_EQ(ltoa(c.value, c.width), c.text) << c.value << " w" << c.width;
    // A width of zero must write nothing at all, so the first marker has to survive the call.
    char untouched[2] = {'#', '#'};
    c4long_to_str(5, untouched, 0);
    EXPECT_EQ(untouched[0], '#');
}

// Both conversions read the longest valid start of the text and ignore the rest. They differ at a
// point or exponent: "-7.25e2" is -725 as a double, but the integer stops at the point and gives
// -7. Integers out of range are held at the 32-bit limits, while "1e999" becomes HUGE_VAL as a
// double and 1 as an integer. A zero or negative length yields 0.
TEST(StrToNumber, LeadingPartOfFixedWidthText) {
    struct Case {
        const char *text;
        int16_t len;
        double d;
        int32_t l;
    } cases[] = {
        {"          ", 10, 0, 0},
        {"  123xyz", 8, 123, 123},
        {"  12.50", 7, 12.5, 12},
        {"-7.25e2", 7, -725, -7},
        {"+15", 3, 15, 15},
        {"\t 8", 3, 8, 8},
        {"12345", 3, 123, 123},  // only len characters count
        {"abc", 3, 0, 0},
        {"--5", 3, 0, 0},
        {"inf", 3, 0, 0},  // no digits: no number, whatever the text spells
        {" -INFINITY", 10, 0, 0},
        {"nan", 3, 0, 0},
        {"-.e1", 4, 0, 0},
        {".5", 2, 0.5, 0},
        {"99999999999", 11, 99999999999.0, INT32_MAX},
        {"-99999999999", 12, -99999999999.0, INT32_MIN},
        {"1e999", 5, HUGE_VAL, 1},
        {"1e-999", 6, 0, 1},
        {"5", 0, 0, 0},
        {"5", -3, 0, 0},
    };
    // One text goes through both conversions, so each row pins down where they agree and where
    // they part.
    for (const Case &c : cases) {
        EXPECT_EQ(c4str_to_double(c.text, c.len), c.d) << c.text;
        EXPECT_EQ(c4str_to_long(c.text, c.len), c.l) << c.text;
    }
    // Texts beyond the local buffers are cut: 49 characters for doubles, 127 for integers.
    std::string long_text = std::string(48, ' ') + "12";
    // 48 blanks and "12" make 50 characters; the cut at 49 removes the "2", leaving 1.
    EXPECT_EQ(c4str_to_double(long_text.c_str(), static_cast<int16_t>(long_text.size())), 1);
    std::string long_int = std::string(126, ' ') + "34";
    // 126 blanks and "34" make 128 characters; the cut at 127 removes the "4", leaving 3.
    EXPECT_EQ(c4str_to_long(long_int.c_str(), static_cast<int16_t>(long_int.size())), 3);
    // A fixed-width text need not be terminated: nothing past len is read.
    char fixed[3] = {'4', '2', '7'};
    // The '7' lies directly behind the two counted characters, so reading one too many would give
    // 427.
    EXPECT_EQ(c4str_to_long(fixed, 2), 42);
    // The 16-bit conversion keeps the low 16 bits.
    EXPECT_EQ(c4str_to_int("  1993", 6), 1993);
    // 65537 is 65536 + 1, so its low 16 bits hold just 1.
    EXPECT_EQ(c4str_to_int("65537", 5), 1);
    // 40000 is above 32767, the largest signed 16-bit value, so it wraps to 40000 - 65536 =
    // -25536.
    EXPECT_EQ(c4str_to_int("40000", 5), static_cast<int16_t>(40000 - 65536));
    EXPECT_EQ(c4str_to_int("-1", 2), -1);
}

// Each run of a letter in the target picture is filled from the run of the same letter in the
// source picture. With CCYYMMDD, "19930514" splits into CC=19, YY=93, MM=05 and DD=14, so MM/DD/YY
// gives 05/14/93. Letters the source picture lacks stay as they are, which is why going back
// yields "CC930514", and separators come from the target picture.
TEST(PictureCopy, MovesLettersBetweenLayouts) {
    struct Case {
        const char *source, *target_picture, *source_picture, *result;
    } cases[] = {
        {"19930514", "MM/DD/YY", "CCYYMMDD", "05/14/93"},
        {"05/14/93", "CCYYMMDD", "MM/DD/YY", "CC930514"},
        {"19930514", "DD.MM.CCYY", "CCYYMMDD", "14.05.1993"},
        {"19930514", "YYYY", "CCYYMMDD", "93YY"},  // a longer target run keeps its extra letters
        {"0514", "MM/DD/YY", "MMDD", "05/14/YY"},
        {"19930514", "MMM DD", "CCYYMMDD", "05M 14"},
    };
    for (const Case &c : cases) {
        char target[32];
        c4picture_copy(target, c.source, c.target_picture, c.source_picture);
        EXPECT_STREQ(target, c.result) << c.source << " " << c.source_picture << " -> " << c.target_picture;
    }
}

// The size counts the terminator, so size 4 keeps at most three characters: "abcdef" becomes
// "abc", and "ab  ef" is first cut to "ab " and then trimmed to "ab". Leading blanks stay, and
// size 0 leaves the text alone.
TEST(TrimSize, TrailingBlanksWithinTheBuffer) {
    struct Case {
        const char *text;
        int16_t size;
        const char *result;
    } cases[] = {
        {"abc   ", 10, "abc"},
        {"      ", 10, ""},
        {"abcdef", 4, "abc"},
        {"ab  ef", 4, "ab"},
        {" a b ", 10, " a b"},
        {"abc", 0, "abc"},
        {"", 5, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        // With filler behind the text, a result that ended in the wrong place would run on into
        // the X characters instead of meeting a chance zero.
        std::memset(buf, 'X', sizeof(buf));
        std::memcpy(buf, c.text, std::strlen(c.text) + 1);
        c4trim_size(buf, c.size);
        EXPECT_STREQ(buf, c.result) << "[" << c.text << "] " << c.size;
    }
    // All four bytes are text here, so the function has to place the terminator inside the given
    // size and may not search for one beyond it.
    char unterminated[4] = {'a', 'b', ' ', ' '};
    c4trim_size(unterminated, 4);
    EXPECT_STREQ(unterminated, "ab");
}

// The conversion works in place and returns the pointer it was given. The byte 0xE9 lies outside
// ASCII and must come through unchanged both ways; in the literals its escape ends before the z
// because z is not a hexadecimal digit.
TEST(Case, AsciiLettersOnly) {
    char text[] = "Players.dbf 1_\xe9z";
    EXPECT_EQ(c4to_upper(text), text);
    EXPECT_STREQ(text, "PLAYERS.DBF 1_\xe9Z");
    EXPECT_STREQ(c4to_lower(text), "players.dbf 1_\xe9z");
}

// The result is the position of the highest set bit: 1023 gives 9 and 1024 gives 10. Zero has no
// set bit and is defined to give 0, the same as 1.
TEST(ShiftCount, IntegerBaseTwoLogarithm) {
    struct Case {
        uint32_t v;
        int16_t n;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1023, 9}, {1024, 10}, {16384, 14}, {0xFFFFFFFFu, 31}};
    for (const Case &c : cases) EXPECT_EQ(c4shift_count(c.v), c.n) << c.v;
}

}  // namespace
