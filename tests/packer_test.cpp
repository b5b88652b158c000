// tessarune-pack as a user meets it: the real program run in a scratch game directory with
// standard input at end of file, its standard output compared byte for byte, its exit
// status, and the tables it leaves read back by an independent reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf_builder.h"

namespace {

const std::string hyphens(64, '-');

struct PackerRun {
    std::string out;
    int status = -1;  // exit status, or -1 when the program did not exit normally
    double seconds = 0;
};

std::string quoted(const std::string &s) { return "'" + s + "'"; }

PackerRun run_packer(const std::string &dir) {
    dbf::ScratchDir out_dir(false);
    const std::string out = out_dir.file("stdout");
    const std::string cmd = "cd " + quoted(dir) + " && " + quoted(XBASE4_PACKER) + " </dev/null >" + quoted(out);
    auto start = std::chrono::steady_clock::now();
    int wait_status = std::system(cmd.c_str());
    PackerRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wait_status != -1 && (wait_status & 0x7F) == 0) r.status = (wait_status >> 8) & 0xFF;
    std::vector<uint8_t> bytes = dbf::read_file(out);
    r.out.assign(bytes.begin(), bytes.end());
    return r;
}

const char *const packed[] = {"players", "items", "world", "traps", "converse", "exits", "spells", "talk"};

// The output of a run that meets no error; `missing` lists tables without a file.
std::string normal_output(int dots, const std::vector<std::string> &missing = {}) {
    auto gone = [&](const std::string &n) { return std::find(missing.begin(), missing.end(), n) != missing.end(); };
    std::string s = "Tessarune table packer\n" + hyphens + "\nRemoving index files: " + std::string(size_t(dots), '.') + "\n";
    for (const char *name : packed) s += "Packing: " + std::string(name) + " " + (gone(name) ? "DOES NOT EXIST!" : "") + "\n";
    s += std::string("Emptying: messages ") + (gone("messages") ? "DOES NOT EXIST!" : "") + "\n";
    return s;
}

std::string severe(int code, const std::string &message, const std::string &text) {
    char number[8];
    std::snprintf(number, sizeof number, "%6d", code);
    return "\r\n\r\nSevere Error Number" + std::string(number) + "\r\n" + message + "\r\n" + text + "\r\nPress a key ...";
}

// ---- the game directory ---------------------------------------------------------------------

struct Game {
    dbf::ScratchDir dir{false};
    std::vector<dbf::TableSpec> tables;

    // The nine tables, with the file names in the cases an old DOS program or a newer
    // tool may have left them.
    Game() {
        const char *files[] = {"PLAYERS.DBF", "items.dbf",  "WORLD.DBF", "traps.dbf",   "CONVERSE.DBF",
                               "exits.dbf",   "Spells.Dbf", "TALK.DBF",  "messages.dbf"};
        for (int t = 0; t < 9; ++t) {
            dbf::TableSpec s;
            s.file = dir.file(files[t]);
            s.fields = {{"NAME", 'C', 16}, {"NUM", 'N', 5}, {"DAY", 'D', 8}, {"FLAG", 'L', 1}};
            const bool memo = t == 4 || t == 7;
            if (memo) s.fields.push_back({"TEXT", 'M', 10});
            const int n = 20 + 7 * t;
            for (int i = 1; i <= n; ++i) {
                dbf::RecordSpec r;
                r.values = {"rec " + std::to_string(i) + "|" + std::to_string(t), std::to_string(i * 3 - 10),
                            i % 5 ? "19950615" : "", i % 2 ? "T" : "F"};
                if (memo) r.values.push_back(i % 6 ? "said " + std::to_string(i) + "\r\nand more " + std::string(size_t(i) * 25, 'w') : "");
                r.deleted = (i + t) % 4 == 0;
                s.records.push_back(r);
            }
            s.records.front().deleted = t % 2 == 1;  // a deleted first record in some tables
            tables.push_back(s);
        }
    }
    void write() {
        for (const dbf::TableSpec &t : tables) dbf::write_table(t);
    }
    dbf::TableSpec &table(const std::string &name) {
        for (dbf::TableSpec &t : tables) {
            std::string base = t.file.substr(dir.path().size() + 1);
            base = base.substr(0, base.find('.'));
            for (char &c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (base == name) return t;
        }
        throw std::runtime_error("no table " + name);
    }
    void ndx(const std::string &name) { dbf::write_file(dir.file(name), std::vector<uint8_t>(1024, 0)); }
};

// ---- the independent reader ---------------------------------------------------------------

const char *const reader_script = R"PY(
import sys, dbfread
for path in sys.argv[1:]:
    t = dbfread.DBF(path, load=True)
    print('TABLE %d %s %d %d' % (t.header.numrecords, t.date.strftime('%Y%m%d'), len(t.deleted), len(t.records)))
    for r in t.records:
        vals = []
        for v in r.values():
            if v is None: s = ''
            elif isinstance(v, bool): s = 'T' if v else 'F'
            elif hasattr(v, 'strftime'): s = v.strftime('%Y%m%d')
            else: s = str(v)
            vals.append(s.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n').replace('|', '\\|'))
        print('|'.join(vals))
)PY";

bool reader_available() {
    return std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0;
}

std::string escaped(const std::string &v) {
    std::string s;
    for (char c : v) {
        if (c == '\\') s += "\\\\";
        else if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else if (c == '|') s += "\\|";
        else s += c;
    }
    return s;
}

std::string today_text() {
    std::time_t now = std::time(nullptr);
    char b[16];
    std::strftime(b, sizeof b, "%Y%m%d", std::localtime(&now));
    return b;
}

// What the reader must print for a table once its deleted records are gone (all records
// gone when `emptied`).
std::string expected_reading(const dbf::TableSpec &t, bool emptied) {
    std::vector<const dbf::RecordSpec *> kept;
    if (!emptied)
        for (const dbf::RecordSpec &r : t.records)
            if (!r.deleted) kept.push_back(&r);
    std::string s = "TABLE " + std::to_string(kept.size()) + " " + today_text() + " 0 " + std::to_string(kept.size()) + "\n";
    for (const dbf::RecordSpec *r : kept) {
        for (size_t i = 0; i < r->values.size(); ++i) s += (i ? "|" : "") + escaped(r->values[i]);
        s += "\n";
    }
    return s;
}

std::string read_with_peer(const std::string &path) {
    dbf::ScratchDir tmp(false);
    dbf::write_file(tmp.file("read.py"), std::string(reader_script));
    const std::string cmd = "/usr/bin/python3 " + quoted(tmp.file("read.py")) + " " + quoted(path) + " >" +
                            quoted(tmp.file("out")) + " 2>&1";
    std::system(cmd.c_str());
    std::vector<uint8_t> bytes = dbf::read_file(tmp.file("out"));
    return std::string(bytes.begin(), bytes.end());
}

// ---- runs -----------------------------------------------------------------------------------

TEST(Packer, FullRunRemovesIndexFilesPacksEightTablesAndEmptiesMessages) {
    Game g;
    g.write();
    g.ndx("PLAYERS.NDX");
    g.ndx("items.ndx");
    g.ndx("World.Ndx");
    dbf::write_file(g.dir.file(".hidden.ndx"), std::string("not an index of ours"));
    dbf::write_file(g.dir.file("notes.ndx.txt"), std::string("kept"));
    std::filesystem::create_directory(g.dir.file("old.ndx"));
    dbf::write_file(g.dir.file("old.ndx/inside.dbf"), std::string("kept"));

    PackerRun r = run_packer(g.dir.path());
    EXPECT_EQ(r.out, normal_output(3));
    EXPECT_EQ(r.status, 0);

    for (const char *gone : {"PLAYERS.NDX", "items.ndx", "World.Ndx"}) EXPECT_FALSE(dbf::file_exists(g.dir.file(gone))) << gone;
    for (const char *kept : {".hidden.ndx", "notes.ndx.txt", "old.ndx", "old.ndx/inside.dbf"})
        EXPECT_TRUE(dbf::file_exists(g.dir.file(kept))) << kept;
    // No file was created under another spelling of a table's name.
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(g.dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 9u + 2u + 2u);  // tables, the two memo files, the two files left alone

    if (!reader_available()) GTEST_SKIP() << "python3-dbfread is not installed (apt-get install python3-dbfread): "
                                             "the packed tables were not read back by the peer reader";
    for (const char *name : packed)
        EXPECT_EQ(read_with_peer(g.table(name).file), expected_reading(g.table(name), false)) << name;
    EXPECT_EQ(read_with_peer(g.table("messages").file), expected_reading(g.table("messages"), true));
}

TEST(Packer, MissingTablesAndNoIndexFiles) {
    Game g;
    g.write();
    for (const char *name : {"traps", "talk", "messages"}) {
        std::filesystem::remove(g.table(name).file);
        std::filesystem::remove(dbf::memo_path_of(g.table(name)));
    }
    const std::vector<uint8_t> exits_before = dbf::read_file(g.table("exits").file);

    PackerRun r = run_packer(g.dir.path());
    EXPECT_EQ(r.out, normal_output(0, {"traps", "talk", "messages"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(dbf::read_file(g.table("exits").file), exits_before) << "tables after a missing one are packed";
}

TEST(Packer, EmptyMessagesTableStillGetsTodaysDate) {
    Game g;
    g.table("messages").records.clear();
    g.write();
    PackerRun r = run_packer(g.dir.path());
    EXPECT_EQ(r.out, normal_output(0));
    std::vector<uint8_t> m = dbf::read_file(g.table("messages").file);
    std::time_t now = std::time(nullptr);
    std::tm *tm = std::localtime(&now);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 1, m.begin() + 4),
              (std::vector<uint8_t>{uint8_t(tm->tm_year), uint8_t(tm->tm_mon + 1), uint8_t(tm->tm_mday)}));
    EXPECT_EQ(dbf::get_u32(m, 4), 0u);
}

// A table whose header counts far more records than the file holds ends the run with the
// severe report; the texts printed through the output stream reach the file at the end.
TEST(Packer, CorruptTableEndsTheRunWithTheSevereReport) {
    Game g;
    g.table("items").count = 1000;
    g.write();
    const std::vector<uint8_t> world_before = dbf::read_file(g.table("world").file);

    PackerRun r = run_packer(g.dir.path());
    const std::string head = "Tessarune table packer\n" + hyphens + "\nRemoving index files: \nPacking: players \n";
    EXPECT_EQ(r.out, head + severe(-910, "Unexpected Information", "Corrupt Database File.") + "Packing: items ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dbf::read_file(g.table("world").file), world_before) << "the run stopped at items";
}

// The memo file of converse is missing: the open reports it, returns no table, and the
// pack of no table ends the run.
TEST(Packer, MissingMemoFileEndsTheRunAtThePack) {
    Game g;
    g.table("converse").write_memo = false;
    g.write();

    PackerRun r = run_packer(g.dir.path());
    std::string head = "Tessarune table packer\n" + hyphens + "\nRemoving index files: \n";
    for (const char *name : {"players", "items", "world", "traps"}) head += "Packing: " + std::string(name) + " \n";
    EXPECT_EQ(r.out, head + "\r\n\r\nError Number   -60\r\nOpening File\r\nFile Name:\r\nCONVERSE.DBT\r\nPress a key ..." +
                         severe(-930, "Unexpected Parameter", "d4pack()") + "Packing: converse ");
    EXPECT_EQ(r.status, 1);
}

// Another program holds the whole-file lock of world for a few seconds: the run waits for
// it and then packs the table.
TEST(Packer, WaitsForALockHeldByAnotherProgram) {
    Game g;
    g.write();
    const std::string holder = "cd " + quoted(g.dir.path()) + " && " + quoted(std::string(XBASE4_PROGS_DIR) + "/pack_lock_holder") +
                               " world.dbf 3";
    FILE *pipe = popen(holder.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ASSERT_STREQ(line, "locked\n");

    PackerRun r = run_packer(g.dir.path());
    pclose(pipe);
    EXPECT_EQ(r.out, normal_output(0));
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(r.seconds, 1.5) << "the run did not wait for the lock";
    if (reader_available()) {
        EXPECT_EQ(read_with_peer(g.table("world").file), expected_reading(g.table("world"), false));
    }
}

}  // namespace
