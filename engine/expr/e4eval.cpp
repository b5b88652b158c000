// Evaluation routines. Each takes its operands from the top of the value stack (the last
// operand topmost) and replaces them by one pointer to its result, which it writes at its
// entry's fixed place in the work buffer. The parser has fixed every type, length and
// offset, so nothing here tests a type or allocates.
//
// A routine that changes text always works at its own result place: an operand that the
// parser left elsewhere (a field read in place, the first characters of such a field, a
// named calculation's result) is moved there first, so no evaluation ever writes into a
// table's record buffer.
#include <cmath>
#include <cstring>

#include "expr/e4internal.h"

E4STATE e4state;

namespace {

inline char *result_place() { return e4state.base + e4state.info->result_pos; }
inline char *pop() { return *--e4state.sp; }
inline void push(char *p) { *e4state.sp++ = p; }

// Values in the work buffer sit at any offset: read and write them bytewise (doubles are
// read with e4get_double).
inline void put_double(char *p, double v) { std::memcpy(p, &v, sizeof v); }
inline int16_t get_short(const char *p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void put_short(char *p, int16_t v) { std::memcpy(p, &v, sizeof v); }

inline CODE4 *engine() { return e4state.expr->code_base; }

// Length of the operand whose sub-expression ends right before the current entry.
inline int16_t last_operand_len() { return e4state.info[-1].len; }

// Puts len bytes of the operand at p at the result place (no copy when already there).
inline char *at_result_place(char *p, int32_t len) {
    char *r = result_place();
    if (p != r && len > 0) std::memmove(r, p, static_cast<size_t>(len));
    return r;
}

// Replaces the top two numeric operands by their result.
inline void binary_double(double v) {
    e4state.sp -= 2;
    char *r = result_place();
    put_double(r, v);
    push(r);
}

inline void logical_result(int16_t v) {
    char *r = result_place();
    put_short(r, v);
    push(r);
}

// Compares the first n bytes of the top two operands (unsigned bytes).
inline int compare_bytes(size_t n) {
    char *b = pop();
    char *a = pop();
    return std::memcmp(a, b, n);
}

// Compares the common length of two character operands.
inline int compare_c() { return compare_bytes(static_cast<size_t>(e4state.info->i1)); }

inline void compare_doubles(double *a, double *b) {
    *b = e4get_double(pop());
    *a = e4get_double(pop());
}

// A day number as a stored date "CCYYMMDD" (8 blanks for a blank date).
inline void day_to_date(double day, char *out8) {
    char buf[9];
    date4assign(buf, e4double_to_long(day));
    std::memcpy(out8, buf, 8);
}

// The first n bytes of an operand, blank-padded to size, terminated.
inline void padded_copy(char *out, int32_t size, const char *p, int32_t n) {
    if (n > size) n = size;
    if (n < 0) n = 0;
    std::memcpy(out, p, static_cast<size_t>(n));
    std::memset(out + n, ' ', static_cast<size_t>(size - n));
    out[size] = 0;
}

// Replaces the top two character operands by the two placed one after the other at the
// result place (the first is l1 bytes long, the second the rest of the result); the
// result, not yet pushed.
char *place_pair(int32_t l1, int32_t l2) {
    char *b = pop();
    char *a = pop();
    char *r = at_result_place(a, l1);
    if (b != r + l1 && l2 > 0) std::memmove(r + l1, b, static_cast<size_t>(l2));
    return r;
}

// Joins the two character operands at the result place and closes the gap of trailing
// filler characters at the end of the first one (moving them to the end).
void join(char filler) {
    const int32_t l1 = e4state.info->i1;
    const int32_t l2 = e4state.info->len - l1;
    char *r = place_pair(l1, l2);
    int32_t k = 0;
    while (k < l1 && r[l1 - 1 - k] == filler) ++k;
    if (k > 0) {
        std::memmove(r + l1 - k, r + l1, static_cast<size_t>(l2));
        std::memset(r + l1 + l2 - k, filler, static_cast<size_t>(k));
    }
    push(r);
}

}  // namespace

int32_t e4double_to_long(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

// ---- values -------------------------------------------------------------------------------

void e4field_in_place() { push(e4field_ptr(e4state.info)); }

void e4field_copy() {
    char *r = result_place();
    std::memcpy(r, e4field_ptr(e4state.info), static_cast<size_t>(e4state.info->len));
    push(r);
}

void e4field_log() {
    const char c = *e4field_ptr(e4state.info);
    logical_result(c == 'T' || c == 't' || c == 'Y' || c == 'y' ? 1 : 0);
}

void e4field_date_num() {
    char *r = result_place();
    put_double(r, static_cast<double>(date4to_julian(e4field_ptr(e4state.info))));
    push(r);
}

void e4field_num() {
    char *r = result_place();
    put_double(r, c4str_to_double(e4field_ptr(e4state.info), static_cast<int16_t>(e4state.info->len)));
    push(r);
}

void e4field_memo() {
    E4INFO *info = e4state.info;
    char *r = result_place();
    const int32_t len = info->len;
    uint16_t n = f4memo_len(info->field);
    const char *text = f4memo_ptr(info->field);
    CODE4 *code = info->field->data->engine;
    if ((code != nullptr && code->error_code < 0) || text == nullptr) n = 0;
    if (n > len) n = static_cast<uint16_t>(len);
    if (n > 0) std::memcpy(r, text, n);
    std::memset(r + n, 0, static_cast<size_t>(len - n));
    push(r);
}

void e4constant() {
    char *r = result_place();
    std::memcpy(r, e4state.constants + e4state.info->i1, static_cast<size_t>(e4state.info->len));
    push(r);
}

void e4true() { logical_result(1); }
void e4false() { logical_result(0); }

// ---- logical operators ----------------------------------------------------------------------

void e4not() {
    char *p = pop();
    logical_result(get_short(p) == 0 ? 1 : 0);
}

void e4or() {
    const int16_t n = e4state.info->num_parms;
    int16_t v = 0;
    for (int16_t i = 0; i < n; ++i)
        if (get_short(e4state.sp[-1 - i]) != 0) v = 1;
    e4state.sp -= n;
    logical_result(v);
}

void e4and() {
    const int16_t n = e4state.info->num_parms;
    int16_t v = 1;
    for (int16_t i = 0; i < n; ++i)
        if (get_short(e4state.sp[-1 - i]) == 0) v = 0;
    e4state.sp -= n;
    logical_result(v);
}

// ---- arithmetic ------------------------------------------------------------------------------

void e4add() { binary_double(e4get_double(e4state.sp[-2]) + e4get_double(e4state.sp[-1])); }

void e4add_nd() {  // days + date
    const double days = e4get_double(e4state.sp[-2]);
    const double date = e4get_double(e4state.sp[-1]);
    binary_double(date == 0.0 ? 0.0 : date + days);
}

void e4add_dn() {  // date + days
    const double date = e4get_double(e4state.sp[-2]);
    const double days = e4get_double(e4state.sp[-1]);
    binary_double(date == 0.0 ? 0.0 : date + days);
}

void e4sub() { binary_double(e4get_double(e4state.sp[-2]) - e4get_double(e4state.sp[-1])); }

void e4sub_dd() {  // days between two dates
    const double a = e4get_double(e4state.sp[-2]);
    const double b = e4get_double(e4state.sp[-1]);
    binary_double(a == 0.0 || b == 0.0 ? 0.0 : a - b);
}

void e4sub_dn() {  // date - days
    const double date = e4get_double(e4state.sp[-2]);
    const double days = e4get_double(e4state.sp[-1]);
    binary_double(date == 0.0 ? 0.0 : date - days);
}

void e4power() { binary_double(std::pow(e4get_double(e4state.sp[-2]), e4get_double(e4state.sp[-1]))); }
void e4multiply() { binary_double(e4get_double(e4state.sp[-2]) * e4get_double(e4state.sp[-1])); }

void e4divide() {
    const double divisor = e4get_double(e4state.sp[-1]);
    binary_double(divisor == 0.0 ? 0.0 : e4get_double(e4state.sp[-2]) / divisor);
}

// ---- strings ---------------------------------------------------------------------------------

void e4concat() {
    const int32_t l1 = e4state.info->i1;
    push(place_pair(l1, e4state.info->len - l1));
}

void e4concat_gap() { join(0); }
void e4concat_trim() { join(' '); }

void e4contain() {
    const int32_t l1 = e4state.info->i1;
    const int32_t l2 = last_operand_len();
    char *b = pop();
    char *a = pop();
    int16_t found = 0;
    for (int32_t i = 0; i <= l2 - l1; ++i) {
        if ((l1 == 0 || b[i] == a[0]) && std::memcmp(b + i, a, static_cast<size_t>(l1)) == 0) {
            found = 1;
            break;
        }
    }
    logical_result(found);
}

// ---- comparisons -------------------------------------------------------------------------------

void e4equal_c() { logical_result(compare_c() == 0 ? 1 : 0); }
void e4not_equal_c() { logical_result(compare_c() != 0 ? 1 : 0); }

void e4greater_c() {
    const int c = compare_c();
    logical_result(c > 0 ? 1 : c < 0 ? 0 : static_cast<int16_t>(e4state.info->p1 != nullptr));
}

void e4less_c() {
    const int c = compare_c();
    logical_result(c < 0 ? 1 : c > 0 ? 0 : static_cast<int16_t>(e4state.info->p1 != nullptr));
}

void e4greater_eq_c() { logical_result(compare_c() < 0 ? 0 : 1); }
void e4less_eq_c() { logical_result(compare_c() > 0 ? 0 : 1); }

// Logicals (2 bytes) and doubles (8 bytes) are equal when their bytes are.
void e4equal_l() { logical_result(compare_bytes(2) == 0 ? 1 : 0); }
void e4not_equal_l() { logical_result(compare_bytes(2) != 0 ? 1 : 0); }
void e4equal_8() { logical_result(compare_bytes(8) == 0 ? 1 : 0); }
void e4not_equal_8() { logical_result(compare_bytes(8) != 0 ? 1 : 0); }

void e4greater_eq_n() {
    double a, b;
    compare_doubles(&a, &b);
    logical_result(a >= b ? 1 : 0);
}

void e4less_eq_n() {
    double a, b;
    compare_doubles(&a, &b);
    logical_result(a <= b ? 1 : 0);
}

void e4greater_n() {
    double a, b;
    compare_doubles(&a, &b);
    logical_result(a > b ? 1 : 0);
}

void e4less_n() {
    double a, b;
    compare_doubles(&a, &b);
    logical_result(a < b ? 1 : 0);
}

// ---- functions ---------------------------------------------------------------------------------

void e4del() {
    char *r = result_place();
    r[0] = **static_cast<char **>(e4state.info->p1);
    push(r);
}

void e4deleted() {
    const char flag = **static_cast<char **>(e4state.info->p1);
    if (flag == '*')
        logical_result(1);
    else if (flag == ' ')
        logical_result(0);
    else
        err4fatal(ERR4_INFO, "e4deleted() - invalid value detected in record buffer's deleted flag");
}

void e4str() {
    E4INFO *info = e4state.info;
    const double v = e4get_double(pop());
    char *r = result_place();
    const int32_t len = info->len;
    const int16_t dec = info->i1 > 15 ? 15 : info->i1;
    // The formatter takes at most 128 characters: a wider result is blank-padded in front.
    if (len > 128) {
        std::memset(r, ' ', static_cast<size_t>(len - 128));
        c4dtoa45(v, r + len - 128, 128, dec);
    } else if (len > 0) {
        c4dtoa45(v, r, static_cast<int16_t>(len), dec);
    }
    push(r);
}

void e4substr() {
    E4INFO *info = e4state.info;
    char *a = pop();
    char *r = result_place();
    if (info->len > 0) std::memmove(r, a + info->i1, static_cast<size_t>(info->len));
    push(r);
}

void e4left() {
    // The result is the first len characters of the operand, wherever it is: nothing moves.
}

void e4time() {
    char buf[16];
    date4clock_string(buf);
    char *r = result_place();
    std::memcpy(r, buf, 8);
    push(r);
}

void e4upper() {
    const int32_t len = e4state.info->len;
    char *r = at_result_place(pop(), len);
    r[len] = 0;
    // Upper case up to the first NUL, as c4to_upper does on the terminated text, without a
    // branch on the letters themselves.
    for (int32_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(r[i]);
        if (c == 0) break;
        r[i] = static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 'a' - 'A' : 0));
    }
    push(r);
}

void e4trim() {
    const int32_t len = e4state.info->len;
    char *r = at_result_place(pop(), len);
    c4trim_size(r, static_cast<int16_t>(len + 1));
    push(r);
}

void e4ltrim() {
    const int32_t len = e4state.info->len;
    char *r = at_result_place(pop(), len);
    int32_t lead = 0;
    while (lead < len && (r[lead] == ' ' || r[lead] == 0)) ++lead;
    if (lead > 0) {
        std::memmove(r, r + lead, static_cast<size_t>(len - lead));
        std::memset(r + len - lead, 0, static_cast<size_t>(lead));
    }
    push(r);
}

void e4dtos() {
    char *a = pop();
    char *r = result_place();
    std::memmove(r, a, 8);
    push(r);
}

void e4dtos_num() {
    const double day = e4get_double(pop());
    char *r = result_place();
    day_to_date(day, r);
    push(r);
}

namespace {

void dtoc_of(const char *date8) {
    E4INFO *info = e4state.info;
    char date[9];
    std::memcpy(date, date8, 8);
    date[8] = 0;
    char out[24];
    std::memset(out, 0, sizeof out);
    date4to_picture(date, out, e4state.constants + info->i1);
    char *r = result_place();
    std::memcpy(r, out, static_cast<size_t>(info->len));
    push(r);
}

}  // namespace

void e4dtoc() { dtoc_of(pop()); }

void e4dtoc_num() {
    char date[8];
    day_to_date(e4get_double(pop()), date);
    dtoc_of(date);
}

void e4iif() {
    E4INFO *info = e4state.info;
    char *b = pop();
    char *a = pop();
    char *cond = pop();
    char *r = result_place();
    char *chosen = get_short(cond) != 0 ? a : b;
    if (chosen != r) std::memmove(r, chosen, static_cast<size_t>(info->len));
    push(r);
}

void e4stod() {
    char date[9];
    const int16_t n = last_operand_len();
    padded_copy(date, 8, pop(), n);
    char *r = result_place();
    put_double(r, static_cast<double>(date4to_julian(date)));
    push(r);
}

void e4ctod() {
    E4INFO *info = e4state.info;
    char *picture = e4state.constants + info->i1;
    const int32_t picture_len = static_cast<int32_t>(std::strlen(picture));
    char text[24];
    const int16_t n = last_operand_len();
    padded_copy(text, picture_len, pop(), n);
    char date[16];
    std::memset(date, 0, sizeof date);
    date4from_picture(date, text, picture);
    char *r = result_place();
    put_double(r, static_cast<double>(date4to_julian(date)));
    push(r);
}

void e4date() {
    char date[16];
    std::memset(date, 0, sizeof date);
    date4current(date);
    char *r = result_place();
    put_double(r, static_cast<double>(date4to_julian(date)));
    push(r);
}

namespace {

void date_part(const char *date8, int32_t (*part)(const char *)) {
    char date[9];
    std::memcpy(date, date8, 8);
    date[8] = 0;
    char *r = result_place();
    put_double(r, static_cast<double>(part(date)));
    push(r);
}

void date_part_num(int32_t (*part)(const char *)) {
    char date[8];
    day_to_date(e4get_double(pop()), date);
    date_part(date, part);
}

}  // namespace

void e4day() { date_part(pop(), date4day_number); }
void e4day_num() { date_part_num(date4day_number); }
void e4month() { date_part(pop(), date4month_number); }
void e4month_num() { date_part_num(date4month_number); }
void e4year() { date_part(pop(), date4year_number); }
void e4year_num() { date_part_num(date4year_number); }

void e4reccount() {
    char *r = result_place();
    put_double(r, static_cast<double>(d4reccount(static_cast<DATA4 *>(e4state.info->p1))));
    push(r);
}

void e4recno() {
    char *r = result_place();
    put_double(r, static_cast<double>(d4recno(static_cast<DATA4 *>(e4state.info->p1))));
    push(r);
}

void e4val() {
    const int16_t n = last_operand_len();
    char *a = pop();
    char *r = result_place();
    put_double(r, c4str_to_double(a, n));
    push(r);
}

void e4pageno() {
    char *r = result_place();
    put_double(r, static_cast<double>(engine()->page_no));
    push(r);
}

// ---- named calculations ---------------------------------------------------------------------

namespace {

constexpr int16_t kMaxCalcDepth = 16;
CALC4 *active_calcs[kMaxCalcDepth];

// A calculation that cannot run here: reported, and a zero result of the promised length.
void calc_failed(CALC4 *calc) {
    E4INFO *info = e4state.info;
    char *r = result_place();
    if (info->len > 0) std::memset(r, 0, static_cast<size_t>(info->len));
    err4report(engine(), ERR4_RESULT, calc->name);
    push(r);
}

}  // namespace

void e4calc() {
    E4INFO *info = e4state.info;
    CALC4 *calc = static_cast<CALC4 *>(info->p1);
    EXPR4 *expr = calc->expr;
    CODE4 *code = engine();

    // The calculation runs with its results placed at this entry's position. It must still
    // be what this expression was laid out for, fit the work buffer there, and not be
    // running already (a calculation renamed into using itself).
    bool ok = expr != nullptr && expr->type == info->i1 && expr->len == info->len &&
              e4state.depth < kMaxCalcDepth;
    if (ok) {
        const int32_t extent = expr->work_len - e4calc_base(calc);
        ok = static_cast<int32_t>(info->result_pos) + extent <= static_cast<int32_t>(code->expr_buf_len);
    }
    for (int16_t i = 0; ok && i < e4state.depth; ++i)
        if (active_calcs[i] == calc) ok = false;
    if (!ok) {
        calc_failed(calc);
        return;
    }

    calc4set_position(calc, info->result_pos);
    const E4STATE outer = e4state;
    char *stack[E4VALUE_STACK];
    active_calcs[e4state.depth] = calc;
    e4state.sp = stack;
    e4state.constants = expr->constants;
    e4state.expr = expr;
    e4state.depth = static_cast<int16_t>(outer.depth + 1);
    e4run(expr->info, expr->info_n);
    char *result = e4state.sp == stack + 1 ? stack[0] : nullptr;
    e4state = outer;
    if (result == nullptr) {
        calc_failed(calc);
        return;
    }
    push(result);
}

void e4calc_total() {
    const TOTAL4 *total = static_cast<const TOTAL4 *>(e4state.info->p1);
    double v;
    switch (total->total_type) {
    case TOTAL4_MAXIMUM: v = total->max; break;
    case TOTAL4_MINIMUM: v = total->min; break;
    case TOTAL4_COUNT: v = static_cast<double>(total->count); break;
    case TOTAL4_AVERAGE: v = total->count == 0 ? 0.0 : total->sum / static_cast<double>(total->count); break;
    default: v = total->sum; break;
    }
    char *r = result_place();
    put_double(r, v);
    push(r);
}
