// Named calculations: creating, finding, renaming and releasing them, and calling them as
// functions without arguments inside other expressions.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_helpers.h"
#include "engine_fixture.h"
#include "expr_fixture.h"
#include "xbase4.h"

namespace {

// Test fixture that opens two tables on their first record: people feeds most expressions, calcs
// feeds the renaming test. Expressions made through parse() belong to the fixture and are
// discarded in TearDown; those made through create() belong to their calculation and go when
// calc4reset or calc4delete releases it.
class Calc : public dbf::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        expr_fixture::write_tables();
        dbf::TableSpec t;
        t.file = "calcs.dbf";
        // The names overlap on purpose: A is a prefix of AB and a part of B_A, so renaming A shows
        // whether whole names are matched.
        t.fields = {{"A", 'C', 2}, {"AB", 'C', 2}, {"B", 'C', 2}, {"B_A", 'C', 2}};
        t.records = {{{"a1", "ab", "b1", "ba"}}};
        dbf::write_table(t);
        people = d4open(&code, "people");
        calcs = d4open(&code, "calcs");
        ASSERT_NE(people, nullptr);
        ASSERT_NE(calcs, nullptr);
        ASSERT_EQ(d4go(people, 1), 0);
        ASSERT_EQ(d4go(calcs, 1), 0);
        // Snapshot of the current record, taken by width after both tables are positioned; value()
        // compares against it, so a test must not move people to another record.
        record = std::string(people->record, people->record_width);
    }
    void TearDown() override {
        for (EXPR4 *e : exprs) expr4discard(e);
        calc4reset(&code);
        EngineTest::TearDown();
    }

    // Parses the text over people unless another table is given and hands the expression to a new
    // calculation. The expression is not added to exprs, since the calculation releases it and
    // TearDown would discard it a second time.
    CALC4 *create(const char *name, const char *text, DATA4 *data = nullptr) {
        EXPR4 *e = expr4parse(data != nullptr ? data : people, text);
        EXPECT_NE(e, nullptr) << text;
        if (e == nullptr) return nullptr;
        CALC4 *c = calc4create(&code, e, name);
        EXPECT_NE(c, nullptr);
        return c;
    }

    // Returns null when the text does not parse, which some tests expect, and records only real
    // expressions for TearDown.
    EXPR4 *parse(const char *text) {
        EXPR4 *e = expr4parse(people, text);
        if (e != nullptr) exprs.push_back(e);
        return e;
    }

    // Evaluates to a string. The result is taken by the returned length, so NUL bytes inside it
    // survive; a negative length becomes an error text, which makes a failed comparison readable.
    // Evaluation must also leave the record buffer untouched.
    std::string value(EXPR4 *e) {
        if (e == nullptr) return "<no parse>";
        char *r = nullptr;
        const int16_t n = expr4vary(e, &r);
        if (n < 0) return "<error " + std::to_string(n) + ">";
        EXPECT_EQ(std::string(people->record, people->record_width), record) << "record buffer changed";
        return std::string(r, static_cast<size_t>(n));
    }

    DATA4 *people = nullptr;
    DATA4 *calcs = nullptr;
    std::string record;
    std::vector<EXPR4 *> exprs;
};

TEST_F(Calc, CreateLookupAndRelease) {
    calc4reset(&code);  // nothing to release
    EXPECT_EQ(code.calc_list.count, 0);

    CALC4 *c = create("total_cost", "UPPER(NAME)");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "TOTAL_COST");
    EXPECT_EQ(c->result_pos, 0);
    EXPECT_EQ(calc4lookup(&code, "total_cost", 10), c);
    // Only the given 10 characters count, so the text after them is ignored; a name one character
    // shorter or longer must not match.
    EXPECT_EQ(calc4lookup(&code, "TOTAL_COST and more", 10), c);
    EXPECT_EQ(calc4lookup(&code, "total_cos", 9), nullptr);
    EXPECT_EQ(calc4lookup(&code, "total_costs", 11), nullptr);

    // Names are cut to 19 characters for creating and finding alike.
    CALC4 *l = create("abcdefghijklmnopqrstuvwxyz", "FIRST");
    EXPECT_STREQ(l->name, "ABCDEFGHIJKLMNOPQRS");
    // All 25 characters are passed, but the cut to 19 leaves exactly the stored name.
    EXPECT_EQ(calc4lookup(&code, "ABCDEFGHIJKLMNOPQRS_OTHER", 25), l);
    EXPECT_EQ(code.calc_list.count, 2);

    calc4delete(c);
    EXPECT_EQ(calc4lookup(&code, "TOTAL_COST", 10), nullptr);
    EXPECT_EQ(code.calc_list.count, 1);

    // Another round leaves no block behind.
    calc4reset(&code);
    // The baseline is counted after a first round of creating and releasing, so blocks the engine
    // keeps from that round are already in it.
    const int16_t live = mem4registry_count();
    create("ONE", "NAME");
    create("TWO", "AMOUNT");
    calc4reset(&code);
    EXPECT_EQ(code.calc_list.count, 0);
    EXPECT_EQ(mem4registry_count(), live);
}

TEST_F(Calc, NumericFieldIsReadAsDouble) {
    CALC4 *c = create("AMT", "AMOUNT");
    ASSERT_NE(c, nullptr);
    // Type 'n' is a binary double, hence the result length of 8, while the entry's own len stays
    // at the field's text width of 10.
    EXPECT_EQ(expr4result_type(c->expr), 'n');
    EXPECT_EQ(expr4result_len(c->expr), 8);
    EXPECT_EQ(c->expr->info[0].function_index, 5);
    EXPECT_EQ(c->expr->info[0].len, 10);
    EXPECT_EQ(expr4double(c->expr), 1.25);
    EXPECT_EQ(expr4double(parse("AMT() * 2")), 2.5);

    // A field narrower than a double still gets room for one.
    CALC4 *s = create("SM", "SMALL");
    ASSERT_NE(s, nullptr);
    EXPECT_GE(s->expr->work_len, 9);
    EXPECT_EQ(expr4double(s->expr), 7.0);
    EXPECT_EQ(expr4double(parse("1 + SM()")), 8.0);

    // A calculation renamed to a numeric field is of type N again; one that calls it has no
    // field of its own to read as a double and keeps its type.
    CALC4 *r = create("RN", "NAME");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(calc4rename(&r->expr, "NAME", "SMALL"), 0);
    EXPECT_EQ(expr4result_type(r->expr), 'N');
    CALC4 *outer = create("OUT", "RN()");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(expr4result_type(outer->expr), 'N');
    EXPECT_EQ(value(outer->expr), "  7");
}

TEST_F(Calc, UsedInsideOtherExpressions) {
    // Order matters: NX calls NM, so NM must exist before NX is parsed.
    create("NM", "UPPER(NAME)");
    create("FN", "FIRST");  // a field read in place
    create("BD", "BORN");
    create("NX", "NM() + 'x'");
    create("OK", "FLAG .AND. AMOUNT > 1");

    // Results keep their full laid-out width. TRIM(FN()) + LAST is 4 + 10 characters, and the 6
    // blanks trimmed from FIRST come back as NULs at the end, 20 in all. NX() is 11 characters, so
    // 7 from the fifth are "H     x".
    struct Case {
        const char *text;
        std::string value;
    } cases[] = {
        {"LAST + NM()", "Smith     SMITH     "},
        {"NM() + LAST", "SMITH     Smith     "},
        {"UPPER(FN())", "JOHN      "},
        {"FN() + LAST", "John      Smith     "},
        {"TRIM(FN()) + LAST", "JohnSmith     " + std::string(6, '\0')},
        {"IIF(OK(), NM(), FIRST)", "SMITH     "},
        {"DTOS(BD())", "19930514"},
        {"LAST + NX()", "Smith     SMITH     x"},
        {"SUBSTR(NX(), 5, 7)", "H     x"},
    };
    for (const Case &c : cases) EXPECT_EQ(value(parse(c.text)), c.value) << c.text;
    EXPECT_EQ(expr4true(parse("OK() .AND. NM() = 'SMITH'")), 1);

    // Error texts are printed only while quiet is off, and the test reads them from the captured
    // output.
    code.quiet = 0;
    const std::string out = core_test::capture_stdout([&] { EXPECT_EQ(parse("NM(1)"), nullptr); });
    // The row of a calculation has no name to show.
    EXPECT_NE(out.find("Number of Parameters is Wrong\r\nNM(1)\r\nFunction\r\nPress a key"), std::string::npos) << out;
    err4set(&code, 0);
}

TEST_F(Calc, WorkBufferCoversTheMovedCalculation) {
    // The calculation's own values take more room than its result; placed behind LAST they
    // must still lie inside the outer expression's work buffer.
    CALC4 *wide = create("WIDE", "IIF(FLAG, UPPER(NAME), UPPER(FIRST))");
    ASSERT_NE(wide, nullptr);
    // Saved before anything is evaluated, because evaluating the outer expression adds the new
    // position to work_len.
    const int16_t calc_work = wide->expr->work_len;
    EXPECT_GT(calc_work, 10 + 1);
    EXPR4 *outer = parse("LAST + WIDE()");
    ASSERT_NE(outer, nullptr);
    // Operands come before their operator: entry 0 is LAST, entry 1 the call of WIDE. Index 81
    // marks a call of a calculation without a total.
    const E4INFO &entry = outer->info[1];
    ASSERT_EQ(entry.function_index, 81);
    EXPECT_GE(outer->work_len, entry.result_pos + calc_work);
    // The engine's shared buffer has to be at least as long as the largest expression evaluated in
    // it.
    EXPECT_GE(code.expr_buf_len, outer->work_len);
    EXPECT_EQ(value(outer), "Smith     SMITH     ");

    // Evaluating moved its entries to the outer entry's position, work_len with them.
    EXPECT_EQ(wide->result_pos, entry.result_pos);
    EXPECT_EQ(wide->expr->work_len, calc_work + entry.result_pos);
    EXPECT_EQ(value(wide->expr), "SMITH     ");
}

TEST_F(Calc, SetPosition) {
    CALC4 *c = create("NM", "UPPER(NAME) + FIRST");
    ASSERT_NE(c, nullptr);
    std::vector<int16_t> before;
    for (int i = 0; i < c->expr->info_n; ++i) before.push_back(c->expr->info[i].result_pos);
    calc4set_position(c, 30);
    // Positions are absolute, so repeating the call changes nothing: an entry at 0 goes to 30,
    // stays there, and the later call with 5 brings it to 5.
    calc4set_position(c, 30);
    EXPECT_EQ(c->result_pos, 30);
    for (int i = 0; i < c->expr->info_n; ++i) EXPECT_EQ(c->expr->info[i].result_pos, before[i] + 30);
    calc4set_position(c, 5);
    for (int i = 0; i < c->expr->info_n; ++i) EXPECT_EQ(c->expr->info[i].result_pos, before[i] + 5);
}

TEST_F(Calc, Rename) {
    EXPR4 *e = expr4parse(calcs, "A+AB+B_A");
    ASSERT_NE(e, nullptr);
    // Kept only to compare addresses; after a successful rename e points to a newly parsed
    // expression and old must not be used.
    EXPR4 *old = e;
    EXPECT_EQ(calc4rename(&e, "A", "B"), 0);
    EXPECT_NE(e, old);
    EXPECT_STREQ(expr4source_text(e), "B+AB+B_A");
    char *r;
    ASSERT_EQ(expr4vary(e, &r), 6);
    EXPECT_EQ(std::string(r, 6), "b1abba");

    EXPECT_EQ(calc4rename(&e, "Q", "A"), 1);  // nothing to replace
    EXPECT_EQ(calc4rename(&e, "b", "A"), 1);  // exact case
    EXPECT_STREQ(expr4source_text(e), "B+AB+B_A");

    // A text that no longer parses leaves the expression as it was.
    old = e;
    // The result is 0 because AB was found; that the new text failed to parse shows only in
    // error_code and the unchanged pointer.
    EXPECT_EQ(calc4rename(&e, "AB", "ZZ"), 0);
    EXPECT_EQ(e, old);
    EXPECT_EQ(code.error_code, -210);
    err4set(&code, 0);

    // Longer than the local and the first heap buffer.
    std::string many = "A";
    for (int i = 0; i < 40; ++i) many += "+A";
    EXPR4 *m = expr4parse(calcs, many.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(calc4rename(&m, "A", "B_A"), 0);
    // 41 names and 40 plus signs grow from 81 to 163 characters, while the result is 41 fields of
    // 2 characters, 82.
    std::string expected = "B_A";
    for (int i = 0; i < 40; ++i) expected += "+B_A";
    EXPECT_STREQ(expr4source_text(m), expected.c_str());
    EXPECT_EQ(expr4result_len(m), 82);
    // These came straight from expr4parse, not from parse(), so the test discards them itself,
    // through the pointers that rename updated.
    expr4discard(m);
    expr4discard(e);
}

TEST_F(Calc, CalculationChangedUnderneathIsAnError) {
    // An expression laid out for a calculation of one length meets it with another.
    CALC4 *c = create("NM", "UPPER(NAME)");
    ASSERT_NE(c, nullptr);
    EXPR4 *outer = parse("LAST + NM()");
    ASSERT_NE(outer, nullptr);
    // The calculation becomes UPPER(FIRST + 'x'), 11 characters, while outer was laid out for 10.
    // Evaluating outer then fails; parsing the same text again picks up the new length.
    EXPECT_EQ(calc4rename(&c->expr, "NAME", "FIRST + 'x'"), 0);
    EXPECT_EQ(expr4result_len(c->expr), 11);
    char *r;
    EXPECT_EQ(expr4vary(outer, &r), -1);
    EXPECT_EQ(code.error_code, -950);
    err4set(&code, 0);
    EXPECT_EQ(value(parse("LAST + NM()")), "Smith     JOHN      X");
}

TEST_F(Calc, CalculationUsingItselfIsAnError) {
    CALC4 *c = create("SELF", "UPPER(NAME)");
    ASSERT_NE(c, nullptr);
    // Renaming accepts the self-reference, because the name SELF already exists when the text is
    // parsed; only evaluation reports it.
    EXPECT_EQ(calc4rename(&c->expr, "NAME", "SELF()"), 0);
    EXPECT_STREQ(expr4source_text(c->expr), "UPPER(SELF())");
    char *r;
    EXPECT_EQ(expr4vary(c->expr, &r), -1);
    EXPECT_EQ(code.error_code, -950);
    err4set(&code, 0);
}

TEST_F(Calc, Totals) {
    CALC4 *c = create("TOT", "AMOUNT");
    ASSERT_NE(c, nullptr);
    TOTAL4 *t = static_cast<TOTAL4 *>(mem4alloc_lazy(&code, &code.total_memory, 5, sizeof(TOTAL4), 5, 0));
    ASSERT_NE(t, nullptr);
    l4add(&code.total_list, &t->link);
    // The total must be attached before "TOT()" is parsed: the parser then picks function 82
    // instead of 81.
    c->total = t;
    t->sum = 10;
    t->max = 7;
    t->min = 1;
    t->count = 4;
    EXPR4 *e = parse("TOT()");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info[0].function_index, 82);
    EXPECT_EQ(expr4result_type(e), 'n');
    struct Case {
        int16_t kind;
        double value;
    } cases[] = {{11, 7}, {12, 1}, {13, 4}, {14, 2.5}, {0, 10}, {15, 10}};
    // total_type is read at evaluation, so one parsed expression serves every kind: 11 gives max,
    // 12 min, 13 count, 14 the average (10 / 4 = 2.5), and 0 and 15 the sum.
    for (const Case &k : cases) {
        t->total_type = k.kind;
        EXPECT_EQ(expr4double(e), k.value) << k.kind;
    }
    // An average over no records is 0, not a division by zero.
    t->count = 0;
    t->total_type = 14;
    EXPECT_EQ(expr4double(e), 0.0);

    calc4delete(c);  // releases the total with it
    EXPECT_EQ(code.total_list.count, 0);
}

}  // namespace
