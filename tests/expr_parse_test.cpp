// The expression parser: malformed texts with their error reports, the shape of the
// compiled program (entries, variants, constant arguments, buffer positions), name and
// operator lookup, and the limits of its stacks and buffers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_helpers.h"
#include "engine_fixture.h"
#include "expr_fixture.h"
#include "xbase4.h"

namespace {

// The console report of err4report3 with the given texts.
std::string report(int code, const std::vector<std::string> &texts) {
    char number[16];
    // Six columns, right-aligned: -490 prints as two blanks and the number. The tests compare the
    // whole output, so this must match the console form exactly.
    std::snprintf(number, sizeof number, "%6d", code);
    std::string r = std::string("\r\n\r\nError Number") + number + "\r\n" + err4text(static_cast<int16_t>(code));
    for (const std::string &t : texts) r += "\r\n" + t;
    return r + "\r\nPress a key ...";
}

// n numbers pending at once: 1+(1+(...(1+1)...)).
std::string nested_sums(int n) {
    std::string s = "1";
    // For n = 3 this builds 1+(1+(1)). Each left-hand 1 must wait until its bracket closes, so n
    // numbers are pending at the innermost one, and the value of the whole is n.
    for (int i = 1; i < n; ++i) s = "1+(" + s + ")";
    return s;
}

class ExprParse : public dbf::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        expr_fixture::write_tables();
        people = d4open(&code, "people");
        ASSERT_NE(people, nullptr);
        // This table is opened so that the alias OTHER can be resolved; no pointer to it is
        // needed.
        ASSERT_NE(d4open(&code, "other"), nullptr);
        ASSERT_EQ(d4go(people, 1), 0);
    }
    void TearDown() override {
        for (EXPR4 *e : exprs) expr4discard(e);
        EngineTest::TearDown();
    }
    EXPR4 *parse(const std::string &text) {
        EXPR4 *e = expr4parse(people, text.c_str());
        if (e != nullptr) exprs.push_back(e);
        return e;
    }
    // The row of e4functions that an entry uses. The expected row numbers in these tests are tied
    // to the order of that table, so inserting a row shifts them.
    int16_t row(EXPR4 *e, int i) { return e->info[i].function_index; }

    DATA4 *people = nullptr;
    // Holds what parse returned until tear-down. Expressions made by calling expr4parse directly
    // are not in it and must be discarded by the test.
    std::vector<EXPR4 *> exprs;
};

struct BadCase {
    std::string text;
    // The error code that the parser must leave in the engine; it also selects the heading of the
    // expected report.
    int code;
    std::vector<std::string> texts;  // empty: the source text alone
};

std::vector<BadCase> bad_cases() {
    // At 600 characters the constant cannot fit the 512 bytes that a compiled expression sets
    // aside for constants.
    const std::string long_string = "'" + std::string(600, 'x') + "'";
    return {
        {"", -490, {}},
        {"'abc", -500, {}},
        {"[abc'", -500, {}},
        {"(NAME", -450, {}},
        {"(NAME, FIRST)", -450, {}},
        {"UPPER(", -450, {}},
        {"UPPER( ", -490, {}},      // blanks start an argument
        {"DATE( )", -490, {}},
        {"UPPER(NAME, )", -490, {}},
        {"UPPER(NAME", -400, {}},
        {"UPPER(NAME FIRST)", -480, {}},
        {"FOO(NAME)", -470, {}},
        {"NAME ! FIRST", -480, {}},
        {"1 2", -480, {}},
        {"UPPER(NAME, FIRST)", -430, {"UPPER(NAME, FIRST)", "Function", "UPPER"}},
        {"DELETED(1)", -430, {"DELETED(1)", "Function", "DELETED"}},
        {"STR(1, 2, 3, 4)", -430, {"STR(1, 2, 3, 4)", "Function", "STR"}},
        {"NAME + 5", -460, {}},
        {"DTOS(NAME)", -460, {}},
        {"FLAG .AND. 1", -460, {}},
        {"5.AND.FLAG", -460, {}},
        {"ODD", -460, {"Unknown field type"}},
        {"SUBSTR(NAME, SMALL, 3)", -425, {}},
        {"STR(AMOUNT, SMALL)", -425, {}},
        {"LEFT(NAME, 1 + 2)", -425, {}},
        {"IIF(FLAG, 'AB', 'ABC')", -422, {}},
        {"ABCDEFGHIJK", -490, {}},
        {"-NAME", -490, {}},
        {"NAME +", -490, {}},
        {"OTHER->", -490, {}},
        {"NOPE->NAME", -420, {"NOPE", "NOPE->NAME"}},
        {"NOSUCH", -210, {"NOSUCH"}},  // reported by the field lookup
        {nested_sums(20), -440, {}},
        {std::string(65, '(') + "1" + std::string(65, ')'), -920, {}},
        {long_string, -920, {}},
    };
}

TEST_F(ExprParse, MalformedTextsAreReported) {
    code.quiet = 0;
    for (const BadCase &c : bad_cases()) {
        // Starts as a non-null value, so the null check below passes only if the call ran and
        // returned null.
        EXPR4 *e = reinterpret_cast<EXPR4 *>(1);
        const std::string out = core_test::capture_stdout([&] { e = parse(c.text); });
        EXPECT_EQ(e, nullptr) << c.text;
        EXPECT_EQ(code.error_code, c.code) << c.text;
        // An empty list stands for the source text alone, except for -920, whose report carries no
        // text at all.
        const std::vector<std::string> texts =
            c.texts.empty() && c.code != -920 ? std::vector<std::string>{c.text} : c.texts;
        EXPECT_EQ(out, report(c.code, texts)) << c.text;
        // Without this the next text would fail because of the old error and not because of its
        // own fault.
        err4set(&code, 0);
    }
}

TEST_F(ExprParse, ParseErrorsAreQuietWithoutExprError) {
    code.quiet = 0;
    // With this switch off, a bad text shows up only as a null result: the error code stays 0 and
    // nothing is printed.
    code.expr_error = 0;
    for (const BadCase &c : bad_cases()) {
        if (c.code == -210) continue;  // the field lookup has a setting of its own
        EXPR4 *e = reinterpret_cast<EXPR4 *>(1);
        const std::string out = core_test::capture_stdout([&] { e = parse(c.text); });
        EXPECT_EQ(e, nullptr) << c.text;
        EXPECT_EQ(code.error_code, 0) << c.text;
        EXPECT_EQ(out, "") << c.text;
    }
    // An overlong result is reported all the same.
    code.quiet = 1;
    // The switch is still off, yet the error is set. A length of 40000 is beyond 32767, the
    // largest value of the int16_t in which expr4vary returns lengths.
    EXPECT_EQ(parse("STR(AMOUNT, 40000)"), nullptr);
    EXPECT_EQ(code.error_code, -440);
    err4set(&code, 0);
    // The memo alone takes up the whole range, so the ten characters of NAME push the sum to
    // 32777.
    code.memo_expr_len = 32767;
    EXPECT_EQ(parse("NOTES + NAME"), nullptr);
    EXPECT_EQ(code.error_code, -440);
    err4set(&code, 0);
}

TEST_F(ExprParse, PendingValuesUpToTheLimit) {
    EXPR4 *e = parse(nested_sums(19));
    ASSERT_NE(e, nullptr);
    // The value proves that nothing was lost with the stack full: nineteen ones add up to 19.
    EXPECT_EQ(expr4double(e), 19.0);
    EXPECT_EQ(parse(nested_sums(20)), nullptr);
    EXPECT_EQ(code.error_code, -440);
    err4set(&code, 0);
    // The operator stack holds 64 items: 64 open brackets fit, 65 do not.
    ASSERT_NE(parse(std::string(64, '(') + "1" + std::string(64, ')')), nullptr);
    EXPECT_EQ(parse(std::string(65, '(') + "1" + std::string(65, ')')), nullptr);
    EXPECT_EQ(code.error_code, -920);
    err4set(&code, 0);
    // Pending .NOT. operators count against it too.
    std::string nots;
    for (int i = 0; i < 64; ++i) nots += ".NOT. ";
    ASSERT_NE(parse(nots + "FLAG"), nullptr);
    EXPECT_EQ(parse(".NOT. " + nots + "FLAG"), nullptr);
    EXPECT_EQ(code.error_code, -920);
    err4set(&code, 0);
}

TEST_F(ExprParse, ProgramShape) {
    EXPR4 *e = parse("FLAG .AND. FLAG .AND. FLAG");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->info_n, 4);  // one .AND. entry with three parameters
    EXPECT_EQ(row(e, 3), 16);
    EXPECT_EQ(e->info[3].num_parms, 3);
    // The count covers the operands' entries and the operator's own: 3 + 1.
    EXPECT_EQ(e->info[3].num_entries, 4);

    e = parse("FLAG .OR. FLAG .AND. FLAG .AND. FLAG");
    ASSERT_NE(e, nullptr);
    // Four reads of FLAG come first, then the .AND. over the last three, then the .OR. over the
    // first FLAG and that result. This order shows that .AND. binds tighter.
    ASSERT_EQ(e->info_n, 6);
    EXPECT_EQ(row(e, 4), 16);
    EXPECT_EQ(e->info[4].num_parms, 3);
    EXPECT_EQ(row(e, 5), 15);
    EXPECT_EQ(e->info[5].num_parms, 2);

    e = parse("SUBSTR(NAME, 2, 3)");
    ASSERT_NE(e, nullptr);
    // The constants 2 and 3 have no entries of their own; they are folded into the SUBSTR entry as
    // its start and length.
    ASSERT_EQ(e->info_n, 2);
    EXPECT_EQ(row(e, 0), 1);  // copied: SUBSTR rewrites it
    EXPECT_EQ(row(e, 1), 54);
    // The start is kept counting from zero, so position 2 becomes 1.
    EXPECT_EQ(e->info[1].i1, 1);
    EXPECT_EQ(e->info[1].len, 3);

    e = parse("STR(AMOUNT)");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->info_n, 2);
    EXPECT_EQ(row(e, 0), 5);  // numeric field read as a double
    EXPECT_EQ(e->info[1].len, 10);
    EXPECT_EQ(e->info[1].i1, 0);
    e = parse("STR(AMOUNT, 5, 4)");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info[1].len, 5);
    // Four decimals were asked for, but a width of 5 must also hold a digit and the point, which
    // leaves three.
    EXPECT_EQ(e->info[1].i1, 3);

    struct RowCase {
        const char *text;
        // The first entry reads the first operand and the last is the outermost operation. The
        // same field takes different rows depending on its use: NAME is row 0 when read in place
        // and row 1 when it must be copied before a change.
        int first_row, last_row;
    } rows[] = {
        {"NAME", 0, 0},           {"LEFT(NAME, 3)", 0, 63}, {"UPPER(NAME)", 1, 56},
        {"BORN + 1", 3, 21},      {"DTOS(BORN)", 4, 57},    {"AMOUNT * 2", 5, 49},
        {"FIRST+LAST", 1, 17},    {"TRIM(FIRST)+LAST", 1, 18}, {"1<>2", 8, 32},
        {"1<=2", 8, 39},          {"1<2", 8, 45},           {"2**3", 8, 48},
        {"1>=2", 8, 36},          {"-5", 8, 8},             {"BORN - BORN", 3, 24},
        {"FIRST - LAST", 1, 22},  {"NOTES", 7, 7},          {"DTOC(BORN + 1)", 3, 60},
    };
    for (const RowCase &c : rows) {
        e = parse(c.text);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(row(e, 0), c.first_row) << c.text;
        EXPECT_EQ(row(e, e->info_n - 1), c.last_row) << c.text;
        // Checks that the routine copied into each entry still agrees with the table row it names.
        for (int i = 0; i < e->info_n; ++i) EXPECT_EQ(e->info[i].routine, e4functions[row(e, i)].routine);
    }

    // This flag marks expressions whose trimming can leave unused space at the end of the result,
    // which a key must fill with blanks.
    EXPECT_EQ(parse("TRIM(FIRST)+LAST")->key_trim, 1);
    EXPECT_EQ(parse("FIRST+LAST")->key_trim, 0);
    e = parse("'abc' > 'abcde'");
    // The number of characters to compare, the shorter of 3 and 5. When those are equal, p1
    // decides: it is null if the left operand is the shorter one and set if it is the longer.
    EXPECT_EQ(e->info[2].i1, 3);
    EXPECT_EQ(e->info[2].p1, nullptr);
    e = parse("'abcde' > 'abc'");
    EXPECT_NE(e->info[2].p1, nullptr);
    e = parse("-5");
    double v;
    // For a constant, i1 is its offset in the constants area. The minus sign has been folded into
    // the value, so -5 needs a single entry.
    std::memcpy(&v, e->constants + e->info[0].i1, 8);
    EXPECT_EQ(v, -5.0);
}

TEST_F(ExprParse, OneBlockWithEntriesConstantsAndSource) {
    ASSERT_NE(parse("NAME"), nullptr);  // the work buffers exist from now on
    const int16_t live = mem4registry_count();
    EXPR4 *e = expr4parse(people, "NAME + 'abc', ignored");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(mem4registry_count(), live + 1);
    // The block holds the header, the entries, 512 bytes of constants and the source text, in that
    // order. Since these are pointers into one allocation, a single release frees them all.
    EXPECT_EQ(reinterpret_cast<char *>(e->info), reinterpret_cast<char *>(e) + sizeof(EXPR4));
    EXPECT_EQ(e->constants, reinterpret_cast<char *>(e->info + e->info_n));
    EXPECT_EQ(e->source, e->constants + 512);
    // The source is kept whole, including the part after the comma that evaluation ignores.
    EXPECT_STREQ(expr4source_text(e), "NAME + 'abc', ignored");
    EXPECT_EQ(std::string(e->constants + e->info[1].i1, 3), "abc");
    EXPECT_EQ(e->data, people);
    EXPECT_EQ(e->code_base, &code);
    // Ten characters of NAME and three of the constant, plus one spare byte.
    EXPECT_EQ(e->work_len, 14);
    expr4discard(e);
    EXPECT_EQ(mem4registry_count(), live);
    expr4discard(nullptr);
    EXPECT_STREQ(expr4source_text(nullptr), "");

    // Text too long for one block: no expression, nothing reported.
    EXPECT_EQ(parse("NAME, " + std::string(70000, 'x')), nullptr);
    EXPECT_EQ(code.error_code, 0);
}

TEST_F(ExprParse, WorkBufferCoversEveryWrite) {
    // Every result, and the double a narrow numeric field becomes, lies inside work_len;
    // the engine's buffers are at least as large as the expression needs.
    for (const char *text : {"1 + SMALL", "SMALL", "IIF(FLAG, UPPER(NAME), UPPER(FIRST)) + LAST", "STR(SMALL, 2)",
                             "AMOUNT + SMALL * 2", "UPPER(NAME)"}) {
        EXPR4 *e = parse(text);
        ASSERT_NE(e, nullptr) << text;
        for (int i = 0; i < e->info_n; ++i) {
            const E4INFO &in = e->info[i];
            int reach = in.len;
            // These rows turn a stored field into an eight-byte double. SMALL has a length of 3
            // but still needs eight bytes at its position, so the length alone would understate
            // the write.
            if (in.function_index == 3 || in.function_index == 5 || in.function_index == 4 || in.function_index == 6)
                reach = reach < 8 ? 8 : reach;
            EXPECT_LT(in.result_pos + reach, e->work_len) << text << " entry " << i;
        }
        EXPECT_GE(code.expr_buf_len, e->work_len);
        // Strictly greater, because the key is followed by a terminator.
        EXPECT_GT(code.stored_key_len, expr4key_width(e));
    }
}

TEST_F(ExprParse, NamesEndAtTheTerminator) {
    // What follows the terminator is not part of the text.
    const char call[] = "NAME\0(X)";
    const char alias[] = "NAME \0->CODE";
    for (const char *text : {call, alias}) {
        // expr4parse is called directly because the fixture's parse takes a std::string, which
        // would drop everything after the terminator and leave nothing to test.
        EXPR4 *e = expr4parse(people, text);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(expr4result_type(e), 'C');
        EXPECT_EQ(expr4result_len(e), 10);
        EXPECT_EQ(e->info_n, 1);
        expr4discard(e);
    }
    // Tabs and line ends after a name count as blanks and are not reported as a missing operator.
    EXPR4 *e = parse("NAME\t\r\n");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(expr4result_len(e), 10);
}

TEST_F(ExprParse, LookupByNameAndPrefix) {
    struct Case {
        const char *text;
        // A length of -1 matches table names against the start of the text, which suits operators
        // that run into their operand. Otherwise the whole name must have this length. The search
        // is confined to the rows from first to last, with 32767 meaning no upper limit.
        int16_t len, first, last, row;
    } cases[] = {
        {"<=x", -1, 15, 51, 38},    {"<>", -1, 15, 51, 31}, {"<5", -1, 15, 51, 44},   {"**2", -1, 15, 51, 48},
        {"*2", -1, 15, 51, 49},     {">=", -1, 15, 51, 35}, {">", -1, 15, 51, 41},    {".and.", -1, 15, 51, 16},
        {".OR.", -1, 15, 51, 15},   {"$", -1, 15, 51, 51},  {"!", -1, 15, 51, -1},    {".t.", -1, 10, 14, 11},
        {".TRUE.", -1, 10, 14, 10}, {".F.", -1, 10, 14, 13}, {".NOT.", -1, 10, 14, 14}, {".X.", -1, 10, 14, -1},
        {"upper", 5, 52, 32767, 56}, {"UPPERX", 6, 52, 32767, -1}, {"DEL", 3, 52, 32767, 52},
        {"DELETED", 7, 52, 32767, 77}, {"DTOC", 4, 52, 32767, 59}, {"PAGENO", 6, 52, 32767, 83},
        {"RECCOUNT", 8, 52, 32767, 78}, {"STR(", 3, 52, 32767, 53}, {"+", -1, 52, 32767, -1},
    };
    // Longer operators must win over their own beginnings: "<=x" finds row 38 and not the "<" of
    // row 44, and "**2" finds 48 and not 49. Exact lengths keep DEL apart from DELETED, and letter
    // case does not matter.
    for (const Case &c : cases) EXPECT_EQ(e4lookup(c.text, c.len, c.first, c.last), c.row) << c.text;

    EXPECT_EQ(e4functions[81].name, nullptr);
    EXPECT_EQ(e4functions[81].code, 390);
    EXPECT_EQ(e4functions[82].code, 400);
    EXPECT_EQ(e4functions[84].code, -1);
    // Row 60 is the DTOC variant for a computed date. Lookup returns row 59 for the name, and the
    // parser moves on to 60 when the argument is something like BORN + 1.
    EXPECT_EQ(e4functions[60].name_len, 4);
}

TEST_F(ExprParse, UnknownNameWithoutCalculations) {
    code.quiet = 0;
    // TOTAL names no built-in function, so the call is reported as an unknown function together
    // with the full source text.
    const std::string out = core_test::capture_stdout([&] { EXPECT_EQ(parse("TOTAL()"), nullptr); });
    EXPECT_EQ(out, report(-470, {"TOTAL()"}));
    err4set(&code, 0);
}

}  // namespace
