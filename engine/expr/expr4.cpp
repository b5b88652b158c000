// The public operations on compiled expressions: evaluation, keys, logical and numeric
// results, and the accessors.
#include <cstring>

#include "expr/e4internal.h"

namespace {

// Runs count entries from first with a fresh value stack; the result pointer, or null
// when not exactly one value remains (reported -950).
char *run(EXPR4 *expr, E4INFO *first, int16_t count) {
    CODE4 *code = expr->code_base;
    // The layout pass computed work_len as the highest end of any result plus one, so a smaller
    // buffer would let routines write past its end.
    if (code->expr_work_buf == nullptr || code->expr_buf_len < static_cast<uint16_t>(expr->work_len))
        err4fatal(ERR4_INFO, "Null String Detected");
    char *stack[E4VALUE_STACK];
    e4state.base = code->expr_work_buf;
    e4state.sp = stack;
    e4state.info = nullptr;
    e4state.constants = expr->constants;
    e4state.expr = expr;
    e4state.depth = 0;
    e4run(first, count);
    // Compared before the state is cleared, since the clearing also wipes sp, which points into
    // this function's local array.
    const bool one = e4state.sp == stack + 1;
    std::memset(&e4state, 0, sizeof e4state);
    if (!one) {
        err4report(code, ERR4_RESULT, nullptr);
        return nullptr;
    }
    return stack[0];
}

}  // namespace

// Returns the result's length, or a negative code on failure. The text at *result is delimited by
// that length, and a later evaluation may overwrite it because all expressions of one engine share
// the work buffer.
int16_t expr4vary(EXPR4 *expr, char **result) {
    if (expr == nullptr || result == nullptr) err4fatal(ERR4_PARM, "expr4vary()");
    CODE4 *code = expr->code_base;
    if (code->error_code < 0) return -1;
    char *r = run(expr, expr->info, expr->info_n);
    *result = r;
    if (r == nullptr) return ERR4_RESULT;
    // A routine can raise an error during the run, so the code is tested again although one value
    // came out.
    if (code->error_code < 0) return -1;
    return expr->len;
}

int16_t expr4execute(EXPR4 *expr, int16_t index, char **result) {
    if (expr == nullptr || result == nullptr || index < 0 || index >= expr->info_n)
        err4fatal(ERR4_PARM, "expr4execute()");
    CODE4 *code = expr->code_base;
    if (code->error_code < 0) return -1;
    const int16_t count = expr->info[index].num_entries;
    // A larger count would start before entry 0.
    if (count < 1 || count > index + 1) err4fatal(ERR4_RESULT, "expr4execute()");
    // In postfix order a sub-expression ends at its own operator: index 4 with 3 entries runs
    // entries 2 to 4.
    char *r = run(expr, expr->info + index - count + 1, count);
    *result = r;
    if (r == nullptr) return ERR4_RESULT;
    return code->error_code;
}

int16_t expr4key(EXPR4 *expr, char **key) {
    if (expr == nullptr || key == nullptr) err4fatal(ERR4_PARM, "expr4key()");
    CODE4 *code = expr->code_base;
    if (code->error_code < 0) return -1;
    char *r;
    if (expr4vary(expr, &r) < 0) return -1;
    if (code->stored_key == nullptr) err4fatal(ERR4_INFO, "Null String Detected");

    char *out = code->stored_key;
    const int32_t len = e4key_width(expr->type, expr->len);
    // Equality fails too, because the terminator needs a byte: an 8-byte key takes 9.
    if (len >= code->stored_key_len) err4fatal(ERR4_INFO, "CODE4->stored_key_len too small");
    if (expr->type == 'D') {
        double d;
        date4get_double(r, &d);  // a blank date is 1.0E100
        std::memcpy(out, &d, 8);
    } else if (expr->type == 'N') {
        const double d = c4str_to_double(r, expr->len);
        std::memcpy(out, &d, 8);
    } else {
        // Types 'd' and 'n' also come here, as their results are already 8-byte doubles.
        std::memcpy(out, r, static_cast<size_t>(len));
        // Only the trailing run of NULs becomes blanks, so "AB" plus two NULs gives "AB" plus two
        // blanks; earlier NULs stay.
        if (expr->type == 'C' && expr->key_trim)
            for (int32_t i = len - 1; i >= 0 && out[i] == 0; --i) out[i] = ' ';
    }
    out[len] = 0;
    *key = out;
    return static_cast<int16_t>(len);
}

// Failures are negative and therefore nonzero, so callers must not treat the result as a plain
// boolean.
int16_t expr4true(EXPR4 *expr) {
    if (expr == nullptr) err4fatal(ERR4_PARM, "expr4true()");
    char *r;
    if (expr4vary(expr, &r) < 0) return -1;
    if (expr->type != 'L') {
        err4report3(expr->code_base, ERR4_RESULT, "expr4true()", "Expecting logical result.", nullptr);
        return ERR4_RESULT;
    }
    int16_t v;
    std::memcpy(&v, r, sizeof v);
    return v;
}

double expr4double(EXPR4 *expr) {
    if (expr == nullptr) err4fatal(ERR4_PARM, "expr4double()");
    char *r;
    // A failed evaluation looks the same as a real zero here.
    if (expr4vary(expr, &r) < 0) return 0.0;
    // Upper-case types hold text to convert, lower-case ones a finished double; a logical result
    // is fatal.
    switch (expr->type) {
    case 'C':
    case 'N': return c4str_to_double(r, expr->len);
    case 'D': return static_cast<double>(date4to_julian(r));
    case 'n':
    case 'd': return e4get_double(r);
    default: err4fatal(ERR4_INFO, "expr4double()");
    }
}

int16_t expr4result_type(EXPR4 *expr) {
    if (expr == nullptr) err4fatal(ERR4_PARM, "expr4result_type()");
    return expr->type;
}

int16_t expr4result_len(EXPR4 *expr) {
    if (expr == nullptr) err4fatal(ERR4_PARM, "expr4result_len()");
    return expr->len;
}

// A numeric field 5 characters wide gives 8 here, but 5 from expr4result_len.
int16_t expr4key_width(EXPR4 *expr) {
    if (expr == nullptr) err4fatal(ERR4_PARM, "expr4key_width()");
    return static_cast<int16_t>(e4key_width(expr->type, expr->len));
}

const char *expr4source_text(EXPR4 *expr) { return expr == nullptr ? "" : expr->source; }

void expr4discard(EXPR4 *expr) {
    if (expr != nullptr) mem4raw_free(expr);
}
