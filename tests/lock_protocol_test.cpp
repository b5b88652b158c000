// File and table locks between real processes: the protocol's byte positions, the retry
// policy of lock_attempts, group locks, the DATA4 bookkeeping and failures. The second
// program is tests/progs/lock_holder, which opens the file itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "platform/platform.h"
#include "test_console.h"
#include "xbase4.h"

// Passed to posix_spawn, so the helper runs with this process's environment.
extern char **environ;

namespace {

// lock_holder started with posix_spawn; its stdin and stdout are pipes.
class Holder {
public:
    // Starts the helper with file, start, length and mode as its arguments. The parent keeps one
    // end of each pipe: closing to_child_ is the signal to let go, and from_child_ carries the
    // helper's answers.
    Holder(const std::string &file, int64_t start, int64_t len, const std::string &mode) {
        int in[2], out[2];
        // O_CLOEXEC keeps the parent's pipe ends out of each helper. If a helper inherited the
        // write end of its own stdin, it would never see the end of input after release(). The
        // dup2 actions clear the flag for descriptors 0 and 1 only.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string prog = std::string(XBASE4_PROGS_DIR) + "/lock_holder";
        std::string s = std::to_string(start), l = std::to_string(len);
        char *argv[] = {prog.data(), const_cast<char *>(file.c_str()), s.data(), l.data(),
                        const_cast<char *>(mode.c_str()), nullptr};
        // posix_spawn returns an error number rather than setting errno, so 0 is the only success.
        EXPECT_EQ(posix_spawn(&pid_, prog.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // While the parent kept this write end open, a helper that died without printing would not
        // show up as end of input in line().
        close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }
    // The order matters: finish() waits without a time limit, and a helper in "hold" mode keeps
    // its lock until its stdin closes.
    ~Holder() {
        release();
        finish();
    }

    // The next line the helper prints ("" when none came within the time).
    std::string line(int timeout_ms = 10000) {
        std::string text;
        // One deadline covers the whole line, so slow single characters cannot stretch the wait
        // beyond timeout_ms.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return "";
            struct pollfd p = {from_child_, POLLIN, 0};
            // A timeout and an interrupted poll both come here; the loop then works out the time
            // left and decides.
            if (poll(&p, 1, left) <= 0) continue;
            char c;
            // Reads one byte at a time so that a later line, such as "U" after "L", stays in the
            // pipe for the next call. End of input gives "" and drops a partial line.
            if (read(from_child_, &c, 1) != 1) return "";
            if (c == '\n') return text;
            text += c;
        }
    }
    void release() {
        if (to_child_ >= 0) close(to_child_);
        // The -1 makes a second call harmless, which the destructor relies on after a test has
        // released the helper itself.
        to_child_ = -1;
    }
    // Can be called repeatedly: the process is waited for once and its exit status kept. The
    // result is -1 if it was ended by a signal or never started.
    int finish() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (from_child_ >= 0) close(from_child_);
        from_child_ = -1;
        return exit_status_;
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1, exit_status_ = -1;
};

// What a second program gets for one try of the range.
std::string probe(const std::string &file, int64_t start, int64_t len = 1) {
    // The answer is "0" for a granted range and "50" for a refused one. The destructor waits for
    // the helper to exit, so a granted probe lock is gone before the caller continues.
    Holder h(file, start, len, "try");
    return h.line();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ranges /proc/locks shows for the file ("start-end" pairs of write locks).
std::vector<std::string> proc_locks(const std::string &path) {
    struct stat st;
    std::vector<std::string> ranges;
    if (stat(path.c_str(), &st) != 0) return ranges;
    // In /proc/locks the inode is the last part of a field like 08:01:5678. The colon and the
    // space around it stop inode 567 from matching 5678.
    std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream in("/proc/locks");
    std::string row;
    while (std::getline(in, row)) {
        size_t at = row.find(inode);
        if (at == std::string::npos || row.find("WRITE") == std::string::npos) continue;
        // What follows the inode is "start end", both inclusive, so a one-byte lock on record 5
        // becomes "1000000005-1000000005".
        std::string tail = row.substr(at + inode.size());
        size_t space = tail.find(' ');
        ranges.push_back(tail.substr(0, space) + "-" + tail.substr(space + 1));
    }
    return ranges;
}

// Each test gets a fresh table of 12 records and a CODE4 of its own. The table in data belongs to
// the fixture, so a test that closes it has to set data back to nullptr.
class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        d4init(&code);
        code.quiet = 1;
        // No index is opened along with the table; the bookkeeping test counts on that when it
        // takes lock_all for a plain file lock.
        code.autoOpen = 0;
        p4fault_clear();
        dbf::TableSpec t;
        t.file = "shared.dbf";
        t.fields = {{"NAME", 'C', 8}};
        for (int i = 0; i < 12; i++) t.records.push_back({{"r" + std::to_string(i + 1)}});
        dbf::write_table(t);
        // The helper receives this path, while the library opens the table by its bare name.
        path = dir.file("shared.dbf");
    }
    void TearDown() override {
        if (data != nullptr) d4close(data);
        p4fault_clear();
    }
    // As a helper with an ASSERT it returns only from itself; data stays null if the open failed.
    void open_table() {
        data = d4open(&code, "shared.dbf");
        ASSERT_NE(data, nullptr);
    }

    dbf::ScratchDir dir;
    CODE4 code;
    DATA4 *data = nullptr;
    std::string path;
};

TEST_F(LockTest, LocksSitAtTheProtocolPositions) {
    open_table();
    // Record n locks the single byte 1000000000 + n, the append lock takes the base byte itself,
    // and the file lock covers all 1000000000 bytes from the base. The probes next to each range
    // catch a lock that is one byte too long or misplaced.
    struct Case {
        const char *what;
        int16_t (*lock)(DATA4 *);
        std::vector<std::pair<int64_t, const char *>> probes;  // byte, what a second program gets
        const char *proc_range;
    } cases[] = {
        {"record 5", [](DATA4 *d) { return d4lock(d, 5); },
         {{1000000005, "50"}, {1000000004, "0"}, {1000000006, "0"}, {1000000000, "0"}},
         "1000000005-1000000005"},
        {"append", d4lock_append, {{1000000000, "50"}, {1000000001, "0"}, {999999999, "0"}},
         "1000000000-1000000000"},
        {"file", d4lock_file,
         {{1000000000, "50"}, {1000000005, "50"}, {1999999999, "50"}, {999999999, "0"}, {2000000000, "0"}},
         "1000000000-1999999999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.lock(data), 0);
        for (const auto &[byte, expect] : c.probes) EXPECT_EQ(probe(path, byte), expect) << byte;
        // This check is skipped on systems without /proc/locks; the probes above do not need it.
        if (std::ifstream("/proc/locks").good()) {
            EXPECT_EQ(proc_locks(path), std::vector<std::string>{c.proc_range});
        }
        ASSERT_EQ(d4unlock(data), 0);
        // One probe over the whole range shows that no byte of the protocol is still locked before
        // the next case.
        EXPECT_EQ(probe(path, 1000000000, 1000000000), "0");
    }
}

TEST_F(LockTest, LockAttemptsCountTriesWithASecondBetween) {
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "shared.dbf", 0), 0);
    Holder holder(path, LOCK4_BASE + 7, 1, "hold");
    // Waiting for "L" is essential: without it our first try could come before the helper has its
    // lock.
    ASSERT_EQ(holder.line(), "L");

    // 0 and 1 both mean a single try with no wait. 3 tries have two waits of a second between
    // them, about 2 seconds, and the limits leave room for a slow machine.
    struct Case {
        int16_t attempts;
        int32_t tries;
        double min_s, max_s;
    } cases[] = {{0, 1, 0, 0.5}, {1, 1, 0, 0.5}, {3, 3, 0.9, 2.6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attempts);
        code.lock_attempts = c.attempts;
        int32_t calls = p4fault_calls(P4CALL_LOCK);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(file4lock(&f, LOCK4_BASE + 7, 1), R4_LOCKED);
        double took = seconds_since(t0);
        EXPECT_EQ(p4fault_calls(P4CALL_LOCK) - calls, c.tries);
        EXPECT_GE(took, c.min_s);
        EXPECT_LE(took, c.max_s);
        EXPECT_EQ(code.error_code, 0);  // not granted is not an error
    }
    // The byte next to it is free.
    EXPECT_EQ(file4lock(&f, LOCK4_BASE + 8, 1), 0);
    EXPECT_EQ(file4unlock(&f, LOCK4_BASE + 8, 1), 0);
    holder.release();
    EXPECT_EQ(holder.line(), "U");
    file4close(&f);
}

TEST_F(LockTest, DefaultAttemptsWaitUntilTheOtherProgramReleases) {
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "shared.dbf", 0), 0);
    EXPECT_EQ(code.lock_attempts, -1);
    Holder holder(path, LOCK4_BASE, LOCK4_SPAN, "hold-ms:1500");
    ASSERT_EQ(holder.line(), "L");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(file4lock(&f, LOCK4_BASE + 3, 1), 0);
    // The helper's 1500 ms may already be running before "L" is read and t0 taken, so the limit is
    // lower than 1.5 seconds.
    EXPECT_GE(seconds_since(t0), 1.0);
    EXPECT_EQ(holder.line(), "U");
    // Seen from a third process, the byte is now held by us and no longer by the helper.
    EXPECT_EQ(probe(path, LOCK4_BASE + 3), "50");
    EXPECT_EQ(file4unlock(&f, LOCK4_BASE + 3, 1), 0);
    EXPECT_EQ(probe(path, LOCK4_BASE + 3), "0");
    file4close(&f);
}

TEST_F(LockTest, AnotherProgramWaitsForOurLock) {
    open_table();
    ASSERT_EQ(d4lock(data, 4), 0);
    Holder waiter(path, LOCK4_BASE + 4, 1, "wait");
    // Silence for 1.5 seconds is the proof of waiting, since the helper prints "L" as soon as it
    // has the lock.
    EXPECT_EQ(waiter.line(1500), "");  // still waiting
    ASSERT_EQ(d4unlock(data), 0);
    EXPECT_EQ(waiter.line(), "L");
    // Nothing has closed the helper's stdin at this point, so this depends on the "wait" mode
    // ending by itself once it got the lock.
    EXPECT_EQ(waiter.finish(), 0);
}

TEST_F(LockTest, GroupLockReleasesItsPartialLocksWhenOneIsRefused) {
    open_table();
    const int32_t recs[] = {3, 7, 9};
    {
        // The inner block ends this helper, and with it its lock, before the second one asks for
        // the same byte.
        Holder holder(path, LOCK4_BASE + 7, 1, "hold");
        ASSERT_EQ(holder.line(), "L");
        code.lock_attempts = 0;
        // Record 3 can be locked and record 7 cannot. The group is all or nothing, so record 3
        // must be free again afterwards, both in data and on disk.
        EXPECT_EQ(d4lock_group(data, recs, 3), R4_LOCKED);
        EXPECT_EQ(data->num_locks, 0);
        // The caller's setting must come out of the group lock unchanged, whether it fails here or
        // succeeds after waiting below.
        EXPECT_EQ(code.lock_attempts, 0);
        EXPECT_EQ(d4lock_test(data, 3), 0);
        EXPECT_EQ(probe(path, LOCK4_BASE + 3), "0");
        EXPECT_EQ(probe(path, LOCK4_BASE + 9), "0");
    }
    // Waiting (-1): passes go on until the other program lets record 7 go.
    code.lock_attempts = -1;
    Holder holder(path, LOCK4_BASE + 7, 1, "hold-ms:1200");
    ASSERT_EQ(holder.line(), "L");
    // Succeeds only after the helper's 1200 ms are over, because -1 sets no limit on the passes.
    EXPECT_EQ(d4lock_group(data, recs, 3), 0);
    EXPECT_EQ(code.lock_attempts, -1);
    EXPECT_EQ(data->num_locks, 3);
    for (int32_t r : recs) {
        EXPECT_EQ(d4lock_test(data, r), 1);
        EXPECT_EQ(probe(path, LOCK4_BASE + r), "50");
    }
    // The group locks single bytes, not the range between them, so record 4 stays free.
    EXPECT_EQ(d4lock_test(data, 4), 0);
    ASSERT_EQ(d4unlock_records(data), 0);
    EXPECT_EQ(data->num_locks, 0);
    for (int32_t r : recs) EXPECT_EQ(probe(path, LOCK4_BASE + r), "0");
}

TEST_F(LockTest, GroupLockGrowsItsTableAndCountsPasses) {
    open_table();
    std::vector<int32_t> recs;
    for (int32_t r = 1; r <= 12; r++) recs.push_back(r);
    ASSERT_EQ(d4lock_group(data, recs.data(), 12), 0);
    EXPECT_EQ(data->locks_max, 12);
    // A table starts with room for one lock in lock_slot inside DATA4; a larger group moves it to
    // allocated memory.
    EXPECT_NE(data->locks, &data->lock_slot);
    EXPECT_EQ(probe(path, LOCK4_BASE + 12), "50");
    ASSERT_EQ(d4unlock(data), 0);

    // No memory for a larger table: -920, back to the inline slot, nothing locked.
    recs.push_back(12);
    // The table already has room for 12, so it takes a 13th entry to make the call allocate and
    // meet the fault.
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    EXPECT_EQ(d4lock_group(data, recs.data(), 13), ERR4_MEMORY);
    EXPECT_EQ(data->locks, &data->lock_slot);
    EXPECT_EQ(data->locks_max, 1);
    EXPECT_EQ(data->num_locks, 0);
    EXPECT_EQ(probe(path, LOCK4_BASE + 1), "0");
    code.error_code = 0;

    // lock_attempts 1 gives two passes of one try each.
    Holder holder(path, LOCK4_BASE + 2, 1, "hold");
    ASSERT_EQ(holder.line(), "L");
    code.lock_attempts = 1;
    int32_t calls = p4fault_calls(P4CALL_LOCK);
    const int32_t two[] = {1, 2};
    // Both passes fail on record 2, which the helper never releases, and each has to give record 1
    // back.
    EXPECT_EQ(d4lock_group(data, two, 2), R4_LOCKED);
    // Per pass: lock 1, lock 2 (refused), unlock 1.
    EXPECT_EQ(p4fault_calls(P4CALL_LOCK) - calls, 6);
    EXPECT_EQ(data->num_locks, 0);
}

TEST_F(LockTest, TableLockBookkeeping) {
    open_table();
    // A second record lock releases the first.
    ASSERT_EQ(d4lock(data, 5), 0);
    // No unlock is called in between: single record locks replace one another, and only
    // d4lock_group holds several.
    ASSERT_EQ(d4lock(data, 6), 0);
    EXPECT_EQ(d4lock_test(data, 5), 0);
    EXPECT_EQ(d4lock_test(data, 6), 1);
    EXPECT_EQ(probe(path, LOCK4_BASE + 5), "0");
    EXPECT_EQ(probe(path, LOCK4_BASE + 6), "50");

    // The append lock releases record locks; it does not count as a record lock.
    ASSERT_EQ(d4lock_append(data), 0);
    EXPECT_EQ(data->num_locks, 0);
    EXPECT_EQ(d4lock_test_append(data), 1);
    EXPECT_EQ(d4lock_test(data, 6), 0);
    EXPECT_EQ(probe(path, LOCK4_BASE + 6), "0");
    // Set by hand to see it reset. Once the append lock is gone another program may add records,
    // so a remembered count can no longer be relied on and goes back to -1.
    data->num_recs = 12;
    ASSERT_EQ(d4unlock_append(data), 0);
    EXPECT_EQ(data->append_locked, 0);
    EXPECT_EQ(data->num_recs, -1);
    EXPECT_EQ(d4unlock_append(data), 0);  // nothing held: nothing to do

    // The whole-file lock releases everything else and covers every record.
    ASSERT_EQ(d4lock(data, 2), 0);
    ASSERT_EQ(d4lock_append(data), 0);
    ASSERT_EQ(d4lock_file(data), 0);
    EXPECT_EQ(data->num_locks, 0);
    EXPECT_EQ(data->append_locked, 0);
    EXPECT_EQ(data->file_locked, 1);
    // Record 11 was never locked by itself; the file lock alone answers for each record and for
    // the append byte.
    EXPECT_EQ(d4lock_test(data, 11), 1);
    EXPECT_EQ(d4lock_test_append(data), 1);
    EXPECT_EQ(d4lock_test_file(data), 1);
    EXPECT_EQ(d4lock(data, 3), 0);  // already covered: nothing recorded
    EXPECT_EQ(data->num_locks, 0);
    data->num_recs = 12;
    // Both remembered values must go when the file lock does, since others can then change records
    // as well as append them.
    data->rec_num_old = 4;
    ASSERT_EQ(d4unlock_file(data), 0);
    EXPECT_EQ(data->file_locked, 0);
    EXPECT_EQ(data->num_recs, -1);
    EXPECT_EQ(data->rec_num_old, -1);

    // The index test asks every index of the table for its flag.
    INDEX4 a{}, b{};
    l4add(&data->indexes, &a.link);
    l4add(&data->indexes, &b.link);
    a.locked = 1;
    // One index without its lock is enough to make the answer 0.
    EXPECT_EQ(d4lock_test_index(data), 0);
    b.locked = 1;
    EXPECT_EQ(d4lock_test_index(data), 1);
    // The two INDEX4 are local variables, so they must leave the list before the function ends;
    // otherwise d4close would later walk into dead objects.
    l4remove(&data->indexes, &a.link);
    l4remove(&data->indexes, &b.link);

    // No index is open: lock_all is the file lock, and the index test holds.
    EXPECT_EQ(d4lock_test_index(data), 1);
    // Given an empty list the index part is trivially fulfilled, both for the test and for
    // d4lock_index.
    ASSERT_EQ(d4lock_all(data), 0);
    EXPECT_EQ(data->file_locked, 1);
    EXPECT_EQ(d4lock_index(data), 0);
    // Takes the CODE4 instead of a table and still reaches the lock held through data.
    ASSERT_EQ(d4unlock_files(&code), 0);
    EXPECT_EQ(data->file_locked, 0);
    EXPECT_EQ(probe(path, LOCK4_BASE, LOCK4_SPAN), "0");
}

TEST_F(LockTest, RefusedFileLockLeavesNothingRecorded) {
    open_table();
    // A single byte inside the protocol range is enough to refuse the file lock, which needs the
    // whole range.
    Holder holder(path, LOCK4_BASE + 9, 1, "hold");
    ASSERT_EQ(holder.line(), "L");
    code.lock_attempts = 0;
    EXPECT_EQ(d4lock_file(data), R4_LOCKED);
    EXPECT_EQ(data->file_locked, 0);
    EXPECT_EQ(d4lock_all(data), R4_LOCKED);
    EXPECT_EQ(d4lock(data, 9), R4_LOCKED);
    EXPECT_EQ(data->num_locks, 0);
    // The refused file lock left nothing behind, so a record the helper does not hold can still be
    // locked.
    EXPECT_EQ(d4lock(data, 8), 0);
    // A refusal is reported by R4_LOCKED alone; the later calls would return -1 if it had set an
    // error.
    EXPECT_EQ(code.error_code, 0);
}

TEST_F(LockTest, ExclusiveAndReadOnlyFilesAreNeverLocked) {
    for (int variant = 0; variant < 2; variant++) {
        SCOPED_TRACE(variant == 0 ? "exclusive" : "read-only");
        // Both settings must be in place before open_table, because they take effect when the
        // table is opened.
        code.exclusive = variant == 0;
        code.read_only = variant == 1;
        open_table();
        int32_t calls = p4fault_calls(P4CALL_LOCK);
        const int32_t recs[] = {1, 2};
        EXPECT_EQ(d4lock(data, 3), 0);
        EXPECT_EQ(d4lock_group(data, recs, 2), 0);
        EXPECT_EQ(d4lock_append(data), 0);
        EXPECT_EQ(d4lock_file(data), 0);
        EXPECT_EQ(d4lock_all(data), 0);
        EXPECT_EQ(file4lock(&data->file, 0, 10), 0);
        EXPECT_EQ(file4unlock(&data->file, 0, 10), 0);
        if (variant == 0) {
            // Record 99 does not exist in a table of 12: an exclusive table counts as locked
            // without looking at the number.
            EXPECT_EQ(d4lock_test(data, 99), 1);
            EXPECT_EQ(d4lock_test_append(data), 1);
            EXPECT_EQ(d4lock_test_file(data), 1);
            EXPECT_EQ(d4lock_test_index(data), 1);
        }
        EXPECT_EQ(d4unlock(data), 0);
        // The calls above all succeeded without a single lock request to the platform.
        EXPECT_EQ(p4fault_calls(P4CALL_LOCK), calls);
        ASSERT_EQ(d4close(data), 0);
        // Lets the second round open a new table and keeps TearDown from closing this one again.
        data = nullptr;
    }
}

TEST_F(LockTest, LockFailuresAreReportedAndMissingLockingGrants) {
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "shared.dbf", 0), 0);

    // Where the platform offers no locking, a request counts as granted, so a program can still
    // work there; any other failure is an error.
    p4fault_set(P4CALL_LOCK, 1, P4_NO_LOCKING);
    EXPECT_EQ(file4lock(&f, LOCK4_BASE, 1), 0);
    p4fault_set(P4CALL_LOCK, 1, P4_NO_LOCKING);
    EXPECT_EQ(file4unlock(&f, LOCK4_BASE, 1), 0);

    p4fault_set(P4CALL_LOCK, 1, P4_IO);
    EXPECT_EQ(file4lock(&f, LOCK4_BASE, 1), ERR4_LOCK);
    EXPECT_EQ(code.error_code, ERR4_LOCK);
    // The fault is used up by now; the -1 comes from the error still set in CODE4, and differs
    // from both R4_LOCKED and ERR4_LOCK.
    EXPECT_EQ(file4lock(&f, LOCK4_BASE, 1), -1);  // inert
    // Unlocking does not look at the earlier error.
    EXPECT_EQ(file4unlock(&f, LOCK4_BASE, 1), 0);
    p4fault_set(P4CALL_LOCK, 1, P4_IO);
    EXPECT_EQ(file4unlock(&f, LOCK4_BASE, 1), ERR4_UNLOCK);
    code.error_code = 0;
    file4close(&f);
}

TEST_F(LockTest, LockReportNamesTheFile) {
    FILE4 f;
    ASSERT_EQ(file4open(&f, &code, "shared.dbf", 0), 0);
    // Reports are turned on for this test only, as their text is what it checks.
    code.quiet = 0;
    dbf::ConsoleCapture capture;
    p4fault_set(P4CALL_LOCK, 1, P4_IO);
    EXPECT_EQ(file4lock(&f, LOCK4_BASE + 1, 1), ERR4_LOCK);
    const std::string out = capture.finish();
    // The report gives the number, its text, the file name as it was passed to file4open, and a
    // prompt for a key.
    EXPECT_EQ(out, "\r\n\r\nError Number   -50\r\nLocking File\r\nshared.dbf\r\nPress a key ...");
    code.error_code = 0;
    file4close(&f);
}

TEST_F(LockTest, LocksRefusedWhileInError) {
    open_table();
    // Set by hand, so no platform call has failed; each lock function has to stop at the error
    // before it tries anything.
    code.error_code = -70;
    const int32_t recs[] = {1};
    EXPECT_EQ(d4lock(data, 1), -1);
    EXPECT_EQ(d4lock_group(data, recs, 1), -1);
    EXPECT_EQ(d4lock_append(data), -1);
    EXPECT_EQ(d4lock_file(data), -1);
    EXPECT_EQ(d4lock_index(data), -1);
    EXPECT_EQ(d4lock_all(data), -1);
    EXPECT_EQ(data->num_locks, 0);
    EXPECT_EQ(data->file_locked, 0);
    // Cleared so that TearDown closes the table without an error pending.
    code.error_code = 0;
}

TEST_F(LockTest, ProgrammingErrorsAreSevere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open_table();
    // Each text is a regular expression, hence the escaped brackets. Record 0 has to be rejected
    // because its byte would be the one of the append lock. The others pass a null pointer, a
    // negative start or a negative length.
    struct Case {
        const char *text;
        void (*call)(DATA4 *);
    } cases[] = {
        {"d4lock\\(\\)", [](DATA4 *d) { d4lock(d, 0); }},
        {"d4lock_group\\(\\)", [](DATA4 *d) { d4lock_group(d, nullptr, 1); }},
        {"d4lock_index\\(\\):", [](DATA4 *) { d4lock_index(nullptr); }},
        {"d4unlock_files\\(\\)", [](DATA4 *) { d4unlock_files(nullptr); }},
        {"file4lock\\(\\)", [](DATA4 *d) { file4lock(&d->file, -1, 1); }},
        {"file4unlock\\(\\)", [](DATA4 *d) { file4unlock(&d->file, 0, -1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The call runs in a child process that has opened its own table, so the parent's data
        // stays usable for the next case. The pattern is matched against the child's stderr, which
        // is why the report is sent there.
        EXPECT_EXIT(
            {
                dbf::reports_to_stderr();
                dbf::keys_from_null();
                c.call(data);
            },
            testing::ExitedWithCode(1), std::string("Severe Error Number  -930\r\nUnexpected Parameter\r\n") + c.text);
    }
}

}  // namespace
