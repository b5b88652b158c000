// Error reporting: the error table, the console bytes of reports and severe errors, quiet
// reports, the key wait and the exit paths.
#include <sys/wait.h>

#include <cstring>
#include <iterator>
#include <string>

#include "core_test_helpers.h"
#include "xbase4.h"

namespace {

struct Row {
    int16_t code;
    const char *message;
};

// Rows are compared by position, so their order must match the engine's table exactly, not just
// their contents.
const Row kTable[] = {
    {-10, "Closing File"},
    {-20, "Creating File"},
    {-30, "Determining File Length"},
    {-40, "Setting File Length"},
    {-50, "Locking File"},
    {-60, "Opening File"},
    {-70, "Reading File"},
    {-80, "Removing File"},
    {-90, "Renaming File"},
    {-100, "Seeking to File Position"},
    {-110, "Unlocking File"},
    {-120, "Writing to File"},
    {-200, "File is not a Data File"},
    {-210, "Unrecognized Field Name"},
    {-220, "Unrecognized Field Type"},
    {-230, "Record Length is too Large"},
    {-300, "Tag Entry Missing"},
    {-310, "Not a Correct Index File"},
    {-330, "Tag Name not Found"},
    {-340, "Unique Key Error"},
    {-400, "Comma or Bracket Expected"},
    {-410, "Expression not Complete"},
    {-420, "Data File Name not Located"},
    {-422, "IIF() Needs Parameters of Same Length"},
    {-425, "SUBSTR() and STR() need Constant Parameters"},
    {-430, "Number of Parameters is Wrong"},
    {-440, "Overflow while Evaluating Expression"},
    {-450, "Right Bracket Missing"},
    {-460, "Sub-expression Type is Wrong"},
    {-470, "Unrecognized Function"},
    {-480, "Unrecognized Operator"},
    {-490, "Unrecognized Value"},
    {-500, "Unterminated String"},
    {-610, "Optimization Error"},
    {-620, "Optimization Removal Failure"},
    {-630, "Optimization File Flushing Failure"},
    {-710, "Matching Slave Record Not Located"},
    {-720, "Relation Error"},
    {-810, "Report Error"},
    {-910, "Unexpected Information"},
    {-920, "Out of Memory"},
    {-930, "Unexpected Parameter"},
    {-950, "Unexpected Result"},
    {-1010, "Function unsupported: library compiled with S4OFF_INDEX"},
    {-1020, "Function unsupported: library compiled with S4OFF_MEMO"},
    {-1030, "Function unsupported: library compiled with S4NO_RENAME"},
    {-1040, "Function unsupported: library compiled with S4OFF_WRITE"},
};

// The walk ends at the row with a null message, whose code must be 0. A longer engine table trips
// the bound check before kTable is read past its end, and a shorter one fails the count after the
// loop. Codes without a row give null, among them 0 itself, even though the end mark carries it.
TEST(ErrorTable, EveryRowInOrderAndEndMark) {
    size_t i = 0;
    for (; err4table[i].message != nullptr; ++i) {
        ASSERT_LT(i, std::size(kTable));
        EXPECT_EQ(err4table[i].code, kTable[i].code);
        EXPECT_STREQ(err4table[i].message, kTable[i].message);
        EXPECT_STREQ(err4text(kTable[i].code), kTable[i].message);
    }
    EXPECT_EQ(i, std::size(kTable));
    EXPECT_EQ(err4table[i].code, 0);
    for (int16_t absent : {0, 70, -1, -935, 3}) EXPECT_EQ(err4text(absent), nullptr) << absent;
}

// The number is right-aligned in six columns, so -60 follows three blanks and -32768 touches the
// label with none. Each following line begins with its own line break, which is why leaving out
// the message or a text leaves no empty line.
TEST(ErrorReport, ConsoleBytes) {
    struct Case {
        int16_t code;
        const char *t1, *t2, *t3;
        const char *expected;
    } cases[] = {
        {-60, "File Name:", "PLAYERS.DBF", nullptr,
         "\r\n\r\nError Number   -60\r\nOpening File\r\nFile Name:\r\nPLAYERS.DBF\r\nPress a key ..."},
        {-920, nullptr, nullptr, nullptr, "\r\n\r\nError Number  -920\r\nOut of Memory\r\nPress a key ..."},
        {-1040, "a", "b", "c",
         "\r\n\r\nError Number -1040\r\nFunction unsupported: library compiled with S4OFF_WRITE"
         "\r\na\r\nb\r\nc\r\nPress a key ..."},
        // A code outside the table shows no message line.
        {70, "File Name:", "X", nullptr, "\r\n\r\nError Number    70\r\nFile Name:\r\nX\r\nPress a key ..."},
        // The texts stop at the first null one.
        {-310, nullptr, "hidden", "hidden", "\r\n\r\nError Number  -310\r\nNot a Correct Index File\r\nPress a key ..."},
        {-32768, nullptr, nullptr, nullptr, "\r\n\r\nError Number-32768\r\nPress a key ..."},
    };
    // Every case starts with a fresh engine, so the recorded error can only come from its own
    // report.
    for (const Case &c : cases) {
        CODE4 code;
        d4init(&code);
        int16_t result = 0;
        std::string out = core_test::capture_stdout([&] { result = err4report3(&code, c.code, c.t1, c.t2, c.t3); });
        EXPECT_EQ(out, c.expected) << c.code;
        EXPECT_EQ(result, c.code);
        EXPECT_EQ(code.error_code, c.code);
    }
    // The form with a single text has to print, return and record in the same way as the one with
    // three.
    CODE4 code;
    d4init(&code);
    EXPECT_EQ(core_test::capture_stdout([&] { EXPECT_EQ(err4report(&code, -70, "T"), -70); }),
              "\r\n\r\nError Number   -70\r\nReading File\r\nT\r\nPress a key ...");
}

// Runs fn with standard input a pipe holding one byte; returns whether the byte was left.
bool key_left_after(const std::function<void()> &fn) {
    // The byte waits in a pipe that temporarily replaces descriptor 0, so no keyboard is needed.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], "k", 1), 1);
    // With the write end closed, reading an empty pipe reports its end at once; left open, the
    // read after fn would block forever once the byte was gone.
    close(fds[1]);
    // A duplicate of the real standard input is kept so that it can be put back for the tests that
    // follow.
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    fn();
    char c;
    // A result of 1 means the byte was still there, and 0 means fn had consumed it. The read goes
    // straight to the descriptor, so a byte already drawn into a stdio buffer counts as consumed.
    bool left = read(0, &c, 1) == 1;
    dup2(saved, 0);
    close(saved);
    return left;
}

// Quiet mode suppresses both the text and the key wait, but the code is still returned and stored
// in the engine. The same report is then made without quiet mode, where the waiting byte must
// disappear.
TEST(ErrorReport, QuietRecordsOnlyAndDoesNotWait) {
    CODE4 code;
    d4init(&code);
    code.quiet = 1;
    std::string out;
    bool left = key_left_after([&] {
        out = core_test::capture_stdout([&] { EXPECT_EQ(err4report3(&code, -60, "File Name:", "X", nullptr), -60); });
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(left);
    EXPECT_EQ(code.error_code, -60);

    code.quiet = 0;
    left = key_left_after([&] { core_test::capture_stdout([&] { err4report(&code, -60, nullptr); }); });
    EXPECT_FALSE(left) << "a shown report waits for (reads) one key";
}

// Each call returns the code it replaces, so the second one sees the -50 left by the first.
// Positive codes are stored just like negative ones.
TEST(ErrorState, SetReturnsPreviousAndCodeReads) {
    CODE4 code;
    d4init(&code);
    EXPECT_EQ(err4code(&code), 0);
    EXPECT_EQ(err4set(&code, -50), 0);
    EXPECT_EQ(err4set(&code, 70), -50);
    EXPECT_EQ(err4code(&code), 70);
}

// EXPECT_EXIT matches what the child writes to standard error, so each block first points standard
// output there. Setting quiet changes nothing, since err4fatal receives no engine to look at.
TEST(ErrorDeath, FatalBytesAndStatusEvenWhenQuiet) {
    CODE4 code;
    d4init(&code);
    code.quiet = 1;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            err4fatal(-930, "d4pack()");
        },
        testing::ExitedWithCode(1),
        testing::Eq<std::string>("\r\n\r\nSevere Error Number  -930\r\nUnexpected Parameter\r\nd4pack()\r\nPress a key ..."));
    // A code outside the table: no message line, the text still follows.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            err4fatal(12, "odd");
        },
        testing::ExitedWithCode(1), testing::Eq<std::string>("\r\n\r\nSevere Error Number    12\r\nodd\r\nPress a key ..."));
    // The fatal calls ran in child processes and were given no engine, so the parent's record is
    // still untouched.
    EXPECT_EQ(code.error_code, 0);
}

TEST(ErrorDeath, FatalWaitsForAKey) {
    // With a key waiting on standard input, the child consumes it before it ends.
    int fds[2];
    // Two bytes are queued so that the one left over shows how many were taken: reading none would
    // leave 'k' first, and reading both would leave nothing.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "kz", 2), 2);
    // Closing the write end before the fork means neither process holds it, so the final read
    // cannot hang if the child took both bytes.
    close(fds[1]);
    pid_t pid = fork();
    // The child depends on err4fatal never returning; otherwise it would go on into the parent's
    // half of the test.
    if (pid == 0) {
        dup2(fds[0], 0);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        err4fatal(-950, "x");
    }
    int status = 0;
    // The parent reads the pipe only once the child has ended, because both share it and an
    // earlier read could take the key meant for the child.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'z') << "exactly one key was read";
    close(fds[0]);
}

// err4exit uses the error code as exit status, or 0 for a null engine. A status keeps only eight
// bits, so -60 arrives as 196.
TEST(ErrorDeath, ExitPaths) {
    CODE4 code;
    d4init(&code);
    code.error_code = 7;
    EXPECT_EXIT(err4exit(&code), testing::ExitedWithCode(7), "");
    EXPECT_EXIT(err4exit(nullptr), testing::ExitedWithCode(0), "");
    code.error_code = -60;
    EXPECT_EXIT(err4exit_if_error(&code), testing::ExitedWithCode(-60 & 0xFF), "");
    code.error_code = 70;
    // This call and the next run in the test process itself, so the test only completes if both
    // return.
    err4exit_if_error(&code);  // a positive result is not an error
    code.error_code = 0;
    err4exit_if_error(&code);
}

// Each function names itself in the error, so a null engine can be traced to the call that
// received it.
TEST(ErrorDeath, NullEngine) {
    EXPECT_SEVERE(err4report(nullptr, -60, "x"), -930, MSG_PARM, "err4report()");
    EXPECT_SEVERE(err4report3(nullptr, -60, "x", nullptr, nullptr), -930, MSG_PARM, "err4report3()");
    EXPECT_SEVERE(err4set(nullptr, 0), -930, MSG_PARM, "err4set()");
    EXPECT_SEVERE(err4code(nullptr), -930, MSG_PARM, "err4code()");
}

}  // namespace
