// The platform layer over real files, directories, terminals and second processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Two adjacent positions that the range calls must refuse. A range of 15 bytes from 0x7FFFFFF0
// ends at 0x7FFFFFFE, just below them, and 0x80000001 is the first position above them.
constexpr uint32_t S = 0x7FFFFFFF;  // the share bytes
constexpr uint32_t W = 0x80000000;

// Gives each test its own temporary directory and a cleared fault state. Handles obtained through
// the open and create helpers are recorded here, so they are closed even when an ASSERT leaves a
// test early.
class Platform : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a modifiable string,
        // and dir can be set only after the call.
        std::string pattern = (fs::temp_directory_path() / "platform_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        p4fault_clear();
    }
    void TearDown() override {
        // The fault state is cleared before the handles are closed; a fault still armed by a test
        // that ended early could otherwise hit one of these closes.
        p4fault_clear();
        for (int h : handles) p4file_close(h);
        std::error_code ec;
        // The overload with an error code is used so that a failed removal does not throw out of
        // the teardown.
        fs::remove_all(dir, ec);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    void write_file(const std::string &name, const std::string &bytes) {
        // Files are prepared with the standard library and not through the layer, so the spelling
        // on disk is exactly the one given and a fault in the layer cannot hide in the setup. An
        // existing file is replaced. The stream is a temporary, so the bytes are written and the
        // file closed when the statement ends.
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read_file(const std::string &name) {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Opens (or creates) through the layer; the handle is closed at the end of the test.
    int open(const std::string &name, int read_only, int share, int *handle = nullptr) {
        // The handle is passed out on failure too. Starting from -1 lets the fault test check that
        // a refused open hands out no descriptor.
        int h = -1;
        int rc = p4file_open(path(name).c_str(), read_only, share, &h);
        if (rc == P4_OK) handles.push_back(h);
        if (handle != nullptr) *handle = h;
        return rc;
    }
    int create(const std::string &name, int fail_if_exists, int share, int *handle = nullptr) {
        int h = -1;
        int rc = p4file_create(path(name).c_str(), fail_if_exists, share, &h);
        if (rc == P4_OK) handles.push_back(h);
        if (handle != nullptr) *handle = h;
        return rc;
    }
    void close(int handle) {
        // The handle leaves the list before it is closed. Otherwise TearDown would close the same
        // number again, and by then it could belong to another open file.
        handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
        EXPECT_EQ(p4file_close(handle), P4_OK);
    }

    std::string dir;
    std::vector<int> handles;
};

// A second program (tests/progs/platform_holder) driven line by line over pipes.
class Holder {
public:
    // One pipe carries commands to the child and the other its answers. Each side closes the ends
    // it does not use: if the parent kept the write end of the answer pipe, reading from a dead
    // child would block, and if the child kept the write end of the command pipe, it would not see
    // end of input when the parent closes its own.
    Holder() {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            execl(XBASE4_PROGS_DIR "/platform_holder", "platform_holder", (char *)nullptr);
            // Reached only when the exec fails. _exit keeps the forked copy from going on with the
            // test run; the parent then reads end of file and ask returns 998.
            _exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to = fdopen(to_child[1], "w");
        from = fdopen(from_child[0], "r");
    }
    ~Holder() { stop(); }

    // Sends one command and returns the first number of the answer (the result).
    int ask(const std::string &command, int *second = nullptr) {
        // The made-up results show where an exchange broke: 999 when the pipes were not set up,
        // 998 when no line came back, 997 when the line did not begin with a number.
        if (to == nullptr || from == nullptr) return 999;
        std::fprintf(to, "%s\n", command.c_str());
        // A stream over a pipe is fully buffered, so without the flush the command would stay in
        // this process while both sides waited for each other.
        std::fflush(to);
        char line[256];
        if (std::fgets(line, sizeof line, from) == nullptr) return 998;
        int first = 997, other = -1;
        std::sscanf(line, "%d %d", &first, &other);
        if (second != nullptr) *second = other;
        return first;
    }
    // Opens and answers "RESULT HANDLE"; returns the handle (or -1).
    int open(const std::string &name, int read_only, int share) {
        // The number returned is a descriptor of the other process. It has a meaning only in later
        // commands to the same Holder and must not be passed to the p4 calls here.
        int handle = -1;
        int rc = ask("open " + name + " " + std::to_string(read_only) + " " + std::to_string(share), &handle);
        return rc == P4_OK ? handle : -1;
    }
    int create(const std::string &name, int fail_if_exists, int share) {
        int handle = -1;
        int rc = ask("create " + name + " " + std::to_string(fail_if_exists) + " " + std::to_string(share), &handle);
        return rc == P4_OK ? handle : -1;
    }
    int lock(int handle, uint32_t pos, uint32_t len) {
        return ask("lock " + std::to_string(handle) + " " + std::to_string(pos) + " " + std::to_string(len));
    }
    int unlock(int handle, uint32_t pos, uint32_t len) {
        return ask("unlock " + std::to_string(handle) + " " + std::to_string(pos) + " " + std::to_string(len));
    }
    // Ends the program; its handles and locks go with it.
    void stop() {
        // Closing the command stream gives the child end of input, and waitpid then blocks until
        // it has exited, so its locks are gone when this returns. The members are reset at the end
        // because the destructor calls this again after an explicit stop.
        if (to != nullptr) std::fclose(to);
        if (from != nullptr) std::fclose(from);
        to = from = nullptr;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    FILE *to = nullptr;
    FILE *from = nullptr;
};

// Runs body in a forked child and returns its exit status (-1 when it did not exit).
template <class Body>
int in_child(Body body) {
    // Resource limits, closed descriptors and redirections made by the body stay in the child. A
    // failed gtest assertion there would not reach the parent, so bodies report through distinct
    // return values, which must fit the 8 bits of an exit status.
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);  // a hang fails the test instead of stalling the run
        // _exit skips the exit handlers and does not flush stdio, so output buffered before the
        // fork is not printed a second time. A child killed by the alarm has no exit status and
        // gives -1.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A set makes the comparison independent of the order in which the directory is read. The search
// is closed even when its first step finds nothing, as with a missing directory.
std::set<std::string> find_all(const std::string &pattern) {
    std::set<std::string> names;
    P4FIND find;
    for (int rc = p4find_first(&find, pattern.c_str()); rc == P4_OK; rc = p4find_next(&find))
        names.insert(find.name);
    p4find_close(&find);
    return names;
}

// ---- names -------------------------------------------------------------------------------

TEST_F(Platform, EveryPathComponentResolvesIgnoringCase) {
    fs::create_directories(path("Dir/Sub"));
    int h;
    ASSERT_EQ(create("Dir/Sub/FILE.DBF", 1, P4_DENY_NONE, &h), P4_OK);
    ASSERT_EQ(p4file_write(h, 0, "abc", 3), 3);
    close(h);

    // The backslashes must work as separators as well. Reading "abc" back proves that this is the
    // file made under the other spelling and not a new one.
    ASSERT_EQ(open("dir\\sub\\file.dbf", 0, P4_DENY_NONE, &h), P4_OK);
    char bytes[8] = {};
    EXPECT_EQ(p4file_read(h, 0, bytes, sizeof bytes), 3);
    EXPECT_STREQ(bytes, "abc");
    close(h);

    char out[4096];
    EXPECT_EQ(p4resolve(path("DIR/sub/File.Dbf").c_str(), out, sizeof out), P4_OK);
    // The resolved path shows the spelling found on disk for the directories as well as for the
    // file.
    EXPECT_EQ(std::string(out), path("Dir/Sub/FILE.DBF"));
    EXPECT_EQ(p4exists(path("dIR/SUB/file.dbf").c_str()), 1);
    EXPECT_EQ(p4exists(path("dir/sub/other.dbf").c_str()), 0);

    // Missing entries: what exists is resolved, the rest stays as given.
    EXPECT_EQ(p4resolve(path("dir/sub/New.dbf").c_str(), out, sizeof out), P4_NOT_FOUND);
    EXPECT_EQ(std::string(out), path("Dir/Sub/New.dbf"));
    EXPECT_EQ(p4resolve(path("dir/NoDir/x.dbf").c_str(), out, sizeof out), P4_NOT_FOUND);
    EXPECT_EQ(std::string(out), path("Dir/NoDir/x.dbf"));
    EXPECT_EQ(p4resolve(path("dir/sub/file.dbf").c_str(), out, 8), P4_IO);  // does not fit

    // A create in another case refers to the existing file: it is refused with
    // fail-if-exists, and otherwise empties that file instead of making a second one.
    EXPECT_EQ(create("DIR/SUB/file.dbf", 1, P4_DENY_NONE), P4_EXISTS);
    EXPECT_EQ(read_file("Dir/Sub/FILE.DBF"), "abc");
    ASSERT_EQ(create("dir/sub/file.dbf", 0, P4_DENY_NONE, &h), P4_OK);
    close(h);
    EXPECT_EQ(read_file("Dir/Sub/FILE.DBF"), "");
    // Exactly one entry shows that the creates in other cases made no second file beside FILE.DBF.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("Dir/Sub")), fs::directory_iterator()), 1);

    // A new file keeps the spelling given.
    ASSERT_EQ(create("dir/sub/New.Dbt", 1, P4_DENY_NONE, &h), P4_OK);
    close(h);
    EXPECT_TRUE(fs::exists(path("Dir/Sub/New.Dbt")));
}

TEST_F(Platform, AmbiguousCaseResolvesToTheByteWiseSmallestName) {
    write_file("b.dbf", "lower");
    write_file("B.DBF", "upper");
    char out[4096];
    // "b.DBF" equals neither name exactly, so both are candidates, and B.DBF wins because 'B'
    // (0x42) sorts before 'b' (0x62). An exact match, tried next, takes precedence over that
    // order.
    EXPECT_EQ(p4resolve(path("b.DBF").c_str(), out, sizeof out), P4_OK);
    EXPECT_EQ(std::string(out), path("B.DBF"));
    EXPECT_EQ(p4resolve(path("b.dbf").c_str(), out, sizeof out), P4_OK);  // exact first
    EXPECT_EQ(std::string(out), path("b.dbf"));
}

TEST_F(Platform, RemoveAndRenameResolveNamesAndNeverReplace) {
    write_file("OLD.DBF", "old");
    write_file("keep.dbf", "keep");

    // KEEP.DBF does not exist in that spelling, but it resolves to keep.dbf, so the rename is
    // refused and both files keep their contents.
    EXPECT_EQ(p4rename(path("old.dbf").c_str(), path("KEEP.DBF").c_str()), P4_EXISTS);
    EXPECT_EQ(read_file("keep.dbf"), "keep");
    EXPECT_EQ(read_file("OLD.DBF"), "old");

    // The target resolves to the source itself here, and this must not count as an existing file
    // in the way.
    EXPECT_EQ(p4rename(path("old.dbf").c_str(), path("Old.dbf").c_str()), P4_OK);  // case only
    EXPECT_EQ(read_file("Old.dbf"), "old");
    EXPECT_FALSE(fs::exists(path("OLD.DBF")));
    EXPECT_EQ(p4rename(path("OLD.dbf").c_str(), path("new.dbf").c_str()), P4_OK);
    EXPECT_EQ(read_file("new.dbf"), "old");
    EXPECT_EQ(p4rename(path("gone.dbf").c_str(), path("x.dbf").c_str()), P4_NOT_FOUND);

    EXPECT_EQ(p4remove(path("NEW.DBF").c_str()), P4_OK);
    EXPECT_FALSE(fs::exists(path("new.dbf")));
    EXPECT_EQ(p4remove(path("new.dbf").c_str()), P4_NOT_FOUND);

    // Existence is what an access check sees: a link to nothing is not a file.
    fs::create_symlink("nowhere.dbf", path("dangling.dbf"));
    EXPECT_EQ(p4exists(path("DANGLING.DBF").c_str()), 0);
    EXPECT_EQ(p4exists(path("keep.dbf").c_str()), 1);
    // A directory counts as existing too, although the open calls refuse one.
    EXPECT_EQ(p4exists(dir.c_str()), 1);
}

// ---- files -------------------------------------------------------------------------------

TEST_F(Platform, PositionsBeyond2GiBReachTheFile) {
    int h;
    ASSERT_EQ(create("big.dbf", 1, P4_DENY_NONE, &h), P4_OK);
    // The position is 2415919104, above the largest signed 32-bit value, so an offset kept in such
    // a type would turn negative. Only four bytes are written, and the gap before them reads as
    // zeros.
    const uint32_t far = 0x90000000u;
    ASSERT_EQ(p4file_write(h, far, "tail", 4), 4);
    EXPECT_EQ(p4file_length(h), (int64_t)far + 4);
    char bytes[8] = {};
    EXPECT_EQ(p4file_read(h, far, bytes, 8), 4);  // short only at the end of the file
    EXPECT_STREQ(bytes, "tail");
    EXPECT_EQ(p4file_read(h, far + 4, bytes, 8), 0);

    // Lengthening reads as zeros; shortening cuts.
    ASSERT_EQ(p4file_set_length(h, 0), P4_OK);
    ASSERT_EQ(p4file_write(h, 0, "ab", 2), 2);
    ASSERT_EQ(p4file_set_length(h, 6), P4_OK);
    // The buffer is filled with 'x' first, so the zeros checked next must have come from the file
    // and not from the buffer's earlier contents.
    std::memset(bytes, 'x', sizeof bytes);
    EXPECT_EQ(p4file_read(h, 0, bytes, 8), 6);
    EXPECT_EQ(std::string(bytes, 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(p4file_commit(h), P4_OK);
    ASSERT_EQ(p4file_set_length(h, 1), P4_OK);
    EXPECT_EQ(p4file_length(h), 1);
}

TEST_F(Platform, WriteReportsWhatFitWhenTheFileCannotGrow) {
    std::string name = path("full.dbf");
    // A file size limit stands in for a full disk: the OS takes part of the bytes, then
    // refuses the rest.
    int status = in_child([&] {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write call fails with an error that the layer can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        int h;
        if (p4file_create(name.c_str(), 1, P4_DENY_NONE, &h) != P4_OK) return 91;
        char bytes[200];
        std::memset(bytes, 'x', sizeof bytes);
        // Of 200 bytes 100 fit, and the count of those is returned. The next write starts at the
        // limit, where nothing fits, so it gives the error instead of a count of 0.
        if (p4file_write(h, 0, bytes, 200) != 100) return 92;
        if (p4file_write(h, 100, bytes, 10) != P4_NO_SPACE) return 93;
        if (p4file_length(h) != 100) return 94;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Platform, HandlesAreNeverStandardDescriptorsAndCloseOnExec) {
    write_file("t.dbf", "x");
    std::string name = path("t.dbf"), made = path("made.dbf");
    // With the standard descriptors closed, the OS would hand out 0, 1 and 2 first; an
    // error report written to descriptor 1 would then land in a table.
    int status = in_child([&] {
        ::close(0);
        ::close(1);
        ::close(2);
        int a = -1, b = -1;
        if (p4file_open(name.c_str(), 0, P4_DENY_NONE, &a) != P4_OK) return 2;
        if (p4file_create(made.c_str(), 1, P4_DENY_NONE, &b) != P4_OK) return 3;
        // The system hands out the lowest free descriptor, so with 0 to 2 closed a plain open
        // would return 0. The layer must move both opened and created files above 2.
        if (a <= 2 || b <= 2) return 4;
        // With the close-on-exec flag set, a program started from this process does not inherit
        // the table's descriptor.
        if ((fcntl(a, F_GETFD) & FD_CLOEXEC) == 0 || (fcntl(b, F_GETFD) & FD_CLOEXEC) == 0) return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Platform, OnlyRegularFilesOpen) {
    fs::create_directories(path("sub.dbf"));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so the layer has to refuse it without waiting.
    ASSERT_EQ(mkfifo(path("pipe.dbf").c_str(), 0644), 0);
    EXPECT_EQ(open("sub.dbf", 1, P4_DENY_NONE), P4_ACCESS);
    EXPECT_EQ(open("pipe.dbf", 1, P4_DENY_NONE), P4_ACCESS);  // and does not hang
    EXPECT_EQ(create("sub.dbf", 0, P4_DENY_NONE), P4_ACCESS);
    EXPECT_EQ(open("missing.dbf", 1, P4_DENY_NONE), P4_NOT_FOUND);
    EXPECT_EQ(create("nodir/x.dbf", 0, P4_DENY_NONE), P4_NOT_FOUND);
}

TEST_F(Platform, ReadOnlyAttributeComesFromTheModeBits) {
    struct Case {
        mode_t mode;
        // A file counts as read-only when no write bit is set for owner, group or others: 0020 is
        // writable although the owner may not write, while 0000 and 0555 are read-only.
        int read_only;
    } cases[] = {{0644, 0}, {0444, 1}, {0200, 0}, {0020, 0}, {0002, 0}, {0000, 1}, {0555, 1}};
    for (const Case &c : cases) {
        write_file("f.dbf", "data");
        ASSERT_EQ(chmod(path("f.dbf").c_str(), c.mode), 0);
        int read_only = -1;
        EXPECT_EQ(p4file_attributes(path("F.DBF").c_str(), &read_only), P4_OK);
        EXPECT_EQ(read_only, c.read_only) << std::oct << c.mode;
        // Removal depends on the directory's permissions, not on the file's. Without it, an
        // ordinary user could not rewrite the file for the next case after mode 0444.
        fs::remove(path("f.dbf"));
    }
    int read_only = -1;
    EXPECT_EQ(p4file_attributes(path("none.dbf").c_str(), &read_only), P4_NOT_FOUND);

    // Write access to a read-only file is refused, to root as well, and a create leaves
    // it as it was.
    write_file("ro.dbf", "keep");
    ASSERT_EQ(chmod(path("ro.dbf").c_str(), 0444), 0);
    // The refusal must come from the mode bits, because the system itself would let root write to
    // this file.
    EXPECT_EQ(open("ro.dbf", 0, P4_DENY_NONE), P4_ACCESS);
    EXPECT_EQ(create("ro.dbf", 0, P4_DENY_NONE), P4_ACCESS);
    EXPECT_EQ(read_file("ro.dbf"), "keep");
    EXPECT_EQ(open("ro.dbf", 1, P4_DENY_NONE), P4_OK);
}

// ---- sharing modes -----------------------------------------------------------------------

TEST_F(Platform, SharingModesBetweenHandlesOfOneProcess) {
    // Each case opens the same file twice, and the check runs both ways: the second open fails if
    // it asks for access the first denies, or denies access the first already has. After a create
    // with P4_DENY_WRITE, for example, a reader gets in, while a second such create is refused
    // because it would write.
    enum How { OPEN_RW, OPEN_RO, CREATE };
    struct Case {
        How first_how;
        int first_share;
        How second_how;
        int second_share;
        int expected;
    } cases[] = {
        {OPEN_RW, P4_DENY_NONE, OPEN_RW, P4_DENY_NONE, P4_OK},
        {OPEN_RW, P4_DENY_NONE, OPEN_RW, P4_DENY_READ_WRITE, P4_SHARING},
        {OPEN_RO, P4_DENY_NONE, OPEN_RW, P4_DENY_READ_WRITE, P4_SHARING},
        {OPEN_RW, P4_DENY_READ_WRITE, OPEN_RO, P4_DENY_NONE, P4_SHARING},
        {OPEN_RW, P4_DENY_READ_WRITE, OPEN_RW, P4_DENY_NONE, P4_SHARING},
        {CREATE, P4_DENY_WRITE, OPEN_RO, P4_DENY_NONE, P4_OK},
        {CREATE, P4_DENY_WRITE, OPEN_RW, P4_DENY_NONE, P4_SHARING},
        {CREATE, P4_DENY_WRITE, CREATE, P4_DENY_WRITE, P4_SHARING},
        {OPEN_RW, P4_DENY_NONE, CREATE, P4_DENY_WRITE, P4_SHARING},
        {OPEN_RO, P4_DENY_NONE, CREATE, P4_DENY_WRITE, P4_OK},
        // A read-only handle cannot hold the deny locks, but is refused when it opens.
        {OPEN_RW, P4_DENY_NONE, OPEN_RO, P4_DENY_READ_WRITE, P4_SHARING},
        {OPEN_RO, P4_DENY_NONE, OPEN_RO, P4_DENY_READ_WRITE, P4_SHARING},
        {OPEN_RW, P4_DENY_NONE, OPEN_RO, P4_DENY_WRITE, P4_SHARING},
        {OPEN_RO, P4_DENY_NONE, OPEN_RO, P4_DENY_WRITE, P4_OK},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n++);
        write_file("t.dbf", "content");
        auto run = [&](How how, int share, int *h) {
            return how == CREATE ? create("t.dbf", 0, share, h) : open("t.dbf", how == OPEN_RO, share, h);
        };
        int first, second;
        ASSERT_EQ(run(c.first_how, c.first_share, &first), P4_OK);
        EXPECT_EQ(run(c.second_how, c.second_share, &second), c.expected);
        if (c.expected == P4_OK) close(second);
        close(first);
        // Closing the first handle lifts its sharing mode.
        ASSERT_EQ(open("t.dbf", 0, P4_DENY_READ_WRITE, &first), P4_OK);
        close(first);
    }
}

TEST_F(Platform, ExclusiveOpenIsRefusedWhileAnotherProcessHasTheFile) {
    write_file("t.dbf", "content");
    Holder other;
    // The helper only reads and denies nothing, yet its mere presence must stop an exclusive open
    // from another process.
    ASSERT_GE(other.open(path("t.dbf"), 1, P4_DENY_NONE), 3);
    EXPECT_EQ(open("T.DBF", 0, P4_DENY_READ_WRITE), P4_SHARING);
    int h;
    EXPECT_EQ(create("t.dbf", 0, P4_DENY_WRITE, &h), P4_OK);  // a reader does not stop deny-write
    // The handle has to be closed here; otherwise the exclusive open at the end would be refused
    // by this process's own create, not by the helper.
    close(h);
    other.stop();
    EXPECT_EQ(open("t.dbf", 1, P4_DENY_READ_WRITE), P4_OK);
}

TEST_F(Platform, RefusedCreateLeavesTheOtherProgramsFileIntact) {
    write_file("t.dbf", "precious");
    {
        Holder other;
        ASSERT_GE(other.open(path("t.dbf"), 0, P4_DENY_READ_WRITE), 3);
        // A create that emptied the file before checking the sharing mode would lose its contents
        // even though it was refused. The contents are therefore read back once the helper has
        // gone.
        EXPECT_EQ(create("t.dbf", 0, P4_DENY_NONE), P4_SHARING);
        EXPECT_EQ(create("T.dbf", 0, P4_DENY_WRITE), P4_SHARING);
    }
    EXPECT_EQ(read_file("t.dbf"), "precious");
    {
        Holder other;
        ASSERT_GE(other.create(path("t.dbf"), 0, P4_DENY_WRITE), 3);  // empties it, denies writers
        // The helper's create has emptied the file, so new contents are needed to show whether a
        // refused create truncates it. This write bypasses the layer and its sharing rules, which
        // is why it succeeds while the helper denies writers.
        write_file("t.dbf", "written by the holder");
        EXPECT_EQ(create("t.dbf", 0, P4_DENY_NONE), P4_SHARING);
        EXPECT_EQ(open("t.dbf", 0, P4_DENY_NONE), P4_SHARING);
        EXPECT_EQ(open("t.dbf", 1, P4_DENY_NONE), P4_OK);
    }
    EXPECT_EQ(read_file("t.dbf"), "written by the holder");
}

// ---- byte-range locks --------------------------------------------------------------------

TEST_F(Platform, RangeLockedByAnotherProcessIsRefusedUntilReleased) {
    write_file("t.dbf", "content");
    int mine;
    ASSERT_EQ(open("t.dbf", 0, P4_DENY_NONE, &mine), P4_OK);
    struct Case {
        // The last range starts at 0xF0000000 and ends beyond 2^32. In 32-bit arithmetic its end
        // would wrap to 0xEFFFFFFF, below its start, so the sum needs a wider type.
        uint32_t pos, len;
    } cases[] = {
        {1000000005u, 1},            // a record
        {1000000000u, 1000000000u},  // a whole file
        {0x7FFFFFF0u, 15},           // up to the share bytes
        {0x80000001u, 1},            // just past them
        {0xFFFFFFF0u, 0x0Fu},        // the top of the 32-bit range
        {0xF0000000u, 0xFFFFFFFFu},  // a range ending beyond 2^32
    };
    Holder other;
    int theirs = other.open(path("t.dbf"), 0, P4_DENY_NONE);
    ASSERT_GE(theirs, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pos << " " << c.len);
        ASSERT_EQ(other.lock(theirs, c.pos, c.len), P4_OK);
        EXPECT_EQ(p4file_lock(mine, c.pos, c.len), P4_LOCKED);
        // Probes one byte inside the range, the second where there is one. A lock that compared
        // only starting positions would let this through.
        EXPECT_EQ(p4file_lock(mine, c.pos + (c.len > 1 ? 1 : 0), 1), P4_LOCKED);  // any byte of it
        ASSERT_EQ(other.unlock(theirs, c.pos, c.len), P4_OK);
        EXPECT_EQ(p4file_lock(mine, c.pos, c.len), P4_OK);
        // The conflict is checked in the other direction too: the helper must be refused while
        // this process holds the range.
        EXPECT_EQ(other.lock(theirs, c.pos, 1), P4_LOCKED);
        // The range must be free again before the next case, because the cases overlap: 1000000005
        // lies within the whole-file range that follows it.
        EXPECT_EQ(p4file_unlock(mine, c.pos, c.len), P4_OK);
    }
    // Neighbouring bytes are free, and a program's locks end with it.
    ASSERT_EQ(other.lock(theirs, 1000000005u, 1), P4_OK);
    EXPECT_EQ(p4file_lock(mine, 1000000004u, 1), P4_OK);
    EXPECT_EQ(p4file_lock(mine, 1000000006u, 1), P4_OK);
    other.stop();
    EXPECT_EQ(p4file_lock(mine, 1000000005u, 1), P4_OK);
}

// Classic POSIX record locks belong to the process: two handles of one program would not conflict,
// and closing any descriptor of the file would drop all its locks. The layer must instead act as
// if a lock belonged to the handle that took it.
TEST_F(Platform, LocksOfTwoHandlesInOneProcessConflict) {
    write_file("t.dbf", "content");
    int a, b, c;
    ASSERT_EQ(open("t.dbf", 0, P4_DENY_NONE, &a), P4_OK);
    ASSERT_EQ(open("t.dbf", 0, P4_DENY_NONE, &b), P4_OK);
    ASSERT_EQ(open("t.dbf", 0, P4_DENY_NONE, &c), P4_OK);
    ASSERT_EQ(p4file_lock(a, 1000000000u, 1), P4_OK);
    EXPECT_EQ(p4file_lock(b, 1000000000u, 1), P4_LOCKED);
    close(c);  // an unrelated close keeps a's lock
    EXPECT_EQ(p4file_lock(b, 1000000000u, 1), P4_LOCKED);
    // Closing the handle that took the lock does release it, so the same request now succeeds.
    close(a);
    EXPECT_EQ(p4file_lock(b, 1000000000u, 1), P4_OK);
}

TEST_F(Platform, ShareBytesAreNotLockedThroughTheRangeCalls) {
    write_file("t.dbf", "content");
    int h;
    ASSERT_EQ(open("t.dbf", 0, P4_DENY_NONE, &h), P4_OK);
    EXPECT_EQ(p4file_lock(h, S, 1), P4_IO);
    EXPECT_EQ(p4file_lock(h, W, 1), P4_IO);
    // This range begins below the share bytes and ends at 0x800000FF, above both, so a check of
    // the starting position alone would miss it. The unlock that follows covers them as well and,
    // if carried out, would lift the handle's own share lock.
    EXPECT_EQ(p4file_lock(h, 0x7FFFFF00u, 0x200), P4_IO);
    EXPECT_EQ(p4file_unlock(h, 0, 0xFFFFFFFFu), P4_IO);
    EXPECT_EQ(p4file_lock(h, 1000000000u, 0), P4_OK);  // nothing to lock
    // The share lock is still held: an exclusive open stays refused.
    EXPECT_EQ(open("t.dbf", 0, P4_DENY_READ_WRITE), P4_SHARING);
    // A read-only handle cannot hold a write lock: a real error, never "no locking".
    int ro;
    ASSERT_EQ(open("t.dbf", 1, P4_DENY_NONE, &ro), P4_OK);
    EXPECT_EQ(p4file_lock(ro, 1000000000u, 1), P4_IO);
}

// ---- directory search --------------------------------------------------------------------

TEST(PlatformWildcard, MatchesBaseAndExtensionSeparatelyIgnoringCase) {
    struct Case {
        const char *pattern, *name;
        int expected;
    } cases[] = {
        {"*.ndx", "X.NDX", 1},   {"*.ndx", "y.ndx", 1},     {"*.ndx", "a.b.ndx", 1},
        {"*.ndx", "x.ndx2", 0},  {"*.ndx", "ndx", 0},       {"*.ndx", "x.nd", 0},
        {"*.NDX", "x.Ndx", 1},   {"*.*", "anything", 1},    {"*.*", "a.b", 1},
        {"*", "noext", 1},       {"*", "x.ndx", 0},         {"TEMP????.TMP", "TEMP0042.TMP", 1},
        {"TEMP????.TMP", "TEMP42.TMP", 1},                  {"TEMP????.TMP", "TEMP00042.TMP", 0},
        {"?.dbf", "ab.dbf", 0},  {"a*z.dbf", "abcz.dbf", 1}, {"a*z.dbf", "abc.dbf", 0},
        {"players.dbf", "PLAYERS.DBF", 1},                  {"x.", "x", 1},
        {"x", "x.", 1},          {"*.nd?", "a.nd", 1},      {"*.nd?", "a.ndxx", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(p4wildcard_match(c.pattern, c.name), c.expected) << c.pattern << " " << c.name;
}

TEST_F(Platform, SearchFindsMatchingRegularFilesOnly) {
    for (const char *name : {"X.NDX", "y.ndx", "z.NdX", "a.b.ndx", "x.ndx2", "ndx", ".hidden.ndx", "t.dbf"})
        write_file(std::string("Idx/") + name, "i");
    fs::create_directories(path("Idx/sub.ndx"));
    fs::create_symlink("t.dbf", path("Idx/link.ndx"));
    fs::create_symlink("sub.ndx", path("Idx/dirlink.ndx"));
    // A link counts as what it leads to: link.ndx points to a regular file and is found, while
    // dirlink.ndx points to a directory and is not. The hidden file is left out although its
    // extension matches.
    const std::set<std::string> expected = {"X.NDX", "y.ndx", "z.NdX", "a.b.ndx", "link.ndx"};

    EXPECT_EQ(find_all(path("idx/*.ndx")), expected);
    EXPECT_EQ(find_all(path("IDX\\*.NDX")), expected);
    EXPECT_TRUE(find_all(path("idx/*.cdx")).empty());
    EXPECT_TRUE(find_all(path("missing/*.ndx")).empty());

    // In the current directory, deleting each file as it is found (as the packer does)
    // removes every match and nothing else.
    fs::path saved = fs::current_path();
    // The current directory belongs to the whole process, so it is put back before the teardown
    // removes this tree. The loop uses EXPECT and not ASSERT, so a failure in it still reaches
    // that step.
    fs::current_path(path("Idx"));
    std::set<std::string> seen;
    P4FIND find;
    // The search has to go on correctly although the entry it has just returned is deleted before
    // the next one is asked for.
    for (int rc = p4find_first(&find, "*.ndx"); rc == P4_OK; rc = p4find_next(&find)) {
        seen.insert(find.name);
        EXPECT_EQ(p4remove(find.name), P4_OK);
    }
    p4find_close(&find);
    p4find_close(&find);  // harmless twice
    fs::current_path(saved);
    EXPECT_EQ(seen, expected);
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(path("Idx"))) left.insert(entry.path().filename());
    // t.dbf must still be there although link.ndx was deleted: removing a link leaves its target
    // alone. The directory sub.ndx and the link to it stay because the search did not return them.
    EXPECT_EQ(left, (std::set<std::string>{"x.ndx2", "ndx", ".hidden.ndx", "t.dbf", "sub.ndx", "dirlink.ndx"}));
}

// ---- console -----------------------------------------------------------------------------

TEST_F(Platform, ConsoleWritesGoStraightToDescriptor1) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int status = in_child([&] {
        dup2(p[1], 1);
        ::close(p[0]);
        // Through a pipe this text stays in the stdio buffer, and in_child leaves by _exit, which
        // does not flush it. So only the direct write can reach the parent.
        std::printf("buffered, never flushed");  // stdio is bypassed: this stays behind
        p4console_write("Error Number\r\n", 14);
        return 0;
    });
    ::close(p[1]);
    char out[64] = {};
    // The child has ended and this process has closed its own write end, so the read returns 0
    // instead of blocking if nothing was written.
    ssize_t n = read(p[0], out, sizeof out - 1);
    ::close(p[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(out, n > 0 ? (size_t)n : 0), "Error Number\r\n");
}

TEST_F(Platform, KeyWaitReturnsAtOnceAtEndOfInput) {
    struct Case {
        const char *what;
        const char *input;  // nullptr: /dev/null
        int expected;
    } cases[] = {{"/dev/null", nullptr, -1}, {"empty pipe", "", -1}, {"pipe", "k", 'k'}};
    for (const Case &c : cases) {
        int status = in_child([&] {
            int fd;
            if (c.input == nullptr) {
                fd = ::open("/dev/null", O_RDONLY);
            } else {
                int p[2];
                if (pipe(p) != 0) return 90;
                // The input is written before the wait starts, and the write end is closed right
                // after it, so an empty pipe reads as end of input and does not wait for a key.
                if (write(p[1], c.input, std::strlen(c.input)) < 0) return 91;
                ::close(p[1]);
                fd = p[0];
            }
            if (fd < 0 || dup2(fd, 0) < 0) return 92;
            // An exit status cannot carry -1, so the result is shifted by one: end of input
            // becomes 0 and 'k' (107) becomes 108.
            return p4console_key_wait() + 1;
        });
        EXPECT_EQ(status, c.expected + 1) << c.what;
    }
}

TEST_F(Platform, KeyWaitOnATerminalReadsOneKeyWithoutEchoAndRestoresIt) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a pointer to static storage, so the name is copied before anything else can
    // overwrite it.
    std::string slave = ptsname(master);

    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        // A new session detaches the child from the terminal the tests were started from, so what
        // it does to its input stays on the test's own terminal pair.
        setsid();
        int fd = ::open(slave.c_str(), O_RDWR);
        if (fd < 0 || dup2(fd, 0) < 0) _exit(90);
        struct termios before, after;
        tcgetattr(0, &before);
        int key = p4console_key_wait();
        tcgetattr(0, &after);
        bool restored = before.c_lflag == after.c_lflag && before.c_cc[VMIN] == after.c_cc[VMIN];
        // Line mode and echo must have been on at the start, or finding the settings unchanged
        // would prove nothing. The key itself is the exit status: 'q' is 113, clear of the failure
        // codes 90 and 91.
        _exit(restored && (before.c_lflag & ICANON) && (before.c_lflag & ECHO) ? key : 91);
    }
    // The key is typed once the wait has switched the terminal to single keys.
    struct termios state {};
    // Polls the terminal's settings from the master side, up to 1000 times 5 ms or about five
    // seconds, until line mode is off. This stays below the child's alarm of ten seconds.
    for (int i = 0; i < 1000; i++) {
        if (tcgetattr(master, &state) == 0 && (state.c_lflag & ICANON) == 0) break;
        usleep(5000);
    }
    EXPECT_EQ(state.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(write(master, "q", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 'q');
}

TEST(PlatformSystem, ClockStackAndHeap) {
    int64_t before = (int64_t)time(nullptr);
    int64_t now = p4time_seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 5);
    P4DATE_TIME local;
    p4local_time(&local);
    time_t t = time(nullptr);
    struct tm parts;
    localtime_r(&t, &parts);
    // The layer gives the full year and months from 1, while struct tm counts years from 1900 and
    // months from 0.
    EXPECT_EQ(local.year, parts.tm_year + 1900);
    EXPECT_GE(local.month, 1);
    EXPECT_LE(local.month, 12);
    EXPECT_GE(local.day, 1);

    EXPECT_GT(p4stack_size(), 64u * 1024);

    // NULL only ever means "no memory": size 0 gets a block, resizing to 0 keeps one.
    void *block = p4heap_alloc(0);
    ASSERT_NE(block, nullptr);
    block = p4heap_resize(block, 0);
    ASSERT_NE(block, nullptr);
    p4heap_free(block);
}

// ---- fault seam --------------------------------------------------------------------------

TEST_F(Platform, FaultSeamFailsTheChosenCallOnce) {
    write_file("t.dbf", "0123456789");
    int h;

    // The second open fails, the ones around it do not.
    p4fault_set(P4CALL_OPEN, 2, P4_SHARING);
    ASSERT_EQ(open("t.dbf", 0, P4_DENY_NONE, &h), P4_OK);
    EXPECT_EQ(p4fault_fired(), 0);
    int refused = 7;
    EXPECT_EQ(open("t.dbf", 0, P4_DENY_NONE, &refused), P4_SHARING);
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(p4fault_fired(), 1);
    int again;
    EXPECT_EQ(open("t.dbf", 0, P4_DENY_NONE, &again), P4_OK);
    // The refused open is counted too: three calls were made, of which only the second failed.
    EXPECT_EQ(p4fault_calls(P4CALL_OPEN), 3);

    // Writes: a short count writes only that much; a kind writes nothing.
    p4fault_set(P4CALL_WRITE, 1, 0, 3);
    EXPECT_EQ(p4file_write(h, 0, "abcdef", 6), 3);
    EXPECT_EQ(read_file("t.dbf"), "abc3456789");
    p4fault_set(P4CALL_WRITE, 1, P4_NO_SPACE);
    EXPECT_EQ(p4file_write(h, 8, "XYZ", 3), P4_NO_SPACE);
    EXPECT_EQ(read_file("t.dbf"), "abc3456789");
    // A fault fires once, so the same write now succeeds. Three bytes at position 8 lengthen the
    // file from 10 to 11, the length checked at the end of the test.
    EXPECT_EQ(p4file_write(h, 8, "XYZ", 3), 3);  // the fault is gone
    EXPECT_EQ(read_file("t.dbf"), "abc34567XYZ");

    // Reads: a kind reads nothing, a short count that much.
    char bytes[11] = {};
    p4fault_set(P4CALL_READ, 1, P4_IO);
    EXPECT_EQ(p4file_read(h, 0, bytes, 10), P4_IO);
    // The buffer started as zeros, so an empty string shows that the failed read put nothing in
    // it.
    EXPECT_STREQ(bytes, "");
    p4fault_set(P4CALL_READ, 1, 0, 4);
    EXPECT_EQ(p4file_read(h, 0, bytes, 10), 4);
    EXPECT_STREQ(bytes, "abc3");

    // A failed lock holds nothing.
    p4fault_set(P4CALL_LOCK, 1, P4_LOCKED);
    EXPECT_EQ(p4file_lock(h, 1000000001u, 1), P4_LOCKED);
    // The same range is taken through another handle. It would be refused if the failed call had
    // left a lock on the first one.
    EXPECT_EQ(p4file_lock(again, 1000000001u, 1), P4_OK);

    // Allocation returns NULL and a failed resize keeps the old block.
    void *block = p4heap_alloc(16);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "kept", 5);
    p4fault_set(P4CALL_ALLOC, 1, P4_IO);
    // A resize counts as an allocation call. As with realloc, the old block stays valid and still
    // has to be freed by the caller.
    EXPECT_EQ(p4heap_resize(block, 1 << 20), nullptr);
    EXPECT_STREQ(static_cast<char *>(block), "kept");
    p4heap_free(block);

    // A failing close still releases the descriptor.
    int spare;
    // Opened directly and not through the fixture's helper, because the descriptor is gone after
    // the failing close and the teardown must not close that number again.
    ASSERT_EQ(p4file_open(path("t.dbf").c_str(), 1, P4_DENY_NONE, &spare), P4_OK);
    p4fault_set(P4CALL_CLOSE, 1, P4_IO);
    EXPECT_EQ(p4file_close(spare), P4_IO);
    // fcntl returns -1 for a number that is not an open descriptor, which shows that the close
    // took effect despite the error it reported.
    EXPECT_EQ(fcntl(spare, F_GETFD), -1);

    // The other kinds of call fail the same way.
    p4fault_set(P4CALL_LENGTH, 1, P4_IO);
    EXPECT_EQ(p4file_length(h), P4_IO);
    p4fault_set(P4CALL_COMMIT, 1, P4_NO_SPACE);
    EXPECT_EQ(p4file_commit(h), P4_NO_SPACE);
    p4fault_set(P4CALL_REMOVE, 1, P4_ACCESS);
    EXPECT_EQ(p4remove(path("t.dbf").c_str()), P4_ACCESS);
    EXPECT_TRUE(fs::exists(path("t.dbf")));
    p4fault_set(P4CALL_LENGTH, 1, 0, 5);  // a short count on a call that moves no bytes
    // Changing the length counts as the same kind of call as asking for it. No part of it can be
    // done by bytes, so the short count becomes a plain error and the file stays at 11 bytes.
    EXPECT_EQ(p4file_set_length(h, 0), P4_IO);
    EXPECT_EQ(p4file_length(h), 11);
}

TEST_F(Platform, FaultSeamCountsEveryCallForAny) {
    write_file("t.dbf", "abc");
    int h;
    ASSERT_EQ(open("t.dbf", 0, P4_DENY_NONE, &h), P4_OK);
    // Clearing also resets the counters, so the open above does not use up one of the calls
    // counted below.
    p4fault_clear();
    EXPECT_EQ(p4fault_calls(P4CALL_ANY), 0);

    // The third call of any kind fails, whatever it is.
    p4fault_set(P4CALL_ANY, 3, P4_IO);
    // The allocation is the first call, the write the second and the first read the third, which
    // fails. The second read brings the total to four, and it stays there after the block is
    // freed, so freeing is not counted.
    void *block = p4heap_alloc(8);
    char bytes[4];
    EXPECT_EQ(p4file_write(h, 3, "d", 1), 1);
    EXPECT_EQ(p4file_read(h, 0, bytes, 4), P4_IO);
    EXPECT_EQ(p4fault_fired(), 1);
    EXPECT_EQ(p4file_read(h, 0, bytes, 4), 4);
    p4heap_free(block);
    EXPECT_EQ(p4fault_calls(P4CALL_ANY), 4);
    EXPECT_EQ(p4fault_calls(P4CALL_READ), 2);
    EXPECT_EQ(p4fault_calls(P4CALL_ALLOC), 1);

    p4fault_clear();
    EXPECT_EQ(p4fault_calls(P4CALL_READ), 0);
    EXPECT_EQ(p4fault_fired(), 0);
}

}  // namespace
