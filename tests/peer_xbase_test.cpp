// Tables and memo files shared with independent programs: Perl's XBase module writes a
// table that the engine reads; memo texts the engine writes are read back by Python's
// dbfread.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbf_builder.h"
#include "engine_record.h"
#include "xbase4.h"

namespace {

// The shell returns 0 only if Perl starts and loads the module; a missing interpreter gives a
// nonzero status just as a missing module does. Both probes discard their output, so an absent
// tool leads to a skipped test without noise in the log.
bool have_perl_xbase() { return std::system("perl -MXBase -e 1 >/dev/null 2>&1") == 0; }
bool have_dbfread() { return std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0; }

using Engine = dbf::QuietEngine;

// Takes the bytes at their full stored width, so padding is part of the comparison: "Ann" in a
// field of 12 must come back with nine blanks after it.
std::string field_text(DATA4 *data, const char *name) {
    FIELD4 *f = d4field(data, name);
    return f == nullptr ? "<no field>" : std::string(f4ptr(f), f4len(f));
}

// A null text pointer gives a marker rather than an empty string, so a failed read cannot pass
// where an empty memo is expected.
std::string memo_text(DATA4 *data, const char *name) {
    FIELD4 *f = d4field(data, name);
    if (f == nullptr) return "<no field>";
    uint16_t n = f4memo_len(f);
    const char *p = f4memo_ptr(f);
    return p == nullptr ? "<unreadable>" : std::string(p, n);
}

using dbf::read_text;

// Texts with every byte value a memo can hold (0x1A ends a memo; NUL is left out as
// the engine hands texts out NUL-terminated).
std::string all_bytes_text() {
    // The result has 254 characters: the values 1 to 255, less 0x1A. The counter is an int because
    // an 8-bit one would wrap before reaching 256 and the loop would not end.
    std::string s;
    for (int c = 1; c < 256; ++c)
        if (c != 0x1A) s.push_back(char(c));
    return s;
}

TEST(PeerPerlXBase, TableWithMemoFileWrittenByPerlReadsThroughTheEngine) {
    if (!have_perl_xbase()) GTEST_SKIP() << "Perl's XBase module is missing (Debian package libdbd-xbase-perl)";
    dbf::ScratchDir dir;
    // The memo lengths sit around the 512-byte block of a dBASE memo file: 511 bytes leave room
    // for one more in the block, 512 leave none, and 1500 spread over three blocks.
    dbf::write_file("write.pl", std::string(R"PERL(
use strict;
use XBase;
my $t = XBase->create(name => "peer.dbf",
    field_names => ["NAME", "SCORE", "BORN", "OK", "NOTES", "MORE"],
    field_types => ["C", "N", "D", "L", "M", "M"],
    field_lengths => [12, 8, 8, 1, 10, 10],
    field_decimals => [undef, 2, undef, undef, undef, undef]) or die XBase->errstr;
$t->set_record(0, "Ann", 12.5, "19930514", 1, "short memo", "") or die $t->errstr;
$t->set_record(1, "Bob", -3, "20000101", 0, "x" x 511, "y" x 1500) or die $t->errstr;
$t->set_record(2, "Cy", 0, "18991231", 0, "", "third") or die $t->errstr;
$t->set_record(3, "Dee", 99999.99, "19960229", 1, "line 1\r\nline 2", "x" x 512) or die $t->errstr;
$t->close;
)PERL"));
    ASSERT_EQ(std::system("perl write.pl"), 0);

    Engine e;
    DATA4 *data = d4open(&e.code, "peer");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4reccount(data), 4);
    struct Row {
        const char *name, *score;
        // A date is compared as its Julian day number: 20000101 is 2451545, and 19930514, 2423
        // days earlier, is 2449122.
        int32_t born;
        char ok;
        std::string notes, more;
    } rows[] = {
        {"Ann         ", "   12.50", 2449122, 'T', "short memo", ""},
        {"Bob         ", "   -3.00", 2451545, 'F', std::string(511, 'x'), std::string(1500, 'y')},
        {"Cy          ", "    0.00", 2415020, 'F', "", "third"},
        {"Dee         ", "99999.99", 2450143, 'T', "line 1\r\nline 2", std::string(512, 'x')},
    };
    // Perl numbers its records from 0 and the engine from 1, so the row at index 0 is checked
    // against record 1.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_EQ(d4go(data, i + 1), 0);
        EXPECT_EQ(field_text(data, "NAME"), rows[i].name);
        EXPECT_EQ(field_text(data, "SCORE"), rows[i].score);
        EXPECT_EQ(file4long(d4field(data, "BORN")), rows[i].born);
        EXPECT_EQ(field_text(data, "OK")[0], rows[i].ok);
        EXPECT_EQ(memo_text(data, "NOTES"), rows[i].notes);
        EXPECT_EQ(memo_text(data, "MORE"), rows[i].more);
    }

    // Appending to Perl's memo file continues after its last entry.
    ASSERT_EQ(d4go(data, 3), 0);
    // NOTES of this record was written empty, so the engine has to add an entry rather than reuse
    // one. MORE keeps "third", which is why the line expected below reads 19 for the new text and
    // 5 for the old.
    ASSERT_EQ(f4memo_assign(d4field(data, "NOTES"), "added by the engine"), 0);
    ASSERT_EQ(d4close(data), 0);
    // get_record puts the deleted flag first, so the two memos are at indexes 1 and 2. Each record
    // prints as both lengths and then the NOTES text.
    dbf::write_file("read.pl", std::string(R"PERL(
use strict;
use XBase;
my $t = new XBase "peer.dbf" or die XBase->errstr;
for my $i (0 .. $t->last_record) {
    my @r = $t->get_record($i, "NOTES", "MORE");
    print length($r[1] // ""), ":", length($r[2] // ""), ":", ($r[1] // ""), "\n";
}
)PERL"));
    ASSERT_EQ(std::system("perl read.pl > perl.out"), 0);
    std::string out = read_text("perl.out");
    EXPECT_NE(out.find("19:5:added by the engine\n"), std::string::npos) << out;
    EXPECT_NE(out.find("10:0:short memo\n"), std::string::npos) << out;
    EXPECT_NE(out.find("511:1500:"), std::string::npos) << out;
}

TEST(PeerDbfread, MemoTextsWrittenByTheEngineReadBackUnchanged) {
    if (!have_dbfread()) GTEST_SKIP() << "Python's dbfread is missing (Debian package python3-dbfread)";
    dbf::ScratchDir dir;
    dbf::TableSpec t;
    t.file = "memos.dbf";
    t.fields = {{"ID", 'N', 3}, {"TEXT", 'M', 10}};
    // The first text takes two blocks, so its 18-byte replacement leaves old bytes behind the new
    // end, and the reader must stop at that end.
    t.records = {{{"1", std::string(600, 'o')}}, {{"2", "short"}}, {{"3", ""}}, {{"4", "to be emptied"}},
                 {{"5", "kept as it was"}}};
    dbf::write_table(t);

    std::vector<std::string> texts = {
        "rewritten in place",                                      // shorter: old bytes stay behind it
        std::string(1500, 'L') + "end",                            // appended over three blocks
        all_bytes_text(),                                          // a new memo in a blank field
        "",                                                        // emptied
        "kept as it was",
    };
    {
        // The inner scope ends the engine before Python opens the files, so the reader sees only
        // what has reached them.
        Engine e;
        DATA4 *data = d4open(&e.code, "memos");
        ASSERT_NE(data, nullptr);
        FIELD4 *text = d4field(data, "TEXT");
        // Only the first four records are assigned. The fifth is a control: its memo must survive
        // the changes made around it.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(d4go(data, i + 1), 0);
            ASSERT_EQ(f4memo_assign_n(text, texts[size_t(i)].data(), uint16_t(texts[size_t(i)].size())), 0);
        }
        ASSERT_EQ(d4close(data), 0);
    }

    // Latin-1 maps each byte to the code point of the same value, so decoding and encoding again
    // returns the exact bytes. One output file per record avoids a separator, which the text
    // holding nearly all byte values could contain itself.
    dbf::write_file("read.py", std::string(R"PY(
from dbfread import DBF
for i, rec in enumerate(DBF("memos.dbf", encoding="latin-1")):
    with open("memo_%d.out" % (i + 1), "wb") as f:
        f.write((rec["TEXT"] or "").encode("latin-1"))
)PY"));
    ASSERT_EQ(std::system("/usr/bin/python3 read.py"), 0);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(read_text("memo_" + std::to_string(i + 1) + ".out"), texts[i]) << "record " << i + 1;
}

}  // namespace
