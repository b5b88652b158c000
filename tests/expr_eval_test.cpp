// Expressions evaluated over a fixture table: results by type, length and value, index
// keys, logical and numeric results, and that evaluation neither changes a record buffer
// nor allocates.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_helpers.h"
#include "engine_fixture.h"
#include "expr_fixture.h"
#include "xbase4.h"

namespace {

// Evaluates expression texts against a record of a small table and compares the type, length and
// raw bytes of the results. The fixture opens both tables and stands on record 1. Its go method
// moves the people table and keeps a copy of the record, parse compiles a text and keeps it for
// tear-down, and eval runs it and compares the record buffer with that copy. A test must therefore
// move through go, or the copy is stale. The number and logical methods decode the bytes from
// eval, while key takes the separate index key path.
std::string nuls(size_t n) { return std::string(n, '\0'); }

// Gives the double exactly as it lies in memory, which is the form numeric and date keys are
// expected to have here: no byte swapping and no sign change.
std::string bytes_of(double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    return std::string(b, 8);
}

// Logical keys are two bytes. Callers must pass an int16_t explicitly, because a plain int
// converts equally well to both overloads and the call would not compile.
std::string bytes_of(int16_t v) {
    char b[2];
    std::memcpy(b, &v, 2);
    return std::string(b, 2);
}

class ExprEval : public dbf::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The files must exist before d4open is called on them below.
        expr_fixture::write_tables();
        people = d4open(&code, "people");
        ASSERT_NE(people, nullptr);
        other = d4open(&code, "other");
        ASSERT_NE(other, nullptr);
        go(1);
        ASSERT_EQ(d4go(other, 1), 0);
    }
    void TearDown() override {
        // The expressions hold pointers to their table and engine, so they are released before the
        // base class tears down.
        for (EXPR4 *e : exprs) expr4discard(e);
        EngineTest::TearDown();
    }

    void go(int32_t rec) {
        ASSERT_EQ(d4go(people, rec), 0);
        // The length is given explicitly because the record is a fixed-width block and may hold
        // any byte.
        record = std::string(people->record, people->record_width);
    }

    EXPR4 *parse(const std::string &text) {
        EXPR4 *e = expr4parse(people, text.c_str());
        // A failed parse is not kept, but null still reaches the caller, so a test can check for
        // the failure itself.
        if (e != nullptr) exprs.push_back(e);
        return e;
    }

    // The result bytes of an expression; checks its type and length and that the record
    // buffer is as it was read.
    std::string eval(const std::string &text, char type, int len) {
        EXPR4 *e = parse(text);
        if (e == nullptr) {
            ADD_FAILURE() << text << ": does not parse, error " << code.error_code;
            return "";
        }
        EXPECT_EQ(expr4result_type(e), type) << text;
        // Type and length are known from parsing alone, before any evaluation. The evaluation
        // below must then return this same length, even where trimming leaves less text to show.
        EXPECT_EQ(expr4result_len(e), len) << text;
        char *result = nullptr;
        const int16_t n = expr4vary(e, &result);
        EXPECT_EQ(n, len) << text;
        EXPECT_EQ(std::string(people->record, people->record_width), record) << text << ": record buffer changed";
        // An empty string stands for failure here, so the size checks in number and logical reject
        // it.
        if (n < 0 || result == nullptr) return "";
        return std::string(result, static_cast<size_t>(n));
    }

    double number(const std::string &text, char type) {
        std::string r = eval(text, type, 8);
        // A value that no case expects, so a result of the wrong size fails the comparison instead
        // of passing as 0.
        double v = -12345;
        if (r.size() == 8) std::memcpy(&v, r.data(), 8);
        return v;
    }

    int logical(const std::string &text) {
        std::string r = eval(text, 'L', 2);
        // Neither 0 nor 1, so a result that is not two bytes long cannot pass for a logical value.
        int16_t v = -1;
        if (r.size() == 2) std::memcpy(&v, r.data(), 2);
        return v;
    }

    std::string key(const std::string &text) {
        EXPR4 *e = parse(text);
        // The marker strings equal no expected key, so a failure shows up in the caller's
        // comparison and says which step failed.
        if (e == nullptr) return "<no parse>";
        char *k = nullptr;
        const int16_t n = expr4key(e, &k);
        if (n < 0) return "<no key>";
        EXPECT_EQ(n, expr4key_width(e)) << text;
        // The key lies in a buffer that belongs to the engine and is shared by all expressions. It
        // is copied into the returned string because the next key overwrites it.
        EXPECT_EQ(k, code.stored_key);
        EXPECT_EQ(k[n], 0) << "the key is terminated";
        return std::string(k, static_cast<size_t>(n));
    }

    DATA4 *people = nullptr;
    DATA4 *other = nullptr;
    // The people record as go last read it; eval compares the live buffer with it after each
    // evaluation.
    std::string record;
    // Expressions that parse has handed out. Tear-down discards them, so a test must not discard
    // one itself.
    std::vector<EXPR4 *> exprs;
};

TEST_F(ExprEval, CharacterResults) {
    struct Case {
        const char *text;
        // The length fixed at parse time. For TRIM(FIRST)+LAST it is 10 + 10 = 20, although the
        // text is 4 + 10 = 14 characters; six NUL bytes fill the rest.
        int len;
        // A std::string and not a C string, because many expected values contain NUL bytes.
        std::string value;
    } cases[] = {
        {"NAME", 10, "Smith     "},
        {"UPPER(NAME)", 10, "SMITH     "},
        {"FIRST+LAST", 20, "John      Smith     "},
        {"TRIM(FIRST)+LAST", 20, "JohnSmith     " + nuls(6)},
        {"FIRST-LAST", 20, "JohnSmith           "},
        {"SUBSTR(NAME, 2, 3)", 3, "mit"},
        {"SUBSTR(NAME, 8, 5)", 3, "   "},
        {"SUBSTR(NAME, 20, 5)", 0, ""},
        {"SUBSTR(NAME, 2)", 0, ""},
        {"SUBSTR(NAME, 0, 2)", 2, "Sm"},
        {"SUBSTR(NAME, 2, -4)", 0, ""},
        {"LEFT(NAME, 3)", 3, "Smi"},
        {"LEFT(NAME, 3)+FIRST", 13, "SmiJohn      "},
        {"FIRST+LEFT(NAME, 3)", 13, "John      Smi"},
        {"UPPER(LEFT(NAME, 3))", 3, "SMI"},
        {"TRIM(LEFT(NAME, 7))", 7, "Smith" + nuls(2)},
        {"LTRIM('  ab')", 4, "ab" + nuls(2)},
        {"LTRIM(TRIM('  ab  '))", 6, "ab" + nuls(4)},
        {"UPPER(NAME)+DTOS(BORN)", 18, "SMITH     19930514"},
        {"STR(AMOUNT, 5, 4)", 5, "1.250"},
        {"STR(AMOUNT)", 10, "         1"},
        {"STR(AMOUNT, 10, 2)", 10, "      1.25"},
        {"STR(1234.5, 3)", 3, "***"},
        {"STR(AMOUNT, 0)", 0, ""},
        {"STR(AMOUNT, 130, 2)", 130, std::string(126, ' ') + "1.25"},
        {"DTOS(BORN)", 8, "19930514"},
        {"DTOS(BORN + 5)", 8, "19930519"},
        {"DTOC(BORN)", 8, "05/14/93"},
        {"DTOC(STOD('20000101'))", 8, "01/01/00"},
        {"DEL()", 1, " "},
        {"IIF(FLAG, 'yes', 'no ')", 3, "yes"},
        {"IIF(.NOT. FLAG, UPPER(NAME), FIRST)", 10, "John      "},
        {"OTHER->CODE + NAME", 14, "ab12Smith     "},
        {"people->FIRST", 10, "John      "},
        {"[ab] + \"cd\" + 'ef'", 6, "abcdef"},
        {"''", 0, ""},
        {"NOTES", 1024, "memo text" + nuls(1015)},
        {"TRIM(NOTES) + NAME", 1034, "memo textSmith     " + nuls(1015)},
        {"NAME)", 10, "Smith     "},
        {"NAME, FIRST", 10, "Smith     "},
    };
    // The minus operator moves the left operand's trailing blanks to the end, so the 20 characters
    // stay filled with blanks, not NULs. SUBSTR is cut to what is left: from position 8 of 10, a
    // length of 5 becomes 3. STR(AMOUNT, 5, 4) has room for just three decimals after the digit
    // and the point, giving "1.250". Text after a top-level comma or an unmatched closing bracket
    // is ignored.
    for (const Case &c : cases) EXPECT_EQ(eval(c.text, 'C', c.len), c.value) << c.text;
}

TEST_F(ExprEval, FieldTextResults) {
    // A bare field returns its stored text under the upper-case types 'N' and 'D'. Computed
    // numbers and dates come back as doubles under the lower-case 'n' and 'd'.
    EXPECT_EQ(eval("AMOUNT", 'N', 10), "      1.25");
    EXPECT_EQ(eval("SMALL", 'N', 3), "  7");
    EXPECT_EQ(eval("BORN", 'D', 8), "19930514");
    // A single field is read in place: the result points into the record.
    char *result = nullptr;
    EXPECT_EQ(expr4vary(parse("NAME"), &result), 10);
    // The added 1 skips the deletion flag, the first byte of the record; NAME is the first field.
    // Comparing pointers is what proves that no copy was made.
    EXPECT_EQ(result, people->record + 1);
    // Anything that changes the text works on a copy in the work buffer.
    EXPECT_EQ(expr4vary(parse("UPPER(NAME)"), &result), 10);
    // The result must lie inside the work buffer, because upper-casing in place would alter the
    // record itself.
    EXPECT_GE(result, code.expr_work_buf);
    EXPECT_LT(result, code.expr_work_buf + code.expr_buf_len);
}

TEST_F(ExprEval, NumberAndDateResults) {
    struct Case {
        const char *text;
        char type;
        double value;
    } cases[] = {
        {"AMOUNT * 2", 'n', 2.5},
        {"SMALL + 1", 'n', 8},
        {"1 + SMALL", 'n', 8},
        {"10 / 0", 'n', 0},
        {"IIF(.T., 1, 1/0)", 'n', 1},
        {"IIF(FLAG, AMOUNT, SMALL)", 'n', 1.25},
        {"2 ** 3", 'n', 8},
        {"2 ^ 3", 'n', 8},
        {"2 * 3 ** 2", 'n', 18},
        {"1 + 2 * 3", 'n', 7},
        {"(1 + 2) * 3", 'n', 9},
        {"7 - 2 - 1", 'n', 4},
        {"8 / 2 / 2", 'n', 2},
        {"-5 + 3", 'n', -2},
        {"+5", 'n', 5},
        {".5 * 4", 'n', 2},
        {"VAL('12.5') * 2", 'n', 25},
        {"RECNO()", 'n', 1},
        {"RECCOUNT()", 'n', 3},
        {"PAGENO()", 'n', 0},
        {"DAY(BORN)", 'n', 14},
        {"MONTH(BORN)", 'n', 5},
        {"YEAR(BORN)", 'n', 1993},
        {"DAY(BORN + 20)", 'n', 3},
        {"DAY(STOD('        '))", 'n', 0},
        {"BORN - STOD('19930101')", 'n', 133},
        {"BORN + 1", 'd', 2449123},
        {"1 + BORN", 'd', 2449123},
        {"BORN - 14", 'd', 2449108},
        {"STOD('        ') + 5", 'd', 0},
        {"5 + STOD('        ')", 'd', 0},
        {"STOD('        ') - 5", 'd', 0},
        {"STOD(DTOS(BORN))", 'd', 2449122},
        {"CTOD('05/14/93')", 'd', 2449122},
        {"CTOD('05/14')", 'd', static_cast<double>(date4to_julian("19000514"))},
        {"STOD('1993')", 'd', -1},
        {"IIF(FLAG, BORN, BORN + 1)", 'd', 2449122},
    };
    // Blank dates absorb arithmetic: blank plus or minus 5 stays 0 and does not become day 5.
    // Division by zero gives 0. Operators of equal rank group from the left, so 7 - 2 - 1 is 4.
    // DAY(BORN + 20) crosses the month end: 14 + 20 - 31 = 3. The values are whole or exact in
    // binary, so plain equality works.
    for (const Case &c : cases) EXPECT_EQ(number(c.text, c.type), c.value) << c.text;

    char today[9] = {0};
    date4current(today);
    EXPECT_EQ(number("DATE()", 'd'), date4to_julian(today));
    // The time moves on between calls, so the test checks its length and colons and not its value.
    const std::string time = eval("TIME()", 'C', 8);
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
}

TEST_F(ExprEval, LogicalResults) {
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        // Strings of different lengths compare over the shorter length.
        {"'abc' = 'abcde'", 1},
        {"'abcde' = 'abc'", 1},
        {"'abc' < 'abcde'", 1},
        {"'abcde' < 'abc'", 0},
        {"'abcde' > 'abc'", 1},
        {"'abc' > 'abcde'", 0},
        {"'abc' >= 'abcde'", 1},
        {"'abcde' >= 'abc'", 1},
        {"'abc' <= 'abcde'", 1},
        {"'abcde' <= 'abc'", 1},
        {"'abd' > 'abcde'", 1},
        {"'abd' < 'abcde'", 0},
        {"'abd' <= 'abcde'", 0},
        {"'abc' >= 'abd'", 0},
        {"'abc' <> 'abd'", 1},
        {"'abc' # 'abc'", 0},
        {"'\xe9' > 'z'", 1},  // bytes compare unsigned
        {"NAME = 'Smith'", 1},
        {"NAME = 'Smithers'", 0},
        {"'mit' $ NAME", 1},
        {"'xyz' $ NAME", 0},
        {"'' $ NAME", 1},
        {"NAME $ 'ab'", 0},
        {"'h   ' $ NAME", 1},
        // numbers, dates, logicals
        {"1 <> 2", 1},
        {"1 # 1", 0},
        {"1 <= 2", 1},
        {"1<2", 1},
        {"2 >= 3", 0},
        {"AMOUNT = 1.25", 1},
        {"AMOUNT > SMALL", 0},
        {"BORN = STOD('19930514')", 1},
        {"BORN > STOD('19930101')", 1},
        {"BORN < STOD('19930101')", 0},
        {"FLAG = .T.", 1},
        {"FLAG # .F.", 1},
        {"FLAG", 1},
        {".NOT. FLAG", 0},
        {".NOT. .NOT. FLAG", 1},
        {".NOT. 'a' = 'b'", 1},  // negates the comparison, not its first operand
        {".not. 1 = 1 .and. FLAG", 0},
        {"FLAG .AND. .F.", 0},
        {"FLAG .AND. FLAG .AND. FLAG", 1},
        {"FLAG .AND. FLAG .AND. .F.", 0},
        {".F. .OR. .F. .OR. FLAG", 1},
        {".F. .OR. .F. .AND. FLAG", 0},
        {".TRUE. .AND. .T.", 1},
        {".FALSE. .OR. .F.", 0},
        {"1 = 1.AND.FLAG", 1},
        {"DELETED()", 0},
        {"IIF(FLAG, .F., .T.)", 0},
    };
    // Equality stops at the shorter length, but the ordering operators break a tie by length. So
    // 'abc' both equals 'abcde' and is less than it, and >= and <= hold in either direction. With
    // 'abd' the third character already decides, and length plays no part. For $, blanks count as
    // text: 'h   ' is found in "Smith     ". An empty string is found anywhere, and one longer
    // than the text it is sought in is never found.
    for (const Case &c : cases) EXPECT_EQ(logical(c.text), c.value) << c.text;
}

TEST_F(ExprEval, DeletedRecordAndBlankDate) {
    // Record 2 is marked deleted and has a blank date and an empty memo. Going through go also
    // renews the copy that eval compares with.
    go(2);
    EXPECT_EQ(logical("DELETED()"), 1);
    EXPECT_EQ(eval("DEL()", 'C', 1), "*");
    // The blank date counts as 0, and adding days leaves it 0, as it does for STOD of blanks.
    EXPECT_EQ(number("BORN + 5", 'd'), 0);
    EXPECT_EQ(number("DAY(BORN)", 'n'), 0);
    EXPECT_EQ(number("STOD(DTOS(BORN))", 'd'), 0);
    EXPECT_EQ(eval("DTOC(BORN)", 'C', 8), "  /  /  ");
    // An empty memo still has the full fixed length, filled with NUL bytes.
    EXPECT_EQ(eval("NOTES", 'C', 1024), nuls(1024));
    go(3);
    EXPECT_EQ(logical("FLAG"), 1);  // "Y"
    EXPECT_EQ(eval("NOTES", 'C', 1024), "second memo" + nuls(1013));
}

TEST_F(ExprEval, DatePictureIsTheEngines) {
    // The picture is set before the text is parsed, because the length of DTOC follows it: 10
    // characters here and 11 for the picture further down, against 8 for the one in the other
    // tests.
    std::strcpy(code.date_format, "ccyy-mm-dd");
    EXPECT_EQ(eval("DTOC(BORN)", 'C', 10), "1993-05-14");
    EXPECT_EQ(number("CTOD('2000-01-01')", 'd'), 2451545);
    std::strcpy(code.date_format, "DD MMM CCYY");
    EXPECT_EQ(eval("DTOC(BORN)", 'C', 11), "14 May 1993");
}

TEST_F(ExprEval, MemoPastTheEndOfItsFileReadsEmpty) {
    // The table is closed before its file is patched on disk, so the later open reads the new
    // bytes and no buffered record can hide them.
    ASSERT_EQ(d4close(people), 0);
    std::vector<uint8_t> b = dbf::read_file("people.dbf");
    // The two bytes at offset 8 hold the header length, which is where record 1 starts. The sum
    // then skips the deletion flag and the seven fields before NOTES, 53 bytes in all.
    const uint32_t at = dbf::get_u16(b, 8) + 1 + 10 + 10 + 10 + 10 + 3 + 8 + 1;  // record 1, NOTES
    // Five blanks and five digits fill the ten-character memo field exactly, so the neighbouring
    // field is untouched. The number points far past the end of the small memo file.
    const std::string ref = "     99999";
    dbf::patch_file("people.dbf", at, std::vector<uint8_t>(ref.begin(), ref.end()));
    people = d4open(&code, "people");
    ASSERT_NE(people, nullptr);
    // The table has been reopened, so the record has to be read and copied again before eval can
    // compare it.
    go(1);
    EXPECT_EQ(eval("NOTES", 'C', 1024), nuls(1024));
    // The empty memo trims to nothing, so NAME moves to the front. The total length stays 1024 +
    // 10, and NULs fill the rest.
    EXPECT_EQ(eval("TRIM(NOTES) + NAME", 'C', 1034), "Smith     " + nuls(1024));
}

TEST_F(ExprEval, Keys) {
    // Here the space freed by TRIM is filled with blanks, where plain evaluation leaves NUL bytes:
    // nine letters and eleven blanks make the 20 bytes.
    EXPECT_EQ(key("TRIM(FIRST)+LAST"), "JohnSmith           ");
    EXPECT_EQ(key("NAME"), "Smith     ");
    EXPECT_EQ(key("UPPER(NAME)+DTOS(BORN)"), "SMITH     19930514");
    EXPECT_EQ(key("BORN"), bytes_of(2449122.0));
    EXPECT_EQ(key("AMOUNT"), bytes_of(1.25));
    EXPECT_EQ(key("AMOUNT * 2"), bytes_of(2.5));
    EXPECT_EQ(key("STOD(DTOS(BORN))"), bytes_of(2449122.0));
    // The cast selects the two-byte overload, which matches the width of a logical key.
    EXPECT_EQ(key("FLAG"), bytes_of(int16_t(1)));
    EXPECT_EQ(key("STR(AMOUNT,10,2)"), "      1.25");
    go(2);
    // A blank date field used directly as a key becomes 1.0E100 and sorts after real dates. The
    // computed form below yields 0.0 and sorts before them, so the two expressions order blank
    // dates differently.
    EXPECT_EQ(key("BORN"), bytes_of(1.0E100));
    EXPECT_EQ(key("STOD(DTOS(BORN))"), bytes_of(0.0));

    EXPECT_EQ(expr4key_width(parse("BORN")), 8);
    // The key width differs from the text length: SMALL is three characters wide in the record but
    // is keyed as an eight-byte double.
    EXPECT_EQ(expr4key_width(parse("SMALL")), 8);
    EXPECT_EQ(expr4key_width(parse("NAME")), 10);
    EXPECT_EQ(expr4key_width(parse("FLAG")), 2);
}

TEST_F(ExprEval, TrueDoubleAndExecute) {
    EXPECT_EQ(expr4true(parse("FLAG .AND. NAME = 'Smith'")), 1);
    EXPECT_EQ(expr4true(parse("DELETED()")), 0);

    // Reports are switched on for this one call so that the text can be captured.
    code.quiet = 0;
    const std::string report = core_test::capture_stdout([&] { EXPECT_EQ(expr4true(parse("NAME")), -950); });
    EXPECT_NE(report.find("Unexpected Result\r\nexpr4true()\r\nExpecting logical result."), std::string::npos)
        << report;
    // The error has to be cleared, because a pending one stops the evaluations that follow.
    err4set(&code, 0);
    code.quiet = 1;

    EXPECT_EQ(expr4double(parse("AMOUNT")), 1.25);
    EXPECT_EQ(expr4double(parse("BORN")), 2449122.0);
    // Character text is converted to a number, as are the stored digits of a numeric field.
    EXPECT_EQ(expr4double(parse("'12.5'")), 12.5);
    EXPECT_EQ(expr4double(parse("AMOUNT * 4")), 5.0);
    EXPECT_EQ(expr4double(parse("BORN + 1")), 2449123.0);

    // Only the sub-expression that ends at the given entry: AMOUNT * 2 of AMOUNT * 2 + 1.
    EXPR4 *e = parse("AMOUNT * 2 + 1");
    ASSERT_NE(e, nullptr);
    // Operands come before their operator: AMOUNT, 2, *, 1, +. Entry 2 is thus the product, 1.25 *
    // 2 = 2.5, and entry 4 is the whole sum, 3.5.
    ASSERT_EQ(e->info_n, 5);
    char *r = nullptr;
    EXPECT_EQ(expr4execute(e, 2, &r), 0);
    double v;
    std::memcpy(&v, r, 8);
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(expr4execute(e, 4, &r), 0);
    std::memcpy(&v, r, 8);
    EXPECT_EQ(v, 3.5);
}

TEST_F(ExprEval, ErrorStateStopsEvaluation) {
    // Parsing comes before the error is set, since expr4parse itself returns null while an error
    // is pending.
    EXPR4 *e = parse("AMOUNT * 2");
    ASSERT_NE(e, nullptr);
    err4set(&code, -70);
    char *r = nullptr;
    EXPECT_EQ(expr4vary(e, &r), -1);
    EXPECT_EQ(expr4key(e, &r), -1);
    EXPECT_EQ(expr4true(e), -1);
    // Unlike the -1 of the calls above, 0.0 is also a valid result, so the return value alone does
    // not reveal the failure.
    EXPECT_EQ(expr4double(e), 0.0);
    EXPECT_EQ(expr4parse(people, "NAME"), nullptr);
    err4set(&code, 0);
}

TEST_F(ExprEval, EvaluationAllocatesNothing) {
    const char *texts[] = {"TRIM(FIRST)+LAST", "UPPER(NAME)+DTOS(BORN)", "STR(AMOUNT,10,2)", "BORN + 5 > DATE()",
                           "IIF(FLAG, SUBSTR(NAME,2,3), LEFT(LAST,3))", "DTOC(BORN) + STR(SMALL)"};
    std::vector<EXPR4 *> parsed;
    for (const char *t : texts) {
        parsed.push_back(parse(t));
        ASSERT_NE(parsed.back(), nullptr) << t;
    }
    // Counted after parsing, because parsing allocates a block for each expression and may create
    // the work buffers.
    const int16_t live = mem4registry_count();
    char *r;
    for (int i = 0; i < 1000000; ++i) {
        EXPR4 *e = parsed[static_cast<size_t>(i) % parsed.size()];
        // The list has six texts, so those at even positions meet expr4key and those at odd
        // positions meet expr4vary on every pass. An odd number of texts would send each through
        // both.
        if (i % 2 == 0)
            ASSERT_GE(expr4key(e, &r), 0);
        else
            ASSERT_GE(expr4vary(e, &r), 0);
    }
    EXPECT_EQ(mem4registry_count(), live);
}

using ExprEvalDeathTest = ExprEval;

TEST_F(ExprEvalDeathTest, BadDeletionFlagEndsTheProgram) {
    EXPR4 *e = parse("DELETED()");
    ASSERT_NE(e, nullptr);
    // Written straight into the buffer, before the child process of the death test starts, so that
    // the child sees it. The other tests show a blank and '*' as the two valid flags.
    people->record[0] = 'X';
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            expr4true(e);
        },
        testing::ExitedWithCode(1), "e4deleted\\(\\) - invalid value detected in record buffer's deleted flag");
    // The child's exit leaves this process running with the bad flag, so it is put back before
    // tear-down.
    people->record[0] = ' ';
}

TEST_F(ExprEvalDeathTest, BadArgumentsEndTheProgram) {
    EXPR4 *e = parse("AMOUNT * 2 + 1");
    ASSERT_NE(e, nullptr);
    char *r;
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            expr4execute(e, 5, &r);
        },
        testing::ExitedWithCode(1), "expr4execute\\(\\)");
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            expr4vary(nullptr, &r);
        },
        testing::ExitedWithCode(1), "expr4vary\\(\\)");
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            expr4parse(nullptr, "NAME");
        },
        testing::ExitedWithCode(1), "expr4parse\\(\\)");
}

}  // namespace
