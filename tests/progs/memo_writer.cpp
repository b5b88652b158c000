// Writes memo texts into a range of records of a table, as a second program sharing the
// table would, and prints where each text went: "record block blocks" per line.
//
//   memo_writer TABLE FIELD FIRST LAST ROUNDS TAG
//
// Round r gives every record of FIRST..LAST a text of 10 + 513 * r bytes, which never fits
// in the record's previous entry, so every write appends at the memo file's next free
// block. The text starts with "TAG:record:round:" and is padded with TAG's first letter.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xbase4.h"

std::string memo_text(const std::string &tag, int32_t rec, int round) {
    std::string text = tag + ":" + std::to_string(rec) + ":" + std::to_string(round) + ":";
    text.resize(size_t(10 + 513 * round), tag[0]);
    return text;
}

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: memo_writer TABLE FIELD FIRST LAST ROUNDS TAG\n");
        return 2;
    }
    const int32_t first = std::atoi(argv[3]), last = std::atoi(argv[4]);
    const int rounds = std::atoi(argv[5]);
    const std::string tag = argv[6];

    static CODE4 code;
    d4init(&code);
    code.autoOpen = 0;
    code.quiet = 1;
    DATA4 *data = d4open(&code, argv[1]);
    if (data == nullptr) return 3;
    FIELD4 *field = d4field(data, argv[2]);
    if (field == nullptr) return 3;

    for (int round = 0; round < rounds; ++round) {
        for (int32_t rec = first; rec <= last; ++rec) {
            if (d4go(data, rec) != 0) return 4;
            std::string text = memo_text(tag, rec, round);
            if (f4memo_assign(field, text.c_str()) != 0) return 5;
            if (d4write(data, rec) != 0) return 6;
            std::printf("%d %d %d\n", int(rec), int(file4long(field)), int((text.size() + 1 + 511) / 512));
        }
    }
    std::fflush(stdout);
    return d4close(data) == 0 ? 0 : 7;
}
