// File handles: open and create with sharing, read-only and safety rules, temporary
// files, reads and writes at positions, length, flush, replace and close, with their
// reports and quiet results, on real files in a scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "platform/platform.h"
#include "test_console.h"
#include "xbase4.h"

namespace {

using dbf::ConsoleCapture;

// Builds the complete expected console text, from the leading blank line to the key prompt, so
// missing or additional output fails the comparison. The number is passed already padded to six
// characters, as in "   -60", and each extra text gets its own line.
std::string report(const char *number, const char *message, std::vector<const char *> texts) {
    std::string s = std::string("\r\n\r\nError Number") + number + "\r\n" + message;
    for (const char *t : texts) s += std::string("\r\n") + t;
    return s + "\r\nPress a key ...";
}

// Tests run quietly unless they switch quiet off to capture a report. The CODE4 is used directly,
// so a test that provokes an error has to reset error_code itself before the next call that an
// error would stop.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        d4init(&code);
        code.quiet = 1;
        // Armed faults belong to no particular file or CODE4. They are cleared before and after
        // each test so that a fault that never fired cannot hit a later one.
        p4fault_clear();
    }
    void TearDown() override { p4fault_clear(); }

    // Reads by name instead of through a FILE4, which shows what reached the disk.
    std::string contents(const char *name) { return dbf::read_text(name); }

    dbf::ScratchDir dir;
    CODE4 code;
};

TEST_F(FileTest, OpenMissingIsQuietWithoutOpenErrorAndReportedWithIt) {
    FILE4 f;
    code.quiet = 0;
    // With open_error off, the missing file is an ordinary result. It is returned and kept in
    // error_code, but nothing is printed even though quiet is 0.
    code.open_error = 0;
    {
        ConsoleCapture cap;
        EXPECT_EQ(file4open(&f, &code, "missing.dat", 0), R4_NOT_OPENED);
        EXPECT_EQ(cap.finish(), "");
    }
    EXPECT_EQ(code.error_code, R4_NOT_OPENED);
    EXPECT_EQ(file4is_open(&f), 0);

    code.open_error = 1;
    // The code left by the first open is cleared so that the code checked at the end can come only
    // from the second one.
    code.error_code = 0;
    ConsoleCapture cap;
    EXPECT_EQ(file4open(&f, &code, "missing.dat", 0), ERR4_OPEN);
    EXPECT_EQ(cap.finish(), report("   -60", "Opening File", {"File Name:", "missing.dat"}));
    EXPECT_EQ(code.error_code, ERR4_OPEN);
}

TEST_F(FileTest, OpenAndCreateRefusedWhileInErrorWithoutTouchingTheRecord) {
    dbf::write_file("a.dat", std::string("abc"));
    FILE4 f;
    // The fill pattern makes any write to the record visible; the handle then reads as 0x5A5A.
    std::memset(&f, 0x5A, sizeof(f));
    code.error_code = -70;
    EXPECT_EQ(file4open(&f, &code, "a.dat", 0), -1);
    EXPECT_EQ(f.handle, 0x5A5A);  // untouched
    // Create differs from open here: it resets the record before it notices the error, so the
    // handle becomes -1. Neither call may touch the disk or replace the code -70.
    EXPECT_EQ(file4create(&f, &code, "b.dat", 0), -1);
    EXPECT_EQ(f.handle, -1);  // create clears the record first
    EXPECT_FALSE(dbf::file_exists("b.dat"));
    EXPECT_EQ(code.error_code, -70);
}

TEST_F(FileTest, ReadOnlyAttributeAndSettingGiveReadOnlyFiles) {
    dbf::write_file("ro.dat", std::string("0123456789"));
    chmod("ro.dat", 0444);
    dbf::write_file("rw.dat", std::string("0123456789"));

    struct Case {
        const char *name;
        // At 1 a writable file is opened read-only; at 0 and 2 it is opened for writing. The
        // write-protected file becomes read-only even at 0, without an open error.
        int16_t read_only_setting;
        int8_t expect_read_only;
    } cases[] = {{"ro.dat", 0, 1}, {"rw.dat", 1, 1}, {"rw.dat", 2, 0}, {"rw.dat", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " read_only=" + std::to_string(c.read_only_setting));
        code.read_only = c.read_only_setting;
        code.error_code = 0;
        FILE4 f;
        ASSERT_EQ(file4open(&f, &code, c.name, 0), 0);
        EXPECT_EQ(f.is_read_only, c.expect_read_only);
        if (c.expect_read_only) {
            EXPECT_EQ(file4write(&f, 0, "XX", 2), ERR4_PARM);
            EXPECT_EQ(code.error_code, ERR4_PARM);
            // The refused write leaves an error code that would stop the next call before its own
            // read-only check, so it is cleared before each further step.
            code.error_code = 0;
            EXPECT_EQ(file4lenSet(&f, 2), ERR4_PARM);
            code.error_code = 0;
        } else {
            EXPECT_EQ(file4write(&f, 0, "XX", 2), 0);
        }
        char buf[10];
        // Reading works in both modes, and at full length, because the writes replaced bytes
        // without adding any.
        EXPECT_EQ(file4read_all(&f, 0, buf, 10), 0);
        EXPECT_EQ(file4close(&f), 0);
    }
    EXPECT_EQ(contents("ro.dat"), "0123456789");
    EXPECT_EQ(contents("rw.dat"), "XX23456789");
}

TEST_F(FileTest, ReadOnlyWriteReportText) {
    dbf::write_file("ro.dat", std::string("abc"));
    chmod("ro.dat", 0444);
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "ro.dat", 0), 0);
    // Reports are switched on only after the open, so the captured text belongs to the write
    // alone.
    code.quiet = 0;
    ConsoleCapture cap;
    EXPECT_EQ(file4write(&f, 0, "X", 1), ERR4_PARM);
    EXPECT_EQ(cap.finish(), report("  -930", "Unexpected Parameter", {"Attempt to write to a read-only file"}));
    code.error_code = 0;
    file4close(&f);
}

TEST_F(FileTest, SafetyDecidesWhetherCreateTruncatesAnExistingFile) {
    dbf::write_file("old.dat", std::string("keep me"));
    FILE4 f;
    // With safety on, an existing file is never truncated. create_error only chooses between the
    // quiet R4_NOT_CREATED and the error ERR4_CREATE; the contents survive both.
    code.safety = 1;
    code.create_error = 0;
    EXPECT_EQ(file4create(&f, &code, "old.dat", 0), R4_NOT_CREATED);
    EXPECT_EQ(code.error_code, R4_NOT_CREATED);
    EXPECT_EQ(contents("old.dat"), "keep me");

    code.create_error = 1;
    code.error_code = 0;
    EXPECT_EQ(file4create(&f, &code, "old.dat", 0), ERR4_CREATE);
    EXPECT_EQ(contents("old.dat"), "keep me");

    // With safety off, the same call succeeds and empties the file, so its length is 0 before the
    // first write.
    code.safety = 0;
    code.error_code = 0;
    ASSERT_EQ(file4create(&f, &code, "old.dat", 1), 0);
    EXPECT_EQ(code.error_code, 0);
    EXPECT_EQ(file4len(&f), 0);
    EXPECT_EQ(f.is_read_only, 0);
    EXPECT_EQ(file4write(&f, 0, "new", 3), 0);
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_EQ(contents("old.dat"), "new");
}

TEST_F(FileTest, FailedCreateIsQuietWithCreateErrorOff) {
    FILE4 f;
    code.create_error = 0;
    // The next platform open fails, and creating a file goes through that same call. The name is
    // new, so safety cannot be the cause of the refusal.
    p4fault_set(P4CALL_OPEN, 1, P4_IO);
    EXPECT_EQ(file4create(&f, &code, "new.dat", 0), R4_NOT_CREATED);
    EXPECT_EQ(code.error_code, R4_NOT_CREATED);
    EXPECT_EQ(file4is_open(&f), 0);
}

TEST_F(FileTest, SharingModesOfOpenAndCreate) {
    dbf::write_file("s.dat", std::string("x"));
    FILE4 first, second;

    // Exclusive open denies every other open.
    code.exclusive = 1;
    ASSERT_EQ(file4open(&first, &code, "s.dat", 0), 0);
    EXPECT_EQ(first.is_exclusive, 1);
    code.exclusive = 0;
    code.open_error = 0;
    EXPECT_EQ(file4open(&second, &code, "s.dat", 0), R4_NOT_OPENED);
    // Asking for read access only does not help against an exclusive open.
    code.read_only = 1;
    EXPECT_EQ(file4open(&second, &code, "s.dat", 0), R4_NOT_OPENED);
    code.read_only = 0;
    file4close(&first);

    // Exclusive create denies writers but lets readers in.
    code.exclusive = 1;
    code.safety = 0;
    // error_code still holds R4_NOT_OPENED from the refused opens. That quiet result does not stop
    // the create, whereas an error code would.
    ASSERT_EQ(file4create(&first, &code, "c.dat", 0), 0);
    code.exclusive = 0;
    // This open asks for write access and is refused; the one below asks for reading only and
    // succeeds while the creator still has the file open.
    EXPECT_EQ(file4open(&second, &code, "c.dat", 0), R4_NOT_OPENED);
    code.read_only = 1;
    code.error_code = 0;
    EXPECT_EQ(file4open(&second, &code, "c.dat", 0), 0);
    file4close(&second);
    file4close(&first);

    // Shared opens share.
    code.read_only = 0;
    ASSERT_EQ(file4open(&first, &code, "s.dat", 0), 0);
    ASSERT_EQ(file4open(&second, &code, "s.dat", 0), 0);
    file4close(&first);
    file4close(&second);
}

TEST_F(FileTest, ReadPastEndAndReadAll) {
    dbf::write_file("r.dat", std::string("0123456789"));
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "r.dat", 0), 0);
    char buf[16] = {};
    // Five of the ten requested bytes exist behind position 5, and the count says so. Starting
    // past the end gives 0, and neither case is an error.
    EXPECT_EQ(file4read(&f, 5, buf, 10), 5);
    EXPECT_EQ(std::string(buf, 5), "56789");
    EXPECT_EQ(file4read(&f, 20, buf, 10), 0);
    EXPECT_EQ(code.error_code, 0);
    EXPECT_EQ(file4read_all(&f, 0, buf, 10), 0);
    // file4read_all() treats the same short read as an error. Its success value is 0, not a byte
    // count.
    EXPECT_EQ(file4read_all(&f, 5, buf, 10), ERR4_READ);
    EXPECT_EQ(code.error_code, ERR4_READ);
    // A return of 0 can mean end of file or an error state, so callers have to look at error_code
    // to tell them apart.
    EXPECT_EQ(file4read(&f, 0, buf, 10), 0);  // in error: nothing read
    code.error_code = 0;
    file4close(&f);
}

TEST_F(FileTest, ShortAndFailedReadsReport70) {
    dbf::write_file("r.dat", std::string(100, 'a'));
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "r.dat", 0), 0);
    char buf[100];
    // The last argument makes the read deliver 40 of the 100 bytes, although the file holds them
    // all.
    p4fault_set(P4CALL_READ, 1, P4_IO, 40);
    EXPECT_EQ(file4read_all(&f, 0, buf, 100), ERR4_READ);
    code.error_code = 0;
    p4fault_set(P4CALL_READ, 1, P4_IO);
    // A failed file4read() also returns 0; the failure is visible only in error_code.
    EXPECT_EQ(file4read(&f, 0, buf, 100), 0);
    EXPECT_EQ(code.error_code, ERR4_READ);
    code.error_code = 0;
    file4close(&f);
}

TEST_F(FileTest, FailedWriteReportsAndLeavesTheEngineInertUntilReset) {
    dbf::write_file("w.dat", std::string("0123456789"));
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "w.dat", 0), 0);

    // The second round makes the platform write stop after three of the eight bytes. Both rounds
    // must give the same report, return value and code.
    for (int32_t short_count : {-1, 3}) {
        SCOPED_TRACE(short_count);
        code.quiet = 0;
        p4fault_set(P4CALL_WRITE, 1, P4_NO_SPACE, short_count);
        {
            ConsoleCapture cap;
            EXPECT_EQ(file4write(&f, 0, "abcdefgh", 8), ERR4_WRITE);
            EXPECT_EQ(cap.finish(), report("  -120", "Writing to File", {"w.dat"}));
        }
        code.quiet = 1;
        EXPECT_EQ(code.error_code, ERR4_WRITE);

        // Inert: nothing is read, written, opened or locked.
        char buf[4];
        FILE4 other;
        // The counter proves that the refused write never reaches the platform layer; the return
        // value alone would not show that.
        int32_t writes = p4fault_calls(P4CALL_WRITE);
        EXPECT_EQ(file4write(&f, 0, "zz", 2), -1);
        EXPECT_EQ(p4fault_calls(P4CALL_WRITE), writes);
        // The refusals differ by function: file4read() returns 0 because its result is a count,
        // while the others here return -1. None of them replaces the code of the original failure.
        EXPECT_EQ(file4read(&f, 0, buf, 4), 0);
        EXPECT_EQ(file4read_all(&f, 0, buf, 4), -1);
        EXPECT_EQ(file4open(&other, &code, "w.dat", 0), -1);
        EXPECT_EQ(file4lenSet(&f, 0), -1);
        EXPECT_EQ(file4lock(&f, LOCK4_BASE, 1), -1);
        EXPECT_EQ(code.error_code, ERR4_WRITE);
        // Resetting the code is enough to use the same open file again, as the next round and the
        // write after the loop show.
        code.error_code = 0;
    }
    // The write covers the last two of ten bytes, so the length stays the same and bytes 3 to 7
    // keep their first contents.
    EXPECT_EQ(file4write(&f, 8, "XY", 2), 0);
    EXPECT_EQ(file4close(&f), 0);
    std::string s = contents("w.dat");
    EXPECT_EQ(s.substr(3), "34567XY");  // the short write kept its first three bytes
}

TEST_F(FileTest, LengthSetExtendsWithZerosAndTruncates) {
    dbf::write_file("l.dat", std::string("abc"));
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "l.dat", 0), 0);
    EXPECT_EQ(file4len(&f), 3);
    EXPECT_EQ(file4lenSet(&f, 2000), 0);
    EXPECT_EQ(file4len(&f), 2000);
    // Cutting to one byte and growing to five must give zeros behind the 'a'; the earlier "bc" may
    // not reappear. The expected string needs its explicit length because it contains zeros.
    EXPECT_EQ(file4lenSet(&f, 1), 0);
    EXPECT_EQ(file4lenSet(&f, 5), 0);
    file4close(&f);
    EXPECT_EQ(contents("l.dat"), std::string("a\0\0\0\0", 5));

    // A failing length change reports -40 and returns -1.
    ASSERT_EQ(file4open(&f, &code, "l.dat", 0), 0);
    p4fault_set(P4CALL_LENGTH, 1, P4_IO);
    EXPECT_EQ(file4lenSet(&f, 0), -1);
    EXPECT_EQ(code.error_code, ERR4_LENGTH_SET);
    code.error_code = 0;
    // Setting and asking for the length share one fault point but store different codes,
    // ERR4_LENGTH_SET and ERR4_LENGTH.
    p4fault_set(P4CALL_LENGTH, 1, P4_IO);
    EXPECT_LT(file4len(&f), 0);
    EXPECT_EQ(code.error_code, ERR4_LENGTH);
    code.error_code = 0;
    file4close(&f);
}

TEST_F(FileTest, QuietResultsInTheErrorCodeDoNotBlockLengthChanges) {
    dbf::write_file("l.dat", std::string("abcdef"));
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "l.dat", 0), 0);
    code.error_code = R4_NOT_OPENED;  // left by an earlier quiet open
    // Contrast this with the state after a failed write, where file4lenSet() returns -1 without
    // acting.
    EXPECT_EQ(file4lenSet(&f, 2), 0);
    EXPECT_EQ(file4len(&f), 2);
    code.error_code = 0;
    file4close(&f);
}

TEST_F(FileTest, FlushRunsWhileInErrorAndKeepsTheEarlierCode) {
    dbf::write_file("f.dat", std::string("abc"));
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "f.dat", 0), 0);
    code.error_code = ERR4_READ;
    // Commits are compared with a starting count, since the test needs the difference and not the
    // total.
    int32_t commits = p4fault_calls(P4CALL_COMMIT);
    EXPECT_EQ(file4flush(&f), 0);
    EXPECT_EQ(p4fault_calls(P4CALL_COMMIT), commits + 1);
    EXPECT_EQ(code.error_code, ERR4_READ);

    // A failing commit: -630; the earlier code wins when there was one.
    p4fault_set(P4CALL_COMMIT, 1, P4_IO);
    // The return value tells of the failed commit although error_code keeps the read error, so a
    // caller that looks only at error_code would miss it.
    EXPECT_EQ(file4flush(&f), ERR4_OPT_FLUSH);
    EXPECT_EQ(code.error_code, ERR4_READ);
    code.error_code = 0;
    p4fault_set(P4CALL_COMMIT, 1, P4_IO);
    EXPECT_EQ(file4flush(&f), ERR4_OPT_FLUSH);
    EXPECT_EQ(code.error_code, ERR4_OPT_FLUSH);
    code.error_code = 0;
    file4close(&f);
}

TEST_F(FileTest, FileFlushSettingCommitsEveryWrite) {
    FILE4 f;
    code.safety = 0;
    ASSERT_EQ(file4create(&f, &code, "ff.dat", 0), 0);
    code.file_flush = 1;
    // Two writes must add two commits, without a call to file4flush().
    int32_t commits = p4fault_calls(P4CALL_COMMIT);
    EXPECT_EQ(file4write(&f, 0, "a", 1), 0);
    EXPECT_EQ(file4write(&f, 1, "b", 1), 0);
    EXPECT_EQ(p4fault_calls(P4CALL_COMMIT), commits + 2);
    file4close(&f);
}

TEST_F(FileTest, CloseReportsUnknownNameWhenTheRecordHasNone) {
    dbf::write_file("c.dat", std::string("abc"));
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "c.dat", 0), 0);
    // The file was opened with 0 as the last argument, so the record owns no copy of the name and
    // dropping the pointer loses no memory.
    f.name = nullptr;
    code.quiet = 0;
    p4fault_set(P4CALL_CLOSE, 1, P4_IO);
    ConsoleCapture cap;
    EXPECT_EQ(file4close(&f), -1);
    EXPECT_EQ(cap.finish(), report("   -10", "Closing File", {"Unknown Name"}));
    EXPECT_EQ(code.error_code, ERR4_CLOSE);
    // The handle is given up even when the platform close fails. The second call therefore finds a
    // closed record and returns 0, although error_code still holds ERR4_CLOSE.
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(file4close(&f), 0);  // already closed
    code.error_code = 0;
}

TEST_F(FileTest, OwnedNamesAreCopiedAndReleased) {
    dbf::write_file("own.dat", std::string("abc"));
    // The number of live allocations is taken as a baseline; the open must raise it by one and the
    // close bring it back.
    int16_t live = mem4registry_count();
    char name[] = "own.dat";
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, name, 1), 0);
    EXPECT_EQ(mem4registry_count(), live + 1);
    // The caller's buffer is overwritten with text of equal length. The record must still show the
    // old name, which proves it holds its own copy.
    std::strcpy(name, "zzz.zzz");
    EXPECT_STREQ(f.name, "own.dat");
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_EQ(mem4registry_count(), live);

    // No memory for the name: the file is closed again and -920 reported.
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    EXPECT_EQ(file4open(&f, &code, "own.dat", 1), ERR4_MEMORY);
    EXPECT_EQ(file4is_open(&f), 0);
    EXPECT_EQ(mem4registry_count(), live);
    EXPECT_EQ(contents("own.dat"), "abc");
    code.error_code = 0;
}

TEST_F(FileTest, TempFilesAreNamedFromTheClockAndRemovedOnClose) {
    // A generated name has 12 characters, such as TEMP0123.TMP, and needs a 13th byte for the
    // terminator.
    char name[16];
    FILE4 f;
    ASSERT_EQ(file4temp(&f, &code, name, 1), 0);
    ASSERT_EQ(std::strlen(name), 12u);
    EXPECT_EQ(std::string(name, 4), "TEMP");
    for (int i = 4; i < 8; i++) EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
    EXPECT_STREQ(name + 8, ".TMP");
    EXPECT_TRUE(dbf::file_exists(name));
    EXPECT_EQ(f.is_temp, 1);
    EXPECT_EQ(f.is_exclusive, 1);
    // The temporary file is exclusive although the setting is 0: file4temp() changes the settings
    // for its own create and puts them back.
    EXPECT_EQ(code.exclusive, 0);       // restored
    EXPECT_EQ(code.create_error, 1);    // restored
    EXPECT_EQ(file4write(&f, 0, "tmp", 3), 0);
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_FALSE(dbf::file_exists(name));

    // Without auto-remove the file stays.
    ASSERT_EQ(file4temp(&f, &code, nullptr, 0), 0);
    std::string kept = f.name;
    EXPECT_EQ(file4close(&f), 0);
    EXPECT_TRUE(dbf::file_exists(kept));
}

TEST_F(FileTest, TempSkipsNamesThatExist) {
    // Occupy the names of the next three seconds; the file gets a later one.
    int64_t now = p4time_seconds();
    std::vector<std::string> taken;
    for (int64_t s = now; s <= now + 3; s++) {
        char n[16];
        // The digits are the seconds modulo 10000, so a clock value ending in 0123 gives
        // TEMP0123.TMP.
        std::snprintf(n, sizeof(n), "TEMP%04d.TMP", (int)(s % 10000));
        dbf::write_file(n, std::string("taken"));
        taken.push_back(n);
    }
    char name[16];
    FILE4 f;
    ASSERT_EQ(file4temp(&f, &code, name, 1), 0);
    for (const std::string &t : taken) {
        EXPECT_NE(t, name);
        EXPECT_EQ(contents(t.c_str()), "taken");
    }
    // The names from now to now + 3 are taken, so the call can succeed no earlier than now + 4.
    // This makes the test wait about four seconds.
    EXPECT_GE(p4time_seconds(), now + 4);
    // Colliding with an existing name is part of the search and leaves no code behind.
    EXPECT_EQ(code.error_code, 0);
    file4close(&f);
}

TEST_F(FileTest, ReplaceByRenamingAndByCopying) {
    // An exclusive kept file is replaced by renaming, a shared one by copying. The caller must see
    // the same result both ways.
    for (int16_t exclusive : {1, 0}) {
        SCOPED_TRACE(exclusive);
        dbf::write_file("KEEP.DAT", std::string("old contents, longer than the new"));
        code.exclusive = exclusive;
        FILE4 keep, source;
        ASSERT_EQ(file4open(&keep, &code, "KEEP.DAT", 0), 0);
        char temp_name[16];
        ASSERT_EQ(file4temp(&source, &code, temp_name, 1), 0);
        std::string data(40000, 'n');  // more than one copy buffer
        data.replace(0, 3, "new");
        for (uint32_t pos = 0; pos < data.size(); pos += 10000)
            ASSERT_EQ(file4write(&source, (int32_t)pos, data.data() + pos, 10000), 0);

        ASSERT_EQ(file4replace(&keep, &source), 0);
        EXPECT_FALSE(dbf::file_exists(temp_name));
        // file4replace() uses up the source: its record is closed and its temporary file is gone,
        // so the test does not close it. The kept record is open again under its old name.
        EXPECT_EQ(file4is_open(&source), 0);
        ASSERT_EQ(file4is_open(&keep), 1);
        EXPECT_STREQ(keep.name, "KEEP.DAT");
        EXPECT_EQ(file4len(&keep), (int32_t)data.size());
        char buf[3];
        EXPECT_EQ(file4read_all(&keep, 0, buf, 3), 0);
        EXPECT_EQ(std::string(buf, 3), "new");
        EXPECT_EQ(file4close(&keep), 0);
        EXPECT_EQ(contents("KEEP.DAT"), data);
    }
}

// A swap by renaming that fails after the kept file was closed leaves both records closed
// with their name copies released; the new contents survive under the source's name.
TEST_F(FileTest, FailedReplaceByRenamingReleasesBothNames) {
    struct Case {
        const char *what;
        int call;
        // Which call of that kind fails, counted from the point where the fault is armed.
        int32_t nth;
        int16_t error;
    } cases[] = {
        {"rename", P4CALL_REMOVE, 2, ERR4_RENAME},  // the first is the removal of the old file
        {"reopen", P4CALL_OPEN, 1, ERR4_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dbf::write_file("KEEP.DAT", std::string("old"));
        code.exclusive = 1;
        // Taken before either file is opened, so that the name copies of both records are included
        // in the comparison.
        int16_t live = mem4registry_count();
        FILE4 keep, source;
        ASSERT_EQ(file4open(&keep, &code, "KEEP.DAT", 1), 0);
        ASSERT_EQ(file4temp(&source, &code, nullptr, 1), 0);
        // The name is copied now because the failed replace releases the record's own copy, and it
        // is needed afterwards to find the contents.
        std::string temp_name = source.name;
        ASSERT_EQ(file4write(&source, 0, "new", 3), 0);

        p4fault_clear();
        // The fault is armed after both files are open. The first open it can hit is thus the
        // reopening inside file4replace(), not one made by the setup.
        p4fault_set(c.call, c.nth, P4_IO);
        EXPECT_EQ(file4replace(&keep, &source), -1);
        EXPECT_EQ(code.error_code, c.error);
        EXPECT_EQ(file4is_open(&keep), 0);
        EXPECT_EQ(file4is_open(&source), 0);
        EXPECT_EQ(mem4registry_count(), live);
        // If the rename fails, the new contents still have the temporary name. If the reopen
        // fails, the rename has already happened and they are under KEEP.DAT.
        std::string survivor = c.call == P4CALL_REMOVE ? temp_name : "KEEP.DAT";
        EXPECT_EQ(contents(survivor.c_str()), "new");
        code.error_code = 0;
        // Neither record is open any more, so no close will remove the file; the test does it
        // before the next case.
        std::remove(survivor.c_str());
    }
}

TEST_F(FileTest, ReplaceRefusesReadOnlyFiles) {
    dbf::write_file("keep.dat", std::string("abc"));
    code.read_only = 1;
    FILE4 keep, source;
    ASSERT_EQ(file4open(&keep, &code, "keep.dat", 0), 0);
    // Whether a file is read-only is fixed when it is opened. Resetting the setting lets the
    // temporary file be writable while the kept file stays read-only.
    code.read_only = 0;
    ASSERT_EQ(file4temp(&source, &code, nullptr, 1), 0);
    // The refusal comes before anything is closed or changed, so both records are still open and
    // the test has to close them.
    EXPECT_EQ(file4replace(&keep, &source), ERR4_PARM);
    code.error_code = 0;
    EXPECT_EQ(contents("keep.dat"), "abc");
    file4close(&source);
    file4close(&keep);
}

using FileDeathTest = FileTest;

TEST_F(FileDeathTest, ProgrammingErrorsAreSevere) {
    // In this style the child process runs the test program again from the start up to the
    // statement under test, instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FILE4 closed;
    std::memset(&closed, 0, sizeof(closed));
    // A handle of -1 marks the record as closed, which makes most of these calls invalid. The
    // open, create and temporary file cases pass a null argument instead.
    closed.handle = -1;
    char buf[4];
    struct Case {
        // The name is part of a regular expression, so its parentheses are escaped.
        const char *text;
        void (*call)(FILE4 *, CODE4 *, char *);
    } cases[] = {
        {"file4open\\(\\)", [](FILE4 *f, CODE4 *, char *) { file4open(f, nullptr, "x", 0); }},
        {"file4create\\(\\)", [](FILE4 *, CODE4 *c, char *) { file4create(nullptr, c, "x", 0); }},
        {"file4read\\(\\)", [](FILE4 *f, CODE4 *, char *b) { file4read(f, 0, b, 4); }},
        {"file4read_all\\(\\)", [](FILE4 *f, CODE4 *, char *b) { file4read_all(f, -1, b, 4); }},
        {"file4write\\(\\)", [](FILE4 *f, CODE4 *, char *b) { file4write(f, 0, b, 4); }},
        {"file4len\\(\\)", [](FILE4 *f, CODE4 *, char *) { file4len(f); }},
        {"file4lenSet\\(\\)", [](FILE4 *f, CODE4 *, char *) { file4lenSet(f, 3); }},
        {"file4low_flush\\(\\)", [](FILE4 *f, CODE4 *, char *) { file4low_flush(f, 2); }},
        {"file4temp\\(\\)", [](FILE4 *f, CODE4 *, char *) { file4temp(f, nullptr, nullptr, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each call runs in a child process that must end with exit code 1, so the test process
        // and its CODE4 carry on unchanged. Reports are sent to stderr because that is the stream
        // the pattern is matched against.
        EXPECT_EXIT(
            {
                dbf::reports_to_stderr();
                dbf::keys_from_null();
                c.call(&closed, &code, buf);
            },
            testing::ExitedWithCode(1), std::string("Severe Error Number  -930\r\nUnexpected Parameter\r\n") + c.text);
    }
}

}  // namespace
