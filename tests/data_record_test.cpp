// Record access: positioning, reading, the deletion and change flags, writing back, the
// header's count and date, record locks taken by reading, and write failures.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using dbf::EngineTest;
using dbf::TableSpec;

// 32 + 2 * 32 + 1 = 97 bytes of header, records of 1 + 6 + 4 = 11 bytes.
constexpr uint32_t kHeader = 97;
constexpr uint32_t kWidth = 11;

// Record 2 is the one marked deleted, so a table of two or more records has both kinds. QTY equals
// the record number, which identifies a record even when the five names repeat.
TableSpec items(int records = 3) {
    TableSpec t;
    t.file = "items.dbf";
    t.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
    const char *names[] = {"sword", "shield", "helm", "boots", "ring"};
    for (int i = 0; i < records; ++i) t.records.push_back({{names[i % 5], std::to_string(i + 1)}, i == 1});
    return t;
}

std::string on_disk(int32_t rec) {
    std::vector<uint8_t> b = dbf::read_file("items.dbf");
    const size_t at = kHeader + size_t(rec - 1) * kWidth;
    if (b.size() < at + kWidth) return "<none>";
    return std::string(b.begin() + long(at), b.begin() + long(at + kWidth));
}

// The engine's buffer with the deletion flag as its first byte, in the same layout as on_disk(),
// so the two can be compared with the same literals.
std::string current(DATA4 *d) { return std::string(d4record(d), d4record_width(d)); }

class DataRecord : public EngineTest {
protected:
    // Writes a fresh table before opening it. A failed open is recorded but still returns null, so
    // callers assert on the pointer before using it.
    DATA4 *open_items(int records = 3) {
        dbf::write_table(items(records));
        DATA4 *d = d4open(&code, "items");
        EXPECT_NE(d, nullptr);
        return d;
    }
};

// A second engine in the same process plays the other program: its locks conflict with
// ours exactly as another process's do.
class OtherProgram {
public:
    // The table must already exist, as it is opened here. With a single lock attempt, a conflict
    // comes back as R4_LOCKED after one try.
    OtherProgram() {
        d4init(&code);
        code.autoOpen = 0;
        code.quiet = 1;
        code.lock_attempts = 1;
        data = d4open(&code, "items");
    }
    // Runs at the end of the scope, also when a failed ASSERT leaves the test early, so the second
    // engine does not outlive the test that made it.
    ~OtherProgram() { d4init_undo(&code); }
    CODE4 code;
    DATA4 *data;
};

TEST_F(DataRecord, MovesThroughTheTable) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4top(d), 0);
    EXPECT_EQ(d4recno(d), 1);
    EXPECT_EQ(current(d), " sword    1");
    EXPECT_EQ(d4bof(d), 0);
    EXPECT_EQ(d4eof(d), 0);
    EXPECT_NE(code.mode & 1, 0);

    EXPECT_EQ(d4go(d, 2), 0);
    EXPECT_EQ(current(d), "*shield   2");
    EXPECT_EQ(d4deleted(d), 1);

    EXPECT_EQ(d4bottom(d), 0);
    EXPECT_EQ(d4recno(d), 3);
    EXPECT_EQ(current(d), " helm     3");

    EXPECT_EQ(d4go_eof(d), R4_EOF);
    // End of file is numbered one past the last record, 3 + 1 = 4, and its buffer is all blanks.
    EXPECT_EQ(d4recno(d), 4);
    EXPECT_EQ(d4eof(d), 1);
    EXPECT_EQ(d4bof(d), 0);
    EXPECT_EQ(current(d), std::string(kWidth, ' '));

    EXPECT_EQ(d4go(d, 1), 0);  // leaves the end of file again
    EXPECT_EQ(d4eof(d), 0);
    EXPECT_EQ(d4record_position(d, 1), kHeader);
    // Record 3 follows two whole records: 97 + 2 * 11 = 119.
    EXPECT_EQ(d4record_position(d, 3), kHeader + 2 * kWidth);
}

TEST_F(DataRecord, TopAndBottomOfAnEmptyTableGiveEndOfFileWithoutAReport) {
    DATA4 *d = open_items(0);
    ASSERT_NE(d, nullptr);
    // Reports have to be switched on here, or the empty captured output below would prove nothing.
    code.quiet = 0;
    for (auto move : {d4top, d4bottom}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(move(d), R4_EOF);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(code.error_code, 0);
        // With no records both ends hold at once, and the position is the count plus one: 0 + 1 =
        // 1.
        EXPECT_EQ(d4bof(d), 1);
        EXPECT_EQ(d4eof(d), 1);
        EXPECT_EQ(d4recno(d), 1);
    }
    EXPECT_EQ(code.go_error, 1);  // restored by d4top
}

TEST_F(DataRecord, TopOfATableCountingOneRecordTooManyReportsTheMissingRecord) {
    TableSpec t = items(0);
    t.count = 1;  // accepted by the open: one more than the file holds
    dbf::write_table(t);
    DATA4 *d = d4open(&code, "items");
    ASSERT_NE(d, nullptr);
    // The count of 1 makes d4top try record 1, which the file does not hold. That is a read error
    // while go_error is set, unlike the R4_EOF of a table whose count is 0.
    EXPECT_EQ(d4top(d), ERR4_READ);
    // A pending error makes later calls return -1 at once, so it is cleared before the same moves
    // are tried with go_error off.
    err4set(&code, 0);
    code.go_error = 0;
    EXPECT_EQ(d4top(d), R4_NO_RECORD);
    EXPECT_EQ(d4bottom(d), R4_NO_RECORD);
    EXPECT_EQ(d4recno(d), -1);
}

TEST_F(DataRecord, GoingBeyondTheEndIsReportedOrQuiet) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d4go(d, 1), 0);
    code.quiet = 0;
    testing::internal::CaptureStdout();
    // The failed move does not fall back to record 1: the position is lost and d4recno gives -1. A
    // refused lock, by contrast, leaves the old position alone.
    EXPECT_EQ(d4go(d, 4), ERR4_READ);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-70\r\nReading File\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ITEMS.DBF\r\nPress a key ..."), std::string::npos) << out;
    EXPECT_EQ(code.error_code, ERR4_READ);
    EXPECT_EQ(d4recno(d), -1);
    err4set(&code, 0);
    code.quiet = 1;

    code.go_error = 0;
    // Covers one past the end, zero, a negative number and two whose byte offset does not fit in
    // 32 signed bits: record 200000000 would start at 97 + 199999999 * 11 = 2200000086, above
    // 2147483647. All must be turned down alike, without an error code.
    for (int32_t rec : {4, 0, -7, 200000000, INT32_MAX}) {
        SCOPED_TRACE(rec);
        // Going back to a real record first shows that the -1 and the blanks come from this
        // round's failed move and not from the one before.
        ASSERT_EQ(d4go(d, 1), 0);
        EXPECT_EQ(d4go(d, rec), R4_NO_RECORD);
        EXPECT_EQ(d4recno(d), -1);
        EXPECT_EQ(current(d), std::string(kWidth, ' '));
        EXPECT_EQ(code.error_code, 0);
    }
    // Not positioned: a blank buffer is never written back.
    d4delete(d);
    EXPECT_EQ(d4go(d, 1), 0);
    EXPECT_EQ(on_disk(1), " sword    1");
}

TEST_F(DataRecord, ReadAndReadOld) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    char buf[kWidth];
    // The caller's buffer must hold a whole record, 11 bytes here; no terminator is relied on, so
    // the string is built with an explicit length.
    EXPECT_EQ(d4read(d, 3, buf), 0);
    EXPECT_EQ(std::string(buf, kWidth), " helm     3");
    // A missing record is a plain return value here even though go_error has not been turned off,
    // unlike d4go.
    EXPECT_EQ(d4read(d, 4, buf), R4_NO_RECORD);

    EXPECT_EQ(d4read_old(d, 2), 0);
    EXPECT_EQ(std::string(d->record_old, kWidth), "*shield   2");
    EXPECT_EQ(d->rec_num_old, 2);
    // The same number again is not read again.
    dbf::patch_file("items.dbf", kHeader + kWidth + 1, {'S'});
    // The patch hits byte 97 + 11 + 1 = 109, the first letter of NAME in record 2. The old
    // lower-case "s" shows that record_old was kept because rec_num_old already was 2.
    EXPECT_EQ(d4read_old(d, 2), 0);
    EXPECT_EQ(std::string(d->record_old, kWidth), "*shield   2");
    EXPECT_EQ(d4read_old(d, 3), 0);
    EXPECT_EQ(std::string(d->record_old, kWidth), " helm     3");
    EXPECT_EQ(d4read_old(d, 9), 0);  // missing: blanks
    EXPECT_EQ(std::string(d->record_old, kWidth), std::string(kWidth, ' '));
    // The number is remembered even for a missing record, with blanks as its content.
    EXPECT_EQ(d->rec_num_old, 9);
}

TEST_F(DataRecord, DeletionFlagAndChangeFlag) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d4go(d, 1), 0);
    // d4changed returns the flag as it was before the call. A negative argument leaves it alone,
    // zero clears it and a positive one sets it to 1, whatever its size; the steps below go
    // through all three.
    EXPECT_EQ(d4changed(d, -1), 0);
    d4recall(d);  // already present: no change
    EXPECT_EQ(d4changed(d, -1), 0);
    d4delete(d);
    EXPECT_EQ(d4deleted(d), 1);
    EXPECT_EQ(d4changed(d, -1), 1);
    EXPECT_EQ(d4changed(d, 0), 1);
    d4delete(d);  // already deleted: no change
    EXPECT_EQ(d4changed(d, -1), 0);
    d4recall(d);
    EXPECT_EQ(d4deleted(d), 0);
    // Returns the 1 that d4recall left behind, and the 7 passed in is stored as 1.
    EXPECT_EQ(d4changed(d, 7), 1);
    EXPECT_EQ(d->record_changed, 1);
    EXPECT_EQ(d4changed(d, 0), 1);
    EXPECT_EQ(d->record_changed, 0);

    d4blank(d);
    EXPECT_EQ(current(d), std::string(kWidth, ' '));
    EXPECT_EQ(d4changed(d, -1), 1);
}

TEST_F(DataRecord, AnInvalidDeletionFlagEndsTheProgram) {
    dbf::write_table(items());
    // Offset 97 + 11 = 108 is the deletion flag of record 2, which should be a blank or an
    // asterisk.
    dbf::patch_file("items.dbf", kHeader + kWidth, {'X'});
    DATA4 *d = d4open(&code, "items");
    ASSERT_NE(d, nullptr);
    // Reading the record does not check the flag; the bad byte is found when a deletion function
    // looks at it.
    ASSERT_EQ(d4go(d, 2), 0);
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[&] { d4deleted(d); }, "d4delete\\(\\) - invalid deletion flag detected"},
        {[&] { d4delete(d); }, "d4delete\\(\\) - invalid deletion flag detected"},
        {[&] { d4recall(d); }, "d4recall\\(\\) - invalid deletion flag"},
    };
    for (const auto &c : cases) {
        // EXPECT_EXIT runs its block in a child process, so the exit does not end the test run and
        // the next case again starts on record 2 with the same buffer. The report is sent to
        // standard error because that is the stream the pattern is matched against.
        EXPECT_EXIT(
            {
                dbf::reports_to_stderr();
                c.first();
            },
            testing::ExitedWithCode(1), std::string("Severe Error Number  -910\r\nUnexpected Information\r\n") + c.second);
    }
}

TEST_F(DataRecord, ChangesAreWrittenWhenTheTableMovesOrIsUpdated) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    struct Case {
        const char *how;
        std::function<int16_t()> leave;
    };
    // Each entry is one way of leaving or saving the current record and gives 0 on success.
    // d4go_eof signals success with R4_EOF, so its result is mapped to 0.
    const Case cases[] = {
        {"d4go", [&] { return d4go(d, 3); }},
        {"d4top", [&] { return d4top(d); }},
        {"d4bottom", [&] { return d4bottom(d); }},
        {"d4go_eof", [&] { return int16_t(d4go_eof(d) == R4_EOF ? 0 : -1); }},
        {"d4update", [&] { return d4update(d); }},
        {"d4flush", [&] { return d4flush(d); }},
        {"d4flush_files", [&] { return d4flush_files(&code); }},
    };
    int qty = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(d4go(d, 2), 0);
        // A new quantity each round, 11 to 17, keeps a value written by an earlier round from
        // passing for this one's.
        const std::string text = std::to_string(++qty);
        d4recall(d);
        // The flag takes byte 0, NAME bytes 1 to 6 and QTY bytes 7 to 10, so offset 9 is the last
        // two places of the right-aligned number: " shield  11".
        std::memcpy(d4record(d) + 9, text.data(), 2);
        d4changed(d, 1);
        EXPECT_EQ(c.leave(), 0);
        // The write clears the record's change flag, while file_changed stays set for the table.
        EXPECT_EQ(d4changed(d, -1), 0);
        EXPECT_EQ(on_disk(2), " shield  " + text);
        EXPECT_EQ(d->file_changed, 1);
        d4delete(d);  // a change taken back is not written
        // Clearing the flag drops the deletion made just before: the next round's move must not
        // write the asterisk still in the buffer.
        d4changed(d, 0);
    }
    EXPECT_EQ(on_disk(1), " sword    1");
    EXPECT_EQ(on_disk(3), " helm     3");
}

TEST_F(DataRecord, CountIsHeldInMemoryOnlyUnderTheAppendOrFileLock) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    // Bytes 4 to 7 of the header hold the record count, low byte first, so a small count needs
    // just the first of them.
    auto set_count = [](uint8_t n) { dbf::patch_file("items.dbf", 4, {n, 0, 0, 0}); };

    EXPECT_EQ(d4reccount(d), 3);
    set_count(2);  // another program changes the count
    EXPECT_EQ(d4reccount(d), 2);
    // -1 means that no count is held, so d4reccount has to go to the file each time.
    EXPECT_EQ(d->num_recs, -1);

    struct Lock {
        const char *what;
        std::function<int16_t()> lock, unlock;
    };
    const Lock locks[] = {
        {"append lock", [&] { return d4lock_append(d); }, [&] { return d4unlock_append(d); }},
        {"file lock", [&] { return d4lock_file(d); }, [&] { return d4unlock_file(d); }},
    };
    for (const Lock &l : locks) {
        SCOPED_TRACE(l.what);
        set_count(3);
        ASSERT_EQ(l.lock(), 0);
        // The first read under the lock is what fills num_recs; taking the lock does not do it.
        // From then on the 1 patched into the file goes unseen until the unlock forgets the held
        // 3.
        EXPECT_EQ(d4reccount(d), 3);
        set_count(1);
        EXPECT_EQ(d4reccount(d), 3);  // nobody can append while we hold the lock
        ASSERT_EQ(l.unlock(), 0);
        EXPECT_EQ(d->num_recs, -1);
        EXPECT_EQ(d4reccount(d), 1);
    }

    // A negative count on disk is no count.
    dbf::patch_file("items.dbf", 4, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(d4reccount(d), -1);
    // End of file is the count plus one, so without a usable count the move fails too.
    EXPECT_EQ(d4go_eof(d), -1);
}

TEST_F(DataRecord, ExclusiveOpenHoldsTheCount) {
    // Must be set before the table is opened, as the open is what takes the exclusive access.
    code.exclusive = 1;
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4reccount(d), 3);
    EXPECT_EQ(d->num_recs, 3);
    // Writing the count needs a held one. Exclusive use provides it without the append lock that a
    // shared table needs.
    EXPECT_EQ(d4update_header(d, 0, 1), 0);
}

TEST_F(DataRecord, HeaderUpdateWritesExactlyTheBytesAsked) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    // Header bytes 1..9 as another program might have left them after our open.
    const std::vector<uint8_t> other = {90, 1, 2, 9, 0, 0, 0, 0x62, 0};
    // Starts at byte 1, so the version byte 0x03 keeps the value from the table's creation.
    auto reset = [&] { dbf::patch_file("items.dbf", 1, other); };
    auto header = [] {
        std::vector<uint8_t> b = dbf::read_file("items.dbf");
        return std::vector<uint8_t>(b.begin(), b.begin() + 10);
    };
    unsigned char today[3];
    u4today(today);

    reset();
    // Set by hand, as nothing was really changed, to show that the update clears it.
    d->file_changed = 1;
    EXPECT_EQ(d4update_header(d, 1, 0), 0);
    // The date alone was asked for: the other program's count of 9 and length of 98 both survive.
    EXPECT_EQ(header(), (std::vector<uint8_t>{0x03, today[0], today[1], today[2], 9, 0, 0, 0, 0x62, 0}));
    EXPECT_EQ(d->file_changed, 0);

    reset();
    d->file_changed = 1;
    // With neither date nor count asked for, the bytes on disk stay as they are, yet file_changed
    // is still cleared.
    EXPECT_EQ(d4update_header(d, 0, 0), 0);
    EXPECT_EQ(header(), (std::vector<uint8_t>{0x03, 90, 1, 2, 9, 0, 0, 0, 0x62, 0}));
    EXPECT_EQ(d->file_changed, 0);

    ASSERT_EQ(d4lock_append(d), 0);
    // The append lock above makes a held count legitimate; num_recs is then set directly instead
    // of appending.
    d->num_recs = 5;  // as after appending two records
    reset();
    EXPECT_EQ(d4update_header(d, 0, 1), 0);
    // Writing the count takes the header length along: 9 becomes 5 and 98 becomes 97, while the
    // date is left alone.
    EXPECT_EQ(header(), (std::vector<uint8_t>{0x03, 90, 1, 2, 5, 0, 0, 0, kHeader, 0}));

    reset();
    EXPECT_EQ(d4update_header(d, 1, 1), 0);
    EXPECT_EQ(header(), (std::vector<uint8_t>{0x03, today[0], today[1], today[2], 5, 0, 0, 0, kHeader, 0}));
}

TEST_F(DataRecord, HeaderCountWithoutTheLockEndsTheProgram) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    // The call returns 3 but leaves num_recs at -1, because no lock keeps the figure true. The
    // header update refuses to write a count it does not hold.
    EXPECT_EQ(d4reccount(d), 3);  // read, but not held
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            d4update_header(d, 1, 1);
        },
        testing::ExitedWithCode(1), "-910\r\nUnexpected Information\r\nNumber records unknown at update time");
    // The lock alone is not enough either: num_recs stays unknown until d4reccount is called under
    // it.
    ASSERT_EQ(d4lock_append(d), 0);  // held, but never read
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            d4update_header(d, 0, 1);
        },
        testing::ExitedWithCode(1), "Number records unknown at update time");
}

TEST_F(DataRecord, GoingToAnUnlockedRecordReleasesTheTablesLocks) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d4lock_append(d), 0);
    ASSERT_EQ(d4lock(d, 1), 0);
    // Because record 1 is locked, the move also fills record_old with the record as read and marks
    // it valid; nobody else can change it in the meantime.
    ASSERT_EQ(d4go(d, 1), 0);  // locked: everything stays
    EXPECT_EQ(d->append_locked, 1);
    EXPECT_EQ(d->num_locks, 1);
    EXPECT_EQ(d->old_valid, 1);
    EXPECT_EQ(d->rec_num_old, 1);
    EXPECT_EQ(std::string(d->record_old, kWidth), " sword    1");

    // Record 2 is not among the locked ones, so the append lock goes along with the lock on record
    // 1, and record_old stops being valid.
    ASSERT_EQ(d4go(d, 2), 0);
    EXPECT_EQ(d->append_locked, 0);
    EXPECT_EQ(d->num_locks, 0);
    EXPECT_EQ(d->old_valid, 0);
    OtherProgram other;
    ASSERT_NE(other.data, nullptr);
    // The flags above are the engine's own bookkeeping; a second engine getting both locks shows
    // that the file itself was released.
    EXPECT_EQ(d4lock(other.data, 1), 0);
    EXPECT_EQ(d4lock_append(other.data), 0);
    // The other engine has to give its locks back, or the ones taken next on our side would be
    // refused.
    ASSERT_EQ(d4unlock_data(other.data), 0);

    // Going to the end of file releases the record locks, and only those.
    ASSERT_EQ(d4lock_append(d), 0);
    ASSERT_EQ(d4lock(d, 3), 0);
    ASSERT_EQ(d4go(d, 3), 0);
    EXPECT_EQ(d4go_eof(d), R4_EOF);
    EXPECT_EQ(d->num_locks, 0);
    EXPECT_EQ(d->append_locked, 1);
    // Confirms from outside what the two fields say: record 3 is free again, the append lock is
    // not.
    EXPECT_EQ(d4lock(other.data, 3), 0);
    EXPECT_EQ(d4lock_append(other.data), R4_LOCKED);
}

TEST_F(DataRecord, ReadLockLocksEachRecordBeforeReadingIt) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    code.read_lock = 1;
    code.lock_attempts = 1;
    // With read_lock on, the move itself takes the lock, so no d4lock call comes first and
    // record_old is valid straight away.
    ASSERT_EQ(d4go(d, 2), 0);
    EXPECT_EQ(d4lock_test(d, 2), 1);
    EXPECT_EQ(d->old_valid, 1);
    EXPECT_EQ(d->rec_num_old, 2);
    EXPECT_EQ(std::string(d->record_old, kWidth), current(d));

    OtherProgram other;
    ASSERT_NE(other.data, nullptr);
    EXPECT_EQ(d4lock(other.data, 2), R4_LOCKED);  // ours
    ASSERT_EQ(d4lock(other.data, 3), 0);

    // The order matters: the lock on record 2 is given up before the one on record 3 is asked for.
    // On refusal the position and buffer still show record 2, but it is no longer locked, so the
    // other engine can take it.
    EXPECT_EQ(d4go(d, 3), R4_LOCKED);  // nothing read
    EXPECT_EQ(d4recno(d), 2);
    EXPECT_EQ(current(d), "*shield   2");
    EXPECT_EQ(d->num_locks, 0);  // record 2 was released on the way
    EXPECT_EQ(d4lock(other.data, 2), 0);

    // Without read_lock the record is read unlocked, and record_old is not valid.
    code.read_lock = 0;
    // The other engine still holds its lock on record 3; a lock keeps out other locks, not
    // unlocked reads.
    ASSERT_EQ(d4go(d, 3), 0);
    EXPECT_EQ(d->old_valid, 0);
    EXPECT_EQ(current(d), " helm     3");
}

TEST_F(DataRecord, AWriteLockNotGrantedKeepsTheChangePending) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    OtherProgram other;
    ASSERT_NE(other.data, nullptr);
    ASSERT_EQ(d4lock(other.data, 1), 0);
    code.lock_attempts = 1;

    // Reading the record works while it is locked elsewhere. The conflict comes later, when
    // leaving it means writing the change, which needs the lock.
    ASSERT_EQ(d4go(d, 1), 0);
    d4delete(d);
    // The write comes before the move, so a refused lock stops everything: the position stays on
    // record 1 and the change flag stays set for another try.
    EXPECT_EQ(d4go(d, 2), R4_LOCKED);
    EXPECT_EQ(d4recno(d), 1);
    EXPECT_EQ(d4changed(d, -1), 1);
    EXPECT_EQ(on_disk(1), " sword    1");

    ASSERT_EQ(d4unlock_records(other.data), 0);
    // The same call now gets the lock, writes record 1 and moves on, with no need to repeat the
    // deletion.
    EXPECT_EQ(d4go(d, 2), 0);
    EXPECT_EQ(on_disk(1), "*sword    1");
}

TEST_F(DataRecord, AFailedWriteIsReportedAndLeavesTheEngineInert) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d4go(d, 1), 0);
    d4delete(d);
    // Makes the first write call from here on fail with a disk-full error. That write belongs to
    // the d4go below, which has to save the deletion before it moves.
    p4fault_set(P4CALL_WRITE, 1, P4_NO_SPACE);
    code.quiet = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(d4go(d, 2), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(p4fault_fired());
    EXPECT_NE(out.find("-120\r\nWriting to File\r\n"), std::string::npos) << out;
    EXPECT_EQ(code.error_code, ERR4_WRITE);
    EXPECT_EQ(on_disk(1), " sword    1");

    testing::internal::CaptureStdout();
    char buf[kWidth];
    // While error_code is set, the calls below give up with -1 before doing anything: no output,
    // no new error code, no move and no write. This protects the pending change and keeps the
    // first error for the caller to see.
    EXPECT_EQ(d4go(d, 3), -1);
    EXPECT_EQ(d4go_data(d, 3), -1);
    EXPECT_EQ(d4top(d), -1);
    EXPECT_EQ(d4bottom(d), -1);
    EXPECT_EQ(d4go_eof(d), -1);
    EXPECT_EQ(d4bof(d), -1);
    EXPECT_EQ(d4eof(d), -1);
    EXPECT_EQ(d4reccount(d), -1);
    EXPECT_EQ(d4read(d, 1, buf), -1);
    EXPECT_EQ(d4read_old(d, 3), -1);
    EXPECT_EQ(d4write(d, 1), -1);
    EXPECT_EQ(d4write_data(d, 1), -1);
    EXPECT_EQ(d4update(d), -1);
    EXPECT_EQ(d4update_record(d, 1), -1);
    EXPECT_EQ(d4update_header(d, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(code.error_code, ERR4_WRITE);
    EXPECT_EQ(d4recno(d), 1);
    EXPECT_EQ(on_disk(1), " sword    1");

    // Once the caller clears the error, the change is still there to be written.
    err4set(&code, 0);
    code.quiet = 1;
    // The fault hit a single call and the change flag outlived the failure, so closing writes the
    // asterisk that d4go could not.
    EXPECT_EQ(d4close(d), 0);
    EXPECT_EQ(on_disk(1), "*sword    1");
}

// Every platform call of a write-back made to fail in turn, with errors and with short
// writes: the failure is reported, the other records stay as they were, and the change is
// never lost: once the caller clears the error, closing the table writes it.
TEST_F(DataRecord, AChangeSurvivesAFaultAtAnyCallOfItsWriteBack) {
    dbf::write_table(items());
    const std::vector<uint8_t> original = dbf::read_file("items.dbf");
    // With -1 the fault is a plain error on any kind of platform call; with 4 it is aimed at
    // writes alone and lets 4 bytes through, which can leave a record half old and half new.
    for (int32_t short_count : {-1, 4}) {
        // n picks which call fails. The loop stops at the first n the write-back never reaches, so
        // 100 is a mere upper bound and the rounds follow the number of calls actually made.
        for (int32_t n = 1; n < 100; ++n) {
            SCOPED_TRACE(testing::Message() << "call " << n << " short " << short_count);
            // The previous round's close wrote "crown", so the file has to be restored before it
            // is opened again.
            dbf::write_file("items.dbf", original);
            DATA4 *d = d4open(&code, "items");
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d4go(d, 3), 0);
            std::memcpy(d4record(d) + 1, "crown ", 6);
            d4changed(d, 1);
            p4fault_clear();
            // Armed after the open and the first move, so that the calls counted are those of the
            // d4go that writes the change back.
            p4fault_set(short_count < 0 ? P4CALL_ANY : P4CALL_WRITE, n, P4_IO, short_count);
            const int16_t rc = d4go(d, 1);
            const bool fired = p4fault_fired() != 0;
            // Disarms a fault that was not reached, which could otherwise strike during the close
            // or the next round's open.
            p4fault_clear();
            if (rc == 0)
                EXPECT_EQ(on_disk(3), " crown    3");
            else
                EXPECT_LT(code.error_code, 0);
            // Works both ways: a fault may not be swallowed, and without one the move may not
            // fail.
            EXPECT_EQ(fired, rc != 0);
            // The close has to write the change, which the engine will not do while an error is
            // pending.
            err4set(&code, 0);
            EXPECT_EQ(d4close(d), 0);
            EXPECT_EQ(on_disk(1), " sword    1");
            EXPECT_EQ(on_disk(2), "*shield   2");
            // Holds after a short write too, because the close writes the record again over the
            // partly written one.
            EXPECT_EQ(on_disk(3), " crown    3");
            // Offset 4 is the header's record count; rewriting an existing record must not alter
            // it.
            EXPECT_EQ(dbf::get_u32(dbf::read_file("items.dbf"), 4), 3u);
            if (!fired) break;
        }
    }
}

TEST_F(DataRecord, ProgrammingErrorsEndTheProgram) {
    DATA4 *d = open_items();
    ASSERT_NE(d, nullptr);
    char buf[kWidth];
    // Pairs the function name expected in the report with a call that breaks a precondition: a
    // null table or engine, a null buffer, or a record number below the lowest one allowed, such
    // as 0 for d4read and -1 for d4read_old.
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"d4go()", [] { d4go(nullptr, 1); }},
        {"d4go_data()", [] { d4go_data(nullptr, 1); }},
        {"d4go_eof()", [] { d4go_eof(nullptr); }},
        {"d4top()", [] { d4top(nullptr); }},
        {"d4bottom()", [] { d4bottom(nullptr); }},
        {"d4bof()", [] { d4bof(nullptr); }},
        {"d4eof()", [] { d4eof(nullptr); }},
        {"d4read()", [&] { d4read(d, 0, buf); }},
        {"d4read()", [&] { d4read(d, 1, nullptr); }},
        {"d4read_old()", [&] { d4read_old(d, -1); }},
        {"d4reccount()", [] { d4reccount(nullptr); }},
        {"d4recno()", [] { d4recno(nullptr); }},
        {"d4record()", [] { d4record(nullptr); }},
        {"d4record_position()", [&] { d4record_position(d, 0); }},
        {"d4blank()", [] { d4blank(nullptr); }},
        {"d4delete()", [] { d4delete(nullptr); }},
        {"d4recall()", [] { d4recall(nullptr); }},
        {"d4deleted()", [] { d4deleted(nullptr); }},
        {"d4changed()", [] { d4changed(nullptr, 1); }},
        {"d4update_record()", [] { d4update_record(nullptr, 0); }},
        {"d4update()", [] { d4update(nullptr); }},
        {"d4write()", [&] { d4write(d, 0); }},
        {"d4write_data()", [&] { d4write_data(d, -3); }},
        {"d4flush()", [] { d4flush(nullptr); }},
        {"d4flush_data()", [] { d4flush_data(nullptr); }},
        {"d4flush_files()", [] { d4flush_files(nullptr); }},
        {"d4update_header()", [] { d4update_header(nullptr, 1, 0); }},
    };
    for (const auto &c : cases) {
        std::string text = c.first;
        // The expected text is a regular expression, so the closing "()" is replaced by its
        // escaped form: "d4go()" becomes "d4go\(\)". Unescaped, the parentheses would be an empty
        // group and match nothing of the printed ones.
        text.replace(text.size() - 2, 2, "\\(\\)");
        EXPECT_EXIT(
            {
                dbf::reports_to_stderr();
                c.second();
            },
            testing::ExitedWithCode(1), "-930\r\nUnexpected Parameter\r\n" + text)
            << c.first;
    }
}

}  // namespace
