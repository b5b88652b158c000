// Shared between the expression parser, the function table and the evaluator.
#pragma once

#include <cstdint>
#include <cstring>

#include "xbase4.h"

// Function table rows the parser and the evaluator refer to by number.
enum : int16_t {
    E4ROW_FIELD_C = 0,        // character field, read in place
    E4ROW_FIELD_C_COPY = 1,   // character field, copied into the work buffer
    E4ROW_FIELD_L = 2,        // logical field
    E4ROW_FIELD_D_NUM = 3,    // date field as day number
    E4ROW_FIELD_D = 4,        // date field, in place
    E4ROW_FIELD_N_NUM = 5,    // numeric field as double
    E4ROW_FIELD_N = 6,        // numeric field, in place
    E4ROW_FIELD_M = 7,        // memo field
    E4ROW_CONST_N = 8,        // numeric constant
    E4ROW_CONST_C = 9,        // character constant
    E4ROW_FIRST_LOGICAL = 10, // .TRUE. .T. .FALSE. .F.
    E4ROW_NOT = 14,
    E4ROW_FIRST_OPERATOR = 15,
    E4ROW_CONCAT = 17,        // string "+"
    E4ROW_CONCAT_GAP = 18,    // string "+" closing trailing NULs of its first operand
    E4ROW_CONCAT_TRIM = 22,   // string "-"
    E4ROW_FIRST_COMPARE = 26,
    E4ROW_GREATER_C = 41,
    E4ROW_LESS_C = 44,
    E4ROW_LAST_COMPARE = 46,
    E4ROW_CONTAIN = 51,       // "$"
    E4ROW_LAST_OPERATOR = 51,
    E4ROW_FIRST_FUNCTION = 52,
    E4ROW_DEL = 52,
    E4ROW_STR = 53,
    E4ROW_SUBSTR = 54,
    E4ROW_TIME = 55,
    E4ROW_UPPER = 56,
    E4ROW_DTOS = 57,
    E4ROW_DTOS_NUM = 58,
    E4ROW_DTOC = 59,
    E4ROW_DTOC_NUM = 60,
    E4ROW_TRIM = 61,
    E4ROW_LTRIM = 62,
    E4ROW_LEFT = 63,
    E4ROW_IIF_C = 64,
    E4ROW_CTOD = 69,
    E4ROW_DELETED = 77,
    E4ROW_RECCOUNT = 78,
    E4ROW_RECNO = 79,
    E4ROW_CALC = 81,          // named calculation
    E4ROW_TOTAL = 82,         // calculation total
    E4ROW_END = 84,
};

// Function codes that need special handling while parsing.
enum : int16_t {
    E4CODE_STR = 140,
    E4CODE_SUBSTR = 150,
    E4CODE_LEFT = 240,
};

// Marker items of the operator stack.
enum : int16_t {
    E4MARK_PAREN = -5,  // an open parenthesis or argument list
    E4MARK_PARM = -6,   // one more operand for the variable-count operator below it
    E4MARK_EMPTY = -3,  // what peeking at an empty stack gives
};

// State of the evaluation in progress. Routines take their operands from the value stack
// (sp points to the next free slot; the layout pass bounds its depth by E4VALUE_STACK) and
// write their results at base + result_pos of the current entry.
struct E4STATE {
    char *base;         // the engine's expression work buffer
    char **sp;          // next free slot of the value stack
    E4INFO *info;       // the entry being run
    char *constants;    // constants area of the expression being run
    EXPR4 *expr;        // the expression being run
    int16_t depth;      // named calculations being run inside one another
};

extern E4STATE e4state;

// Runs count entries starting at first against the current evaluation state.
inline void e4run(E4INFO *first, int16_t count) {
    for (E4INFO *info = first, *end = first + count; info < end; ++info) {
        e4state.info = info;
        info->routine();
    }
}

// The field's slice in its table's current record.
inline char *e4field_ptr(const E4INFO *info) {
    return *static_cast<char **>(info->p1) + info->field->offset;
}

// Where the entries of a named calculation currently place the base of their layout (its
// final result).
inline int16_t e4calc_base(const CALC4 *calc) {
    return calc->expr->info_n > 0 ? calc->expr->info[calc->expr->info_n - 1].result_pos : 0;
}

// A double at any offset of the work buffer or constants area, read bytewise.
inline double e4get_double(const char *p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of the index key of a result: 'D' and 'N' keys are doubles.
inline int32_t e4key_width(int type, int32_t len) { return type == 'D' || type == 'N' ? 8 : len; }

// A double converted to a 32-bit integer by truncation, saturating at the range's ends
// (NaN gives 0).
int32_t e4double_to_long(double value);

// ---- evaluation routines (one per function table row or group of rows) ------------------
void e4field_in_place();
void e4field_copy();
void e4field_log();
void e4field_date_num();
void e4field_num();
void e4field_memo();
void e4constant();
void e4true();
void e4false();
void e4not();
void e4or();
void e4and();
void e4concat();
void e4concat_gap();
void e4add();
void e4add_nd();
void e4add_dn();
void e4concat_trim();
void e4sub();
void e4sub_dd();
void e4sub_dn();
void e4equal_c();
void e4equal_l();
void e4equal_8();
void e4not_equal_c();
void e4not_equal_8();
void e4not_equal_l();
void e4greater_eq_c();
void e4greater_eq_n();
void e4less_eq_c();
void e4less_eq_n();
void e4greater_c();
void e4greater_n();
void e4less_c();
void e4less_n();
void e4power();
void e4multiply();
void e4divide();
void e4contain();
void e4del();
void e4str();
void e4substr();
void e4time();
void e4upper();
void e4dtos();
void e4dtos_num();
void e4dtoc();
void e4dtoc_num();
void e4trim();
void e4ltrim();
void e4left();
void e4iif();
void e4stod();
void e4ctod();
void e4date();
void e4day();
void e4day_num();
void e4month();
void e4month_num();
void e4year();
void e4year_num();
void e4deleted();
void e4reccount();
void e4recno();
void e4val();
void e4calc();
void e4calc_total();
void e4pageno();

// ---- parsing ---------------------------------------------------------------------------------

// State of one expr4parse call. The entries are built in the engine's expression work
// buffer; constants and the operator stack live here.
struct E4PARSE {
    EXPR4 expr;                          // the header being built
    CODE4 *code;
    const char *text;                    // scanner: the source text,
    int32_t pos;                         // the position of the next character,
    int32_t len;                         // the text's length
    char constants[E4CONSTANTS_SIZE];
    int16_t constants_len;
    int16_t ops[E4OPERATOR_STACK];       // operator stack: rows and markers
    int16_t ops_n;
    int16_t pending;                     // .NOT. operators waiting for their operand
};

// The entries built so far.
inline E4INFO *e4entries(E4PARSE *p) { return reinterpret_cast<E4INFO *>(p->code->expr_work_buf); }

// Reports a parse error when CODE4.expr_error is set; always returns -1.
int16_t e4parse_error(E4PARSE *p, int16_t err, const char *t1, const char *t2 = nullptr,
                      const char *t3 = nullptr);

// Appends bytes to the constants area; its offset, or -1 (reported) when it is full.
int32_t e4add_constant_bytes(E4PARSE *p, const void *bytes, int32_t len);

// The type and layout pass over the entries: 0 or -1.
int16_t expr4layout(E4PARSE *p);
