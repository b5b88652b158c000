// Two programs appending memo texts to one memo file at the same time each get blocks of
// their own.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbf_builder.h"
#include "engine_record.h"
#include "xbase4.h"

namespace {

// One line of a writer's output: the entry for record rec fills blocks block to block + blocks -
// 1.
struct Placement {
    int rec, block, blocks;
};

// Starts the writer program; the caller reads its output with finish().
FILE *start_writer(const std::string &table, int first, int last, int rounds, const char *tag) {
    std::string cmd = std::string(XBASE4_PROGS_DIR) + "/memo_writer " + table + " TEXT " + std::to_string(first) +
                      " " + std::to_string(last) + " " + std::to_string(rounds) + " " + tag;
    // popen returns without waiting for the program to end, which is what lets two writers run
    // side by side.
    return popen(cmd.c_str(), "r");
}

// Reads until a line no longer starts with three numbers or the output ends; pclose then waits for
// the program and yields its exit status.
std::vector<Placement> finish(FILE *pipe, int *status) {
    std::vector<Placement> out;
    Placement p;
    while (std::fscanf(pipe, "%d %d %d", &p.rec, &p.block, &p.blocks) == 3) out.push_back(p);
    *status = pclose(pipe);
    return out;
}

TEST(MemoConcurrency, TwoProgramsAppendingAtOnceNeverShareABlock) {
    constexpr int kPerProgram = 100, kRounds = 3;
    dbf::ScratchDir dir;
    dbf::TableSpec t;
    t.file = "shared.dbf";
    t.fields = {{"ID", 'N', 4}, {"TEXT", 'M', 10}};
    // All 200 records exist beforehand with blank references, so the writers can work on separate
    // records.
    for (int i = 1; i <= 2 * kPerProgram; ++i) t.records.push_back({{std::to_string(i), ""}});
    dbf::write_table(t);

    // Both programs start before either is waited for; calling finish() in between would run them
    // one after the other.
    FILE *a = start_writer(dir.file("shared"), 1, kPerProgram, kRounds, "A");
    FILE *b = start_writer(dir.file("shared"), kPerProgram + 1, 2 * kPerProgram, kRounds, "B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int status_a = 0, status_b = 0;
    std::vector<Placement> placed = finish(a, &status_a);
    std::vector<Placement> from_b = finish(b, &status_b);
    ASSERT_EQ(status_a, 0);
    ASSERT_EQ(status_b, 0);
    ASSERT_EQ(placed.size(), size_t(kPerProgram * kRounds));
    ASSERT_EQ(from_b.size(), size_t(kPerProgram * kRounds));
    placed.insert(placed.end(), from_b.begin(), from_b.end());

    // Every block was handed out once.
    std::map<int, int> owner;  // block -> record
    int highest = 0;
    for (const Placement &p : placed) {
        ASSERT_GE(p.block, 1);
        for (int blk = p.block; blk < p.block + p.blocks; ++blk) {
            // emplace keeps an existing entry, so on a clash it->second is the earlier record. A
            // block reported again for the same record in a later round fails too.
            auto [it, fresh] = owner.emplace(blk, p.rec);
            EXPECT_TRUE(fresh) << "block " << blk << " given to records " << it->second << " and " << p.rec;
        }
        highest = std::max(highest, p.block + p.blocks);
    }
    // highest is one past the last block used, which must equal the next-free counter in the memo
    // file's first four bytes.
    EXPECT_EQ(dbf::get_u32(dbf::read_file("shared.dbt"), 0), uint32_t(highest));

    // And every record reads back the text of its last round.
    dbf::Engine e;
    DATA4 *data = d4open(&e.code, "shared");
    ASSERT_NE(data, nullptr);
    FIELD4 *text = d4field(data, "TEXT");
    for (int rec = 1; rec <= 2 * kPerProgram; ++rec) {
        ASSERT_EQ(d4go(data, rec), 0);
        // Rounds count from 0, so record 7 must begin with "A:7:2:".
        std::string expected = std::string(rec <= kPerProgram ? "A" : "B") + ":" + std::to_string(rec) + ":" +
                               std::to_string(kRounds - 1) + ":";
        std::string got(f4memo_ptr(text), f4memo_len(text));
        EXPECT_EQ(got.substr(0, expected.size()), expected) << rec;
        // With three rounds this is 10 + 513 * 2 = 1036 bytes, more than two 512-byte blocks hold.
        EXPECT_EQ(got.size(), size_t(10 + 513 * (kRounds - 1)));
    }
    d4close(data);
}

}  // namespace
