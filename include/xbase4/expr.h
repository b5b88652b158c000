// Expressions: dBASE-style expressions compiled against a table into a postfix program
// (EXPR4), evaluated against the current records, and named calculations (CALC4) that
// other expressions call like functions without arguments.
//
// Value types, one letter each:
//   'C' character text of fixed length       'N' numeric field text, as stored
//   'D' date field text "CCYYMMDD"           'L' logical, int16_t 0 / non-zero
//   'n' number, 8-byte double                'd' day number as a double (0 = blank date)
//
// Index keys of 'D' and 'N' expressions are 8-byte doubles (a blank date is 1.0E100).
#pragma once

#include <cstdint>
#include <type_traits>

#include "xbase4/core.h"

struct DATA4;
struct FIELD4;

// An evaluation routine: takes its operands from the evaluator's value stack and leaves
// one pointer to its result there.
typedef void (*E4ROUTINE)(void);

// One row of the function table: one typed variant of an operator, function or value.
struct E4FUNCTION {
    E4ROUTINE routine;    // the evaluation routine
    const char *name;     // upper-case name; null on further variants and internal rows
    int16_t code;         // shared by all variants of one operation; -1 ends the table
    int8_t name_len;      // characters of the name compared (at most 8)
    int8_t priority;      // operator precedence, higher binds tighter; 0 for values
    char type;            // result type
    int8_t num_parms;     // 0..3; -1 = any number, all of the first parameter type
    char parm_types[3];   // expected type of each parameter
};

// The function table, ended by a row whose code is -1.
extern const E4FUNCTION e4functions[];

// One step of a compiled expression.
struct E4INFO {
    FIELD4 *field;           // the field, for field rows; else null
    void *p1;                // row-specific pointer (record pointer's address, table, ...)
    int16_t len;             // length of this entry's result
    int16_t num_entries;     // entries of the sub-expression ending here, itself included
    int16_t num_parms;       // parameters taken from the value stack
    int16_t result_pos;      // offset of the result in the evaluation work buffer
    int16_t i1;              // row-specific: field offset, constant offset, lengths, ...
    int16_t function_index;  // function table row
    E4ROUTINE routine;       // copied from the row
};

// A compiled expression: one block holding this header, the info_n entries, a 512-byte
// constants area and the NUL-terminated source text, freed as one by expr4discard.
struct EXPR4 {
    E4INFO *info;        // the entries in postfix order
    int16_t info_n;      // number of entries
    char *source;        // copy of the source text
    char *constants;     // constants area (E4CONSTANTS_SIZE bytes)
    int16_t len;         // result length
    int16_t type;        // result type letter
    DATA4 *data;         // the table the expression was parsed for
    CODE4 *code_base;    // the engine
    int16_t work_len;    // bytes of evaluation work buffer needed
    uint8_t key_trim;    // set when the expression uses TRIM or LTRIM
};

inline constexpr int16_t E4CONSTANTS_SIZE = 512;
inline constexpr int16_t E4OPERATOR_STACK = 64;  // operator stack items while parsing
inline constexpr int16_t E4VALUE_STACK = 20;     // pending values while laying out / running
inline constexpr int16_t E4MAX_LEN = 32767;      // longest result and work buffer

// A running total attached to a named calculation (read by the calculation-total row).
struct TOTAL4 {
    LINK4 link;          // its place on CODE4.total_list
    int16_t total_type;  // 11 maximum, 12 minimum, 13 count, 14 average, else the sum
    double sum;
    double max;
    double min;
    int32_t count;
};

enum : int16_t {
    TOTAL4_MAXIMUM = 11,
    TOTAL4_MINIMUM = 12,
    TOTAL4_COUNT = 13,
    TOTAL4_AVERAGE = 14,
};

// A named calculation: an expression kept under a name on CODE4.calc_list.
struct CALC4 {
    LINK4 link;          // its place on CODE4.calc_list
    EXPR4 *expr;         // the calculation's expression; owned by the calculation
    TOTAL4 *total;       // a running total, or null
    char name[20];       // upper case, at most 19 characters, terminated
    int16_t result_pos;  // work-buffer position the entries of expr currently place results at
};

static_assert(std::is_trivial_v<E4FUNCTION> && std::is_standard_layout_v<E4FUNCTION>);
static_assert(std::is_trivial_v<E4INFO> && std::is_standard_layout_v<E4INFO>);
static_assert(std::is_trivial_v<EXPR4> && std::is_standard_layout_v<EXPR4>);
static_assert(std::is_trivial_v<TOTAL4> && std::is_standard_layout_v<TOTAL4>);
static_assert(std::is_trivial_v<CALC4> && std::is_standard_layout_v<CALC4>);

// ---- parsing -------------------------------------------------------------------------------

// Compiles the text against the table. Null on a parse error (reported when
// CODE4.expr_error is set), when the engine is in error state, or when memory is short.
EXPR4 *expr4parse(DATA4 *data, const char *text);

// Finds the first function table row from first to last whose name matches the text:
// with len -1 any row whose name is a prefix of the text (compared upper case), else only
// rows whose name is exactly len characters long. -1 when none matches.
int16_t e4lookup(const char *text, int16_t len, int16_t first, int16_t last);

int16_t expr4result_type(EXPR4 *expr);  // the type letter
int16_t expr4result_len(EXPR4 *expr);
int16_t expr4key_width(EXPR4 *expr);    // 8 for 'D' and 'N' (keys are doubles), else len
const char *expr4source_text(EXPR4 *expr);  // "" for null
void expr4discard(EXPR4 *expr);             // null does nothing

// ---- evaluation ----------------------------------------------------------------------------

// Evaluates against the current records. *result points to the result (expression length
// bytes, not terminated) in the engine's work buffer, or into the record for a single
// 'C', 'D' or 'N' field; valid until the next evaluation or record change. Returns the
// length, -1 in error state, or -950.
int16_t expr4vary(EXPR4 *expr, char **result);
// Evaluates only the sub-expression that ends at entry index. 0 (the engine's error code)
// or -1 / -950.
int16_t expr4execute(EXPR4 *expr, int16_t index, char **result);
// Builds the index key in CODE4.stored_key (NUL-terminated). Returns its length or -1.
int16_t expr4key(EXPR4 *expr, char **key);
// The logical result; -1 in error state; -950 (reported) when the type is not 'L'.
int16_t expr4true(EXPR4 *expr);
// The result as a number; 0 on failure.
double expr4double(EXPR4 *expr);

// ---- named calculations --------------------------------------------------------------------

// Registers the expression under the name (cut to 19 characters, upper case); the
// calculation owns the expression from now on. Null when no memory (error_code -920).
CALC4 *calc4create(CODE4 *code, EXPR4 *expr, const char *name);
CALC4 *calc4lookup(CODE4 *code, const char *name, uint16_t len);
void calc4delete(CALC4 *calc);
void calc4reset(CODE4 *code);
void calc4set_position(CALC4 *calc, int16_t pos);
// Replaces every whole-word occurrence of old_name in the expression's source by new_name
// and parses the result; on success the new expression replaces *expr. 1 when nothing was
// replaced, 0 otherwise (also when the parse failed: the old expression stays), -1 when
// no memory.
int16_t calc4rename(EXPR4 **expr, const char *old_name, const char *new_name);
