// Tables shared with independent programs: Perl's XBase module writes a table that the
// engine reads; the engine changes it and Python's dbfread reads the result.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using dbf::EngineTest;
using dbf::read_text;

// Success means the shell command ended with status 0; callers redirect its output, since nothing
// here hides it.
bool have(const char *command) { return std::system(command) == 0; }

// Standard output and standard error both land in peer.out, so a warning shows up in the result. A
// non-zero exit puts "<failed>" in front, which makes a comparison with expected text fail and
// print what the program said.
std::string run(const std::string &command) {
    const std::string out = "peer.out";
    if (std::system((command + " > " + out + " 2>&1").c_str()) != 0) return "<failed>\n" + read_text(out);
    return read_text(out);
}

// Takes the raw bytes at the field's offset in the record buffer, padding included: LEVEL is 5
// wide, so 12.5 comes back as " 12.5".
std::string field(DATA4 *d, const char *name) {
    FIELD4 *f = d4field(d, name);
    return f ? std::string(d4record(d) + f->offset, f->len) : "<no field>";
}

const char kPerlWriter[] = R"(use XBase;
my $t = XBase->create(name => "heroes.dbf",
  field_names => ["NAME", "LEVEL", "BORN", "ALIVE", "STORY"],
  field_types => ["C", "N", "D", "L", "M"],
  field_lengths => [10, 5, 8, 1, 10], field_decimals => [0, 1, 0, 0, 0]) or die XBase->errstr;
$t->set_record(0, "Ann", 12.5, "19990101", 1, "A long story\nof Ann") or die $t->errstr;
$t->set_record(1, "Bob", 3, "20000229", 0, "") or die $t->errstr;
$t->set_record(2, "Cy", -1, "", undef, "x" x 700) or die $t->errstr;
$t->delete_record(1);
$t->close;
)";

const char kPythonReader[] = R"(import dbfread
t = dbfread.DBF("heroes.dbf", load=True, char_decode_errors="replace")
for r in t.records:
    print("live", r["NAME"], r["LEVEL"], repr(r["STORY"]))
for r in t.deleted:
    print("deleted", r["NAME"], r["LEVEL"], repr(r["STORY"]))
)";

class DataPeer : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (!have("perl -MXBase -e1 >/dev/null 2>&1"))
            GTEST_SKIP() << "Perl's XBase module (Debian package libdbd-xbase-perl) is not installed";
        if (!have("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1"))
            GTEST_SKIP() << "Python's dbfread (Debian package python3-dbfread) is not installed";
        dbf::write_file("writer.pl", std::string(kPerlWriter));
        dbf::write_file("reader.py", std::string(kPythonReader));
        // Expecting empty output also catches Perl warnings, because run() collects standard error
        // too.
        ASSERT_EQ(run("perl writer.pl"), "");
    }
};

TEST_F(DataPeer, TableWrittenByAnotherProgramReadsBack) {
    DATA4 *d = d4open(&code, "heroes");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d4num_fields(d), 5);
    EXPECT_EQ(d4reccount(d), 3);
    EXPECT_EQ(d4field(d, "LEVEL")->dec, 1);

    ASSERT_EQ(d4top(d), 0);
    EXPECT_EQ(field(d, "NAME"), "Ann       ");
    EXPECT_EQ(field(d, "LEVEL"), " 12.5");
    EXPECT_EQ(field(d, "BORN"), "19990101");
    EXPECT_EQ(field(d, "ALIVE"), "T");
    EXPECT_STREQ(f4memo_str(d4field(d, "STORY")), "A long story\nof Ann");
    EXPECT_EQ(d4deleted(d), 0);

    // Perl numbers records from 0 and the engine from 1, so this is Bob, whom the writer stored as
    // record 1 and then deleted.
    ASSERT_EQ(d4go(d, 2), 0);
    EXPECT_EQ(d4deleted(d), 1);
    EXPECT_EQ(f4memo_len(d4field(d, "STORY")), 0);

    ASSERT_EQ(d4bottom(d), 0);
    EXPECT_EQ(field(d, "NAME"), "Cy        ");
    EXPECT_EQ(std::string(f4memo_str(d4field(d, "STORY"))), std::string(700, 'x'));
    EXPECT_EQ(d4go_eof(d), R4_EOF);
}

TEST_F(DataPeer, ChangesMadeByTheEngineAreSeenByAnotherProgram) {
    DATA4 *d = d4open(&code, "heroes");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d4go(d, 1), 0);
    d4delete(d);
    // Moving on writes the pending deletion of record 1; the later move to record 3 does the same
    // for Bob's changes.
    ASSERT_EQ(d4go(d, 2), 0);
    d4recall(d);
    ASSERT_EQ(f4memo_assign(d4field(d, "STORY"), "Bob returns"), 0);
    ASSERT_EQ(d4go(d, 3), 0);
    // LEVEL is exactly 5 bytes wide, so the text is copied without its terminator. The engine
    // cannot notice a direct write into its buffer, hence the d4changed call that follows.
    std::memcpy(d4record(d) + d4field(d, "LEVEL")->offset, " 99.9", 5);
    d4changed(d, 1);
    // Record 3 is still pending here; closing writes it before Python opens the file.
    ASSERT_EQ(d4close(d), 0);

    // The reader lists live records before deleted ones, so Ann, now deleted, comes last although
    // she is record 1.
    EXPECT_EQ(run("/usr/bin/python3 reader.py"),
              "live Bob 3.0 'Bob returns'\n"
              "live Cy 99.9 '" + std::string(700, 'x') + "'\n"
              "deleted Ann 12.5 'A long story\\nof Ann'\n");
}

}  // namespace
