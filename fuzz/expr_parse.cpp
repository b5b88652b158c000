// Fuzz target: any text handed to the expression parser, and everything that parses
// evaluated in every way (value, key, logical or numeric result, each sub-expression) on
// each record of a fixture table with character, numeric, date, logical and memo fields,
// an aliased second table and a few named calculations. No evaluation may change the
// record it reads.
//
// The text is copied into a heap block of exactly its length plus the terminator, so a
// read past the end of the text is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>

#include "../tests/expr_fixture.h"
#include "xbase4.h"

namespace {

struct Fixture {
    dbf::ScratchDir dir{false};  // not entered: the inputs may be named relative to here
    CODE4 code;
    DATA4 *people = nullptr;

    Fixture() {
        expr_fixture::write_tables(dir.path() + "/");
        d4init(&code);
        code.autoOpen = 0;
        code.quiet = 1;
        people = d4open(&code, dir.file("people.dbf").c_str());
        d4open(&code, dir.file("other.dbf").c_str());
        calc("NM", "UPPER(NAME)");
        calc("AMT", "AMOUNT");
        calc("WIDE", "IIF(FLAG, UPPER(NAME) + TRIM(FIRST), LAST + FIRST)");
        calc("NX", "NM() + 'x'");
        CALC4 *t = calc("TOT", "SMALL");
        if (t != nullptr) {
            TOTAL4 *total = static_cast<TOTAL4 *>(mem4alloc_lazy(&code, &code.total_memory, 5, sizeof(TOTAL4), 5, 0));
            if (total != nullptr) {
                l4add(&code.total_list, &total->link);
                total->total_type = TOTAL4_AVERAGE;
                total->sum = 10;
                total->count = 4;
                t->total = total;
            }
        }
    }

    CALC4 *calc(const char *name, const char *text) {
        EXPR4 *e = expr4parse(people, text);
        return e != nullptr ? calc4create(&code, e, name) : nullptr;
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void evaluate(Fixture &f, EXPR4 *e) {
    char *r = nullptr;
    for (int32_t rec = 1; rec <= 3; ++rec) {
        err4set(&f.code, 0);
        if (d4go(f.people, rec) != 0) continue;
        err4set(&f.code, 0);
        char record[128];
        const uint16_t width = f.people->record_width;
        if (width > sizeof record) __builtin_trap();
        std::memcpy(record, f.people->record, width);
        const int16_t n = expr4vary(e, &r);
        if (n >= 0 && n != expr4result_len(e)) __builtin_trap();
        err4set(&f.code, 0);
        const int16_t k = expr4key(e, &r);
        if (k >= 0 && k != expr4key_width(e)) __builtin_trap();
        err4set(&f.code, 0);
        if (expr4result_type(e) == 'L')
            expr4true(e);
        else
            expr4double(e);
        for (int16_t i = 0; i < e->info_n; ++i) {
            err4set(&f.code, 0);
            expr4execute(e, i, &r);
        }
        // No evaluation changes the record it reads.
        if (std::memcmp(record, f.people->record, width) != 0) __builtin_trap();
    }
    err4set(&f.code, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    Fixture &f = fixture();
    if (f.people == nullptr) return 0;
    char *text = new char[size + 1];
    if (size > 0) std::memcpy(text, data, size);
    text[size] = 0;
    err4set(&f.code, 0);
    EXPR4 *e = expr4parse(f.people, text);
    if (e != nullptr) {
        if (std::strcmp(expr4source_text(e), text) != 0) __builtin_trap();
        evaluate(f, e);
        expr4discard(e);
    }
    err4set(&f.code, 0);
    delete[] text;
    return 0;
}
