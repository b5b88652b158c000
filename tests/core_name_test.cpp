// Name utilities: bounded copy, name pieces, extensions, the directory part, name
// characters, the header date, the one-second wait and removal.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "core_test_helpers.h"
#include "xbase4.h"

namespace {

// The size counts the terminator, so 4 bytes take at most 3 characters. The result is the number
// copied, not the length of the source: "ABC" and "ABCD" both give 3, and a caller cannot tell
// from it that text was cut.
TEST(Ncpy, BoundedAndAlwaysTerminated) {
    struct Case {
        const char *source;
        int16_t size;
        int16_t result;
        const char *copied;
    } cases[] = {
        {"ABCDEFGHIJKLMNO", 11, 10, "ABCDEFGHIJ"},
        {"ABC", 11, 3, "ABC"},
        {"ABC", 4, 3, "ABC"},
        {"ABCD", 4, 3, "ABC"},
        {"ABC", 1, 0, ""},
        {"", 5, 0, ""},
    };
    for (const Case &c : cases) {
        char dest[20];
        // The filler makes a write past the given size visible.
        std::memset(dest, '#', sizeof(dest));
        EXPECT_EQ(u4ncpy(dest, c.source, c.size), c.result) << c.source << " " << c.size;
        EXPECT_STREQ(dest, c.copied);
        EXPECT_EQ(dest[c.size], '#') << "nothing beyond size bytes";
    }
    char d[4];
    // With a size of 0 there is no room even for the terminator, so this is misuse and not an
    // empty copy.
    EXPECT_SEVERE(u4ncpy(d, "x", 0), -930, MSG_PARM, "u4ncpy()");
}

// The result is in upper case. Backslash, slash and colon each end the directory part, and a dot
// counts as the start of an extension only after the last of them, so DATA.V2\PLAYERS has none.
// With several dots the last one decides: "a.b.c" gives "A.B".
TEST(NamePiece, DirectoryBaseAndExtension) {
    struct Case {
        const char *name;
        int16_t keep_dir, keep_ext;
        const char *piece;
    } cases[] = {
        {"C:\\GAME\\DATA.V2\\PLAYERS", 0, 0, "PLAYERS"},
        {"C:\\GAME\\DATA.V2\\PLAYERS", 1, 1, "C:\\GAME\\DATA.V2\\PLAYERS"},
        {"C:\\GAME\\DATA.V2\\PLAYERS", 1, 0, "C:\\GAME\\DATA.V2\\PLAYERS"},
        {"..\\PLAYERS.DBF", 0, 0, "PLAYERS"},
        {"..\\players.dbf", 0, 1, "PLAYERS.DBF"},
        {"..\\players.dbf", 1, 0, "..\\PLAYERS"},
        {"a:items.ndx", 0, 0, "ITEMS"},
        {"a:items.ndx", 1, 0, "A:ITEMS"},
        {"./data.v2/players", 0, 0, "PLAYERS"},
        {"/tmp/game/players.dbf", 1, 0, "/TMP/GAME/PLAYERS"},
        {"/tmp/game/players.dbf", 0, 1, "PLAYERS.DBF"},
        {"a.b.c", 0, 0, "A.B"},
        {"players.", 0, 0, "PLAYERS"},
        {"", 1, 1, ""},
        {"a_long_linux_table_name.dbf", 0, 0, "A_LONG_LINUX_TABLE_NAME"},
    };
    for (const Case &c : cases) {
        char dest[64];
        u4name_piece(dest, sizeof(dest), c.name, c.keep_dir, c.keep_ext);
        EXPECT_STREQ(dest, c.piece) << c.name << " " << c.keep_dir << c.keep_ext;
    }
    char exact[8];
    u4name_piece(exact, sizeof(exact), "x\\PLAYERS.DBF", 0, 0);  // 7 characters fill 8 bytes
    EXPECT_STREQ(exact, "PLAYERS");
    // PLAYERS1 needs 9 bytes with its terminator. A name that does not fit ends the program
    // instead of being cut.
    EXPECT_SEVERE(u4name_piece(exact, sizeof(exact), "x\\PLAYERS1.DBF", 0, 0), -950, MSG_RESULT, "u4name_piece()");
}

// With replace at 0 an extension already present is kept, even a different one, and with 1 it is
// exchanged. The new extension may be given with or without its dot, and the whole name comes out
// in upper case, directory included.
TEST(NameExt, AddsForcesOrKeeps) {
    struct Case {
        const char *name;
        const char *ext;
        int16_t replace;
        const char *result;
    } cases[] = {
        {"players", "DBF", 0, "PLAYERS.DBF"},
        {"players", ".dbf", 0, "PLAYERS.DBF"},
        {"players.dbf", "DBF", 0, "PLAYERS.DBF"},
        {"players.dat", "DBF", 0, "PLAYERS.DAT"},
        {"PLAYERS.DBF", "DBT", 1, "PLAYERS.DBT"},
        {"players.longext", "NDX", 1, "PLAYERS.NDX"},
        {"DATA.V2\\PLAYERS", "DBF", 0, "DATA.V2\\PLAYERS.DBF"},
        {"data.v2/players", "dbf", 0, "DATA.V2/PLAYERS.DBF"},
        {"/tmp/x.d/table", "CGP", 1, "/TMP/X.D/TABLE.CGP"},
        {"temp", "TMP", 1, "TEMP.TMP"},
    };
    for (const Case &c : cases) {
        char name[64];
        // The name is changed in place, so each case needs a writable copy with room to grow.
        std::strcpy(name, c.name);
        u4name_ext(name, sizeof(name), c.ext, c.replace);
        EXPECT_STREQ(name, c.result) << c.name << " + " << c.ext;
    }
}

TEST(NameExt, NeverWritesPastTheBuffer) {
    // Room for "PLAYERS.DBF" and one spare byte, as the room check has always wanted.
    char buf[16];
    std::memset(buf, '#', sizeof(buf));
    std::strcpy(buf, "players");
    // PLAYERS.DBF takes 12 bytes with its terminator and the check asks for one more, so 13 is the
    // smallest size that passes.
    u4name_ext(buf, 13, "DBF", 0);
    EXPECT_STREQ(buf, "PLAYERS.DBF");
    EXPECT_EQ(buf[13], '#');
    // A long extension must fit as a whole, not as three characters.
    EXPECT_SEVERE(
        {
            char small[16];
            std::memset(small, '#', sizeof(small));
            std::strcpy(small, "players");
            u4name_ext(small, 12, "LONGEXTENSION", 0);
        },
        -950, MSG_RESULT, "u4name_ext()");
    // Here the name would fit its 12 bytes exactly and is still refused, for want of the spare
    // byte.
    EXPECT_SEVERE(
        {
            char small[12] = "players";
            u4name_ext(small, sizeof(small), "DBF", 0);
        },
        -950, MSG_RESULT, "u4name_ext()");
}

// The letters keep their case here, unlike in the other name functions, and the result is the only
// sign of where the extension ends. A room of 3 cuts LONGEXT to LON.
TEST(NameRetExt, ExtensionWithoutTerminator) {
    struct Case {
        const char *name;
        int16_t room;
        int16_t result;
        const char *stored;
    } cases[] = {
        {"PLAYERS.NDX", 3, 3, "NDX"},
        {"players.ndx", 10, 3, "ndx"},
        {"PLAYERS.LONGEXT", 3, 3, "LON"},
        {"PLAYERS", 5, 0, ""},
        {"DATA.V2\\PLAYERS.NDX", 3, 3, "NDX"},
        {"./data.v2/players", 3, 0, ""},
        {"./a_long_linux_table_name.ndx", 3, 3, "ndx"},
    };
    for (const Case &c : cases) {
        char dest[16];
        std::memset(dest, '#', sizeof(dest));
        EXPECT_EQ(u4name_ret_ext(dest, c.room, c.name), c.result) << c.name;
        EXPECT_EQ(std::string(dest, static_cast<size_t>(c.result)), c.stored) << c.name;
        EXPECT_EQ(dest[c.result], '#') << "not terminated";
    }
    char d[4];
    // A room below 3 is refused outright, whatever the length of the extension.
    EXPECT_SEVERE(u4name_ret_ext(d, 2, "A.NDX"), -930, MSG_PARM, "u4name_ret_ext()");
    EXPECT_SEVERE(u4name_ret_ext(nullptr, 3, "A.NDX"), -930, MSG_PARM, "u4name_ret_ext()");
    EXPECT_SEVERE(u4name_ret_ext(d, 3, nullptr), -930, MSG_PARM, "u4name_ret_ext()");
}

TEST(NamePath, DirectoryPartWithItsSeparator) {
    struct Case {
        const char *name;
        int16_t position;
        const char *path;
    } cases[] = {
        {"C:\\GAME\\PLAYERS.CGP", 8, "C:\\GAME\\"},
        {"c:players.cgp", 2, "C:"},
        {"players.cgp", 0, ""},
        {"./data.v2/players.cgp", 10, "./DATA.V2/"},
        {"/srv/a_long_linux_directory_name/tables/a_long_linux_table_name.cgp", 40,
         "/SRV/A_LONG_LINUX_DIRECTORY_NAME/TABLES/"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        char dest[64];
        EXPECT_EQ(u4name_path(dest, sizeof(dest), c.name), c.position) << c.name;
        EXPECT_STREQ(dest, c.path);
    }
    char small[4];
    // The directory part /tmp/ needs 6 bytes. The report names u4name_piece(), which does the work
    // for u4name_path().
    EXPECT_SEVERE(u4name_path(small, sizeof(small), "/tmp/x.cgp"), -950, MSG_RESULT, "u4name_piece()");
}

TEST(NameChar, LettersDigitsAndUnderscore) {
    std::string yes, no;
    // The codes are tried in rising order, so the accepted characters gather in ASCII order:
    // digits, capitals, underscore, small letters.
    for (int c = 0; c < 256; ++c) (u4name_char(c) ? yes : no) += static_cast<char>(c);
    EXPECT_EQ(yes, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(u4name_char('a' + 256), 1) << "only the low 8 bits count";
    // The low 8 bits of -1 are 255, which is not a name character.
    EXPECT_EQ(u4name_char(-1), 0);
}

TEST(Today, YearsSince1900MonthDay) {
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    unsigned char date[3];
    u4today(date);
    // The year is one byte counted from 1900, so 2024 is stored as 124.
    EXPECT_EQ(date[0], parts.tm_year);  // 2000 gives 100, not two digits
    EXPECT_GE(date[0], 100);
    // The month in struct tm starts at 0, the stored one at 1.
    EXPECT_EQ(date[1], parts.tm_mon + 1);
    EXPECT_EQ(date[2], parts.tm_mday);
}

TEST(WaitSecond, ReturnsTheNextSecond) {
    const int64_t before = time(nullptr);
    const int64_t t = u4wait_second();
    // The result must be later than the start but not ahead of the clock, so the call has to wait
    // until that second has come and cannot simply add one.
    EXPECT_GT(t, before);
    EXPECT_LE(t, time(nullptr));
}

TEST(Remove, PassesThePlatformResult) {
    // mkstemp() writes the final name into this array, so it cannot be a string literal.
    char path[] = "/tmp/core_name_removeXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(u4remove(path), 0);
    struct stat st;
    EXPECT_NE(stat(path, &st), 0);
    // The file is already gone, and the failure comes back as a negative result without ending the
    // program.
    EXPECT_LT(u4remove(path), 0);
}

}  // namespace
