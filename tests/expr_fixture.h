// The tables the expression tests, the expression benchmark and the expression fuzz target
// run against.
//
// people.dbf: NAME C 10, FIRST C 10, LAST C 10, AMOUNT N 10.2, SMALL N 3, BORN D, FLAG L,
// NOTES M, ODD X 4 (a type the expression language does not know).
//   1  Smith  John  Smith   1.25  7  19930514  T  "memo text"
//   2* Brown  Ann   Brown  -5.5   0  (blank)   F  ""          (deleted)
//   3  Jones  Mary  Jones  99     12 20000101  Y  "second memo"
// other.dbf: CODE C 4, one record "ab12".
#pragma once

#include <string>

#include "dbf_builder.h"

namespace expr_fixture {

inline dbf::TableSpec people_table() {
    dbf::TableSpec t;
    t.file = "people.dbf";
    t.fields = {{"NAME", 'C', 10},  {"FIRST", 'C', 10}, {"LAST", 'C', 10},
                {"AMOUNT", 'N', 10, 2}, {"SMALL", 'N', 3}, {"BORN", 'D', 8},
                {"FLAG", 'L', 1},   {"NOTES", 'M', 10}, {"ODD", 'X', 4}};
    t.records = {
        {{"Smith", "John", "Smith", "1.25", "7", "19930514", "T", "memo text", "odd1"}},
        {{"Brown", "Ann", "Brown", "-5.50", "0", "", "F", "", "odd2"}, true},
        {{"Jones", "Mary", "Jones", "99.00", "12", "20000101", "Y", "second memo", "odd3"}},
    };
    return t;
}

inline dbf::TableSpec other_table() {
    dbf::TableSpec t;
    t.file = "other.dbf";
    t.fields = {{"CODE", 'C', 4}};
    t.records = {{{"ab12"}}};
    return t;
}

// Writes both tables into the directory (with its trailing "/"; empty: the current one).
inline void write_tables(const std::string &dir = "") {
    dbf::TableSpec people = people_table();
    dbf::TableSpec other = other_table();
    people.file = dir + people.file;
    other.file = dir + other.file;
    dbf::write_table(people);
    dbf::write_table(other);
}

}  // namespace expr_fixture
