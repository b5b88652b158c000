// The expression parser: operator precedence with an explicit operator stack, building
// postfix entries in the engine's expression work buffer; then the layout pass; then one
// block holding the finished expression.
#include <cstring>

#include "expr/e4internal.h"

namespace {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The character at the scanner position plus off; 0 at and beyond the end of the text.
inline unsigned char peek(const E4PARSE *p, int32_t off = 0) {
    const int32_t at = p->pos + off;
    return at < p->len ? static_cast<unsigned char>(p->text[at]) : 0;
}

// Skips characters with codes 1 to 32; stops at the end of the text.
inline void skip_space(E4PARSE *p) {
    while (p->pos < p->len && static_cast<unsigned char>(p->text[p->pos]) <= ' ') ++p->pos;
}

// Skips blanks only (where a value starts).
inline void skip_blanks(E4PARSE *p) {
    while (p->pos < p->len && p->text[p->pos] == ' ') ++p->pos;
}

// Moves past the name characters at the scanner position; how many there were.
int32_t scan_name(E4PARSE *p) {
    const int32_t start = p->pos;
    while (p->pos < p->len && u4name_char(static_cast<unsigned char>(p->text[p->pos]))) ++p->pos;
    return p->pos - start;
}

const char *source(const E4PARSE *p) { return p->expr.source; }

// Items are operator rows or markers. The limit also counts pending, the slots promised to .NOT.
// operators whose operand is still being parsed, so an ordinary push cannot use up a promised
// slot.
int16_t push_op(E4PARSE *p, int16_t item) {
    if (p->ops_n + p->pending >= E4OPERATOR_STACK) return e4parse_error(p, ERR4_MEMORY, nullptr);
    p->ops[p->ops_n++] = item;
    return 0;
}

// An empty stack reads as E4MARK_EMPTY, so loops can test the top without looking at ops_n first.
inline int16_t top_op(const E4PARSE *p) { return p->ops_n > 0 ? p->ops[p->ops_n - 1] : static_cast<int16_t>(E4MARK_EMPTY); }

// Adds an entry for the row; its index, or -1.
int32_t add_entry(E4PARSE *p, int16_t row) {
    CODE4 *code = p->code;
    const uint32_t need = static_cast<uint32_t>(p->expr.info_n + 1) * sizeof(E4INFO);
    if (code->expr_work_buf == nullptr || code->expr_buf_len < need) {
        // Room for ten entries is requested from the present count on, so the next nine calls need
        // no new allocation: with 10 entries in a full buffer it grows to hold 20.
        const uint32_t grown = static_cast<uint32_t>(p->expr.info_n + 10) * sizeof(E4INFO);
        if (grown > MEM4_MAX_PAYLOAD) {
            err4report(code, ERR4_MEMORY, nullptr);
            return -1;
        }
        if (u4alloc_again(code, &code->expr_work_buf, &code->expr_buf_len, grown) < 0) return -1;
    }
    E4INFO *e = e4entries(p) + p->expr.info_n;
    // The slot may hold old data, since take_constant() gives slots back by lowering info_n.
    // Without the clearing, a removed constant's offset and length would show up in the next
    // entry.
    std::memset(e, 0, sizeof *e);
    e->function_index = row;
    // A count of -1 marks a row that takes a variable number of parameters. It starts at 2, the
    // two sides of one operator, and pop_operator() or parse_function() sets the final count.
    const int8_t count = e4functions[row].num_parms;
    e->num_parms = count < 0 ? 2 : count;
    return p->expr.info_n++;
}

// Stores the bytes in the constants area and adds an entry that refers to them by offset (i1) and
// length. Both are offsets into p->constants, not pointers, so they stay valid when the finished
// expression is copied into its own block.
int16_t add_constant(E4PARSE *p, int16_t row, const void *bytes, int32_t len) {
    const int32_t offset = e4add_constant_bytes(p, bytes, len);
    if (offset < 0) return -1;
    const int32_t index = add_entry(p, row);
    if (index < 0) return -1;
    E4INFO *e = e4entries(p) + index;
    e->i1 = static_cast<int16_t>(offset);
    e->len = static_cast<int16_t>(len);
    return 0;
}

// Turns the operator on top of the stack into an entry, with one more parameter for every
// E4MARK_PARM marker below it.
int16_t pop_operator(E4PARSE *p) {
    const int16_t row = p->ops[--p->ops_n];
    // A marker on top would be negative and must not be used as an index into e4functions.
    if (row < 0 || row > E4ROW_END) return e4parse_error(p, ERR4_RESULT, source(p));
    const int32_t index = add_entry(p, row);
    if (index < 0) return -1;
    while (top_op(p) == E4MARK_PARM) {
        --p->ops_n;
        ++e4entries(p)[index].num_parms;
    }
    return 0;
}

// Does the text at the scanner position plus off start with word (upper case)?
bool starts_with_word(const E4PARSE *p, int32_t off, const char *word) {
    for (int32_t i = 0; word[i] != 0; ++i)
        if (to_upper(static_cast<char>(peek(p, off + i))) != word[i]) return false;
    return true;
}

// A numeric constant argument converted to an integer by truncation, bounded well inside
// 32 bits.
int32_t bounded_integer(double v) {
    int32_t n = e4double_to_long(v);
    if (n > 1000000000) n = 1000000000;
    if (n < -1000000000) n = -1000000000;
    return n;
}

// Takes the last entry, which must be a numeric constant, out of the program.
int16_t take_constant(E4PARSE *p, int32_t *value) {
    if (p->expr.info_n <= 0) return e4parse_error(p, ERR4_NOT_CONSTANT, source(p));
    E4INFO *e = e4entries(p) + p->expr.info_n - 1;
    if (e->function_index != E4ROW_CONST_N) return e4parse_error(p, ERR4_NOT_CONSTANT, source(p));
    *value = bounded_integer(e4get_double(p->constants + e->i1));
    --p->expr.info_n;
    return 0;
}

int16_t parse_expression(E4PARSE *p);
int16_t parse_value(E4PARSE *p);

// Called with the scanner on "(". The arguments are parsed first and the function's own entry is
// added last, which keeps the program in postfix order.
int16_t parse_function(E4PARSE *p, const char *name, int32_t name_len) {
    CODE4 *code = p->code;
    if (code->error_code < 0) return -1;

    // The cap makes the length fit 16 bits and cannot cause a false match, because e4lookup()
    // compares lengths exactly and accepts table names of at most 8 characters.
    int16_t row = e4lookup(name, static_cast<int16_t>(name_len > 100 ? 100 : name_len), E4ROW_FIRST_FUNCTION, 32767);
    CALC4 *calc = nullptr;
    // Table functions come first, so a named calculation is found only when no function has its
    // name.
    if (row < 0) {
        calc = calc4lookup(code, name, static_cast<uint16_t>(name_len > 1000 ? 1000 : name_len));
        if (calc == nullptr) return e4parse_error(p, ERR4_UNREC_FUNCTION, source(p));
        row = calc->total != nullptr ? E4ROW_TOTAL : E4ROW_CALC;
    }

    // The marker keeps outer operators out of reach while the arguments are parsed. In A + F(B, C)
    // the "+" waits below it and is not popped at the comma or at ")".
    if (push_op(p, E4MARK_PAREN) < 0) return -1;
    int32_t count = 0;
    ++p->pos;  // "("
    for (;;) {
        // Right after "(" or ",": ")" ends the list, the end of the text is a missing
        // bracket, and anything else (blanks too) starts an argument.
        if (peek(p) == ')') break;
        if (peek(p) == 0) return e4parse_error(p, ERR4_RIGHT_MISSING, source(p));
        if (parse_expression(p) < 0) return -1;
        skip_space(p);
        ++count;
        if (peek(p) == ')') break;
        if (peek(p) != ',') return e4parse_error(p, ERR4_COMMA_EXPECTED, source(p));
        ++p->pos;  // ","
    }
    ++p->pos;  // ")"
    // Each parse_expression() call popped its operators down to the marker, so the marker is on
    // top again here.
    --p->ops_n;  // the marker

    // Length, start and decimals arguments are numeric constants taken out of the program.
    const int16_t fcode = e4functions[row].code;
    // c collects the length and d the decimals or the zero-based start. STR has a length of 10 and
    // no decimals unless arguments say otherwise.
    int32_t c = fcode == E4CODE_STR ? 10 : 0;
    int32_t d = 0;
    if (fcode == E4CODE_STR) {
        if (count == 3) {
            if (take_constant(p, &d) < 0) return -1;
            --count;
        }
        if (count == 2) {
            if (take_constant(p, &c) < 0) return -1;
            --count;
        }
        if (c < 0) c = 10;
        // Keeps room for the point and one digit before it: a length of 5 with 4 decimals becomes
        // 3 decimals. A length of 1 gives d = -1, which the next line raises to 0, so the order of
        // the two lines matters.
        if (d + 1 >= c) d = c - 2;
        if (d < 0) d = 0;
        // Reported directly, so this error appears even when expr_error is off and e4parse_error()
        // would stay silent.
        if (c > E4MAX_LEN) {
            err4report(code, ERR4_OVERFLOW, source(p));
            return -1;
        }
    } else if (fcode == E4CODE_SUBSTR) {
        if (count == 3) {
            if (take_constant(p, &c) < 0) return -1;
            --count;
        }
        if (count == 2) {
            int32_t start;
            if (take_constant(p, &start) < 0) return -1;
            // Positions count from 1 in the expression and from 0 in the entry: SUBSTR(X, 3, 2)
            // gives d = 2 and c = 2.
            d = start - 1;
            --count;
        }
    } else if (fcode == E4CODE_LEFT) {
        if (count == 2) {
            if (take_constant(p, &c) < 0) return -1;
            --count;
        }
    }
    // The layout pass only ever lowers a requested length or start to what the argument has.
    if (fcode != E4CODE_STR) {
        // A negative length becomes 0 and a start of 0, which gave d = -1, becomes the first
        // character. The bounds are applied before both values are narrowed to 16 bits below.
        if (c < 0) c = 0;
        if (c > E4MAX_LEN) c = E4MAX_LEN;
        if (d < 0) d = 0;
        if (d > E4MAX_LEN) d = E4MAX_LEN;
    }

    if (code->error_code < 0) return -1;
    // count no longer includes the constants taken out above, so the table's number covers just
    // the arguments that stay in the program: STR(X, 8, 2) is compared as 1.
    const int8_t wanted = e4functions[row].num_parms;
    if (wanted != -1 && count != wanted) {
        // The row's name: none for a named calculation, whose rows are unnamed.
        return e4parse_error(p, ERR4_NUM_PARMS, source(p), "Function", e4functions[row].name);
    }

    const int32_t index = add_entry(p, row);
    if (index < 0) return -1;
    E4INFO *e = e4entries(p) + index;
    e->i1 = static_cast<int16_t>(d);
    e->len = static_cast<int16_t>(c);
    // Replaces the default count set by add_entry(), which matters for rows that accept any number
    // of arguments.
    e->num_parms = static_cast<int16_t>(count);
    // The entry points to the calculation or total itself and holds no copy, so that object has to
    // outlive the expression.
    if (row == E4ROW_CALC) e->p1 = calc;
    if (row == E4ROW_TOTAL) e->p1 = calc->total;
    return 0;
}

// A name: a function call, a field of the expression's table, or ALIAS->FIELD.
int16_t parse_name(E4PARSE *p) {
    CODE4 *code = p->code;
    const int32_t start = p->pos;
    const int32_t name_len = scan_name(p);
    if (name_len == 0) return e4parse_error(p, ERR4_UNREC_VALUE, source(p));
    // Blanks may stand between a name and a following "(" or "->". The field name after "->" must
    // follow at once.
    skip_space(p);

    // Tested before any field lookup, so a name followed by "(" is taken as a call even if the
    // table has a field of that name.
    if (peek(p) == '(') return parse_function(p, p->text + start, name_len);

    DATA4 *data = p->expr.data;
    const char *field_name = p->text + start;
    int32_t field_len = name_len;
    if (peek(p) == '-' && peek(p, 1) == '>') {
        char alias[11];
        // An alias longer than 10 characters is cut to 10 before the lookup, whereas a field name
        // that long is refused below.
        const int32_t alias_len = name_len > 10 ? 10 : name_len;
        std::memcpy(alias, p->text + start, static_cast<size_t>(alias_len));
        alias[alias_len] = 0;
        data = d4data(code, alias);
        if (data == nullptr) return e4parse_error(p, ERR4_DATA_NAME, alias, source(p));
        p->pos += 2;
        field_name = p->text + p->pos;
        field_len = scan_name(p);
        if (field_len == 0) return e4parse_error(p, ERR4_UNREC_VALUE, source(p));
    }
    if (field_len > 10) return e4parse_error(p, ERR4_UNREC_VALUE, source(p));

    char name[11];
    std::memcpy(name, field_name, static_cast<size_t>(field_len));
    name[field_len] = 0;
    FIELD4 *field = d4field(data, name);
    if (field == nullptr) return -1;

    int16_t row;
    switch (field->type) {
    case 'C': row = E4ROW_FIELD_C; break;
    case 'D': row = E4ROW_FIELD_D; break;
    case 'N':
    case 'F': row = E4ROW_FIELD_N; break;
    case 'L': row = E4ROW_FIELD_L; break;
    case 'M': row = E4ROW_FIELD_M; break;
    default: return e4parse_error(p, ERR4_TYPE_SUB, "Unknown field type");
    }
    const int32_t index = add_entry(p, row);
    if (index < 0) return -1;
    E4INFO *e = e4entries(p) + index;
    e->field = field;
    // The address of the table's record member is kept, not its present value, so a later change
    // of that member is seen through the entry. i1 holds the field's offset.
    e->p1 = &data->record;
    e->i1 = static_cast<int16_t>(field->offset);
    return 0;
}

// Parses one operand and adds its entries. Operators between operands are left to
// parse_expression(). A failure returns -1 and the whole parse is given up, so stack and entries
// are not restored.
int16_t parse_value(E4PARSE *p) {
    if (p->code->error_code < 0) return -1;
    skip_blanks(p);
    const unsigned char c = peek(p);

    if (c == '(') {
        ++p->pos;
        // Each open bracket holds a stack slot until it closes, so E4OPERATOR_STACK also limits
        // how deep the recursion through brackets can go.
        if (push_op(p, E4MARK_PAREN) < 0) return -1;
        if (parse_expression(p) < 0) return -1;
        skip_space(p);
        if (peek(p) != ')') return e4parse_error(p, ERR4_RIGHT_MISSING, source(p));
        ++p->pos;
        --p->ops_n;  // the marker
        return 0;
    }

    if (c == '.') {
        // A "." that starts no known word falls through to the number branch, which is how .5 is
        // read.
        const int16_t row = e4lookup(p->text + p->pos, -1, E4ROW_FIRST_LOGICAL, E4ROW_NOT);
        if (row >= 0) {
            p->pos += e4functions[row].name_len;
            if (row != E4ROW_NOT) return add_entry(p, row) < 0 ? -1 : 0;
            // .NOT. applies to the whole comparison that follows: it waits on the operator
            // stack, where room is kept for it.
            if (p->ops_n + p->pending + 1 > E4OPERATOR_STACK) return e4parse_error(p, ERR4_MEMORY, nullptr);
            // The reserved slot makes sure that the push after the operand finds room, however
            // much the operand itself puts on the stack.
            ++p->pending;
            const int16_t rc = parse_value(p);
            --p->pending;
            if (rc < 0) return -1;
            // With the operand's entries already added, the operator loop weighs .NOT. by priority
            // like any other: operators that bind tighter go above it and come out first.
            return push_op(p, E4ROW_NOT);
        }
    }

    // The text has no escape for its own delimiter; a quote inside must be enclosed by another
    // kind. 'ab' stores 2 bytes without the quotes, and an empty text is a valid constant of
    // length 0.
    if (c == '\'' || c == '"' || c == '[') {
        const char close = c == '[' ? ']' : static_cast<char>(c);
        const int32_t begin = p->pos + 1;
        int32_t end = begin;
        while (end < p->len && p->text[end] != close) ++end;
        if (end >= p->len) return e4parse_error(p, ERR4_UNTERMINATED, source(p));
        p->pos = end + 1;
        return add_constant(p, E4ROW_CONST_C, p->text + begin, end - begin);
    }

    if (is_digit(c) || c == '-' || c == '+' || c == '.') {
        const int32_t begin = p->pos;
        // The first character is taken without a further check, so a sign counts only there: in
        // 1-2 the number ends before the "-", which is then read as an operator.
        ++p->pos;
        for (;;) {
            const unsigned char n = peek(p);
            if (is_digit(n)) {
                ++p->pos;
            } else if (n == '.') {
                // A point may also open a logical operator. In X=5.AND.Y the number must end at 5,
                // or its point would be swallowed and AND. could not be recognised.
                if (starts_with_word(p, 0, ".AND.") || starts_with_word(p, 0, ".OR.") ||
                    starts_with_word(p, 0, ".NOT."))
                    break;
                ++p->pos;
            } else {
                break;
            }
        }
        // A letter right after the digits means a name such as 3RD, so there is no exponent form:
        // 1E5 is read as a name.
        if (!is_letter(peek(p))) {
            const int32_t run = p->pos - begin;
            const double v = c4str_to_double(p->text + begin, static_cast<int16_t>(run > 100 ? 100 : run));
            return add_constant(p, E4ROW_CONST_N, &v, sizeof v);
        }
        p->pos = begin;  // not a number: a name that starts with digits
    }

    if (u4name_char(c)) return parse_name(p);
    return e4parse_error(p, ERR4_UNREC_VALUE, source(p));
}

// The operator at the scanner position: 0 with its row, 1 at the end of an expression
// (end of text, ")" or ","; nothing consumed), or -1.
int16_t scan_operator(E4PARSE *p, int16_t *row) {
    skip_space(p);
    const unsigned char c = peek(p);
    if (c == 0 || c == ')' || c == ',') return 1;
    *row = e4lookup(p->text + p->pos, -1, E4ROW_FIRST_OPERATOR, E4ROW_LAST_OPERATOR);
    if (*row < 0) return e4parse_error(p, ERR4_UNREC_OPERATOR, source(p));
    p->pos += e4functions[*row].name_len;
    return 0;
}

// Turns infix into postfix. With "*" above "+" in priority, A + B * C leaves "+" waiting, puts "*"
// on top of it, and at the end pops both: A B C * +. It stops at the nearest bracket marker and
// leaves that to its caller.
int16_t parse_expression(E4PARSE *p) {
    for (;;) {
        if (parse_value(p) < 0) return -1;
        int16_t row = -1;
        const int16_t scanned = scan_operator(p, &row);
        if (scanned < 0) return -1;
        if (scanned == 1) {
            while (top_op(p) != E4MARK_PAREN && top_op(p) != E4MARK_EMPTY)
                if (pop_operator(p) < 0) return -1;
            return 0;
        }
        const int8_t priority = e4functions[row].priority;
        for (;;) {
            const int16_t b = top_op(p);
            if (b < 0) break;  // a marker, or the stack is empty
            // Equal priority does not stop the loop, so the earlier operator is popped first and
            // operators of one level group from the left.
            if (e4functions[b].priority < priority) break;
            // The same variable-count operator again: the waiting one becomes a parameter marker
            // instead of an entry, so a chain ends as one entry with many parameters. The push
            // below always puts the operator directly above its markers.
            if (b == row && e4functions[row].num_parms == -1) {
                p->ops[p->ops_n - 1] = E4MARK_PARM;
                break;
            }
            if (pop_operator(p) < 0) return -1;
        }
        if (push_op(p, row) < 0) return -1;
    }
}

}  // namespace

// Returns -1 whether or not anything is reported, so callers can return its result directly. With
// expr_error off, a failed parse gives no message from here.
int16_t e4parse_error(E4PARSE *p, int16_t err, const char *t1, const char *t2, const char *t3) {
    if (p->code->expr_error) err4report3(p->code, err, t1, t2, t3);
    return -1;
}

// Constants are packed without padding, so a double may start at any offset and has to be read
// through e4get_double(). Returns the offset of the bytes, or -1 when the area is full.
int32_t e4add_constant_bytes(E4PARSE *p, const void *bytes, int32_t len) {
    if (len < 0 || p->constants_len + len > E4CONSTANTS_SIZE) return e4parse_error(p, ERR4_MEMORY, nullptr);
    const int32_t offset = p->constants_len;
    if (len > 0) std::memcpy(p->constants + offset, bytes, static_cast<size_t>(len));
    p->constants_len = static_cast<int16_t>(offset + len);
    return offset;
}

// Returns the first matching row from first to last, or -1. With len -1 a row matches when the
// text begins with its name, so in the table a longer name must come before a shorter one that it
// starts with.
int16_t e4lookup(const char *text, int16_t len, int16_t first, int16_t last) {
    if (text == nullptr) err4fatal(ERR4_PARM, "e4lookup()");
    char buf[9] = {0};
    // Eight characters are enough for any table name. The rest of buf stays zero, so a text that
    // ends early cannot match a longer name.
    for (int i = 0; i < 8 && text[i] != 0; ++i) buf[i] = to_upper(text[i]);
    if (first < 0) first = 0;
    for (int32_t row = first; row <= last && row <= E4ROW_END; ++row) {
        const E4FUNCTION *f = &e4functions[row];
        // A negative code ends the table, whatever last says.
        if (f->code < 0) break;
        if (f->name == nullptr) continue;
        if (f->name_len > 8) err4fatal(ERR4_RESULT, "e4lookup()");
        if (f->name[0] != buf[0]) continue;
        if (len != -1 && len != f->name_len) continue;
        if (std::memcmp(buf, f->name, static_cast<size_t>(f->name_len)) == 0) return static_cast<int16_t>(row);
    }
    return -1;
}

// Returns one block that owns everything but the tables, fields and calculations it points to, or
// nullptr on failure. The work buffer belongs to the engine and is cleared for each parse, so two
// parses on one engine must not overlap.
EXPR4 *expr4parse(DATA4 *data, const char *text) {
    if (data == nullptr || text == nullptr) err4fatal(ERR4_PARM, "expr4parse()");
    CODE4 *code = data->engine;
    if (code == nullptr) err4fatal(ERR4_PARM, "expr4parse()");
    if (code->error_code < 0) return nullptr;
    if (code->expr_work_buf != nullptr) std::memset(code->expr_work_buf, 0, code->expr_buf_len);

    E4PARSE p;
    std::memset(&p, 0, sizeof p);
    p.expr.data = data;
    p.expr.code_base = code;
    // Borrowed from the caller during the parse, mainly for error messages; the finished
    // expression gets its own copy below.
    p.expr.source = const_cast<char *>(text);
    p.code = code;
    p.text = text;
    const size_t text_len = std::strlen(text);
    p.len = text_len > 0x7FFFFFF0u ? 0x7FFFFFF0 : static_cast<int32_t>(text_len);

    if (parse_expression(&p) < 0) return nullptr;
    if (p.ops_n != 0) {
        e4parse_error(&p, ERR4_COMPLETE, text);
        return nullptr;
    }
    // Runs before the sizes are computed, while the entries are still in the work buffer.
    if (expr4layout(&p) < 0) return nullptr;

    const size_t entries_len = static_cast<size_t>(p.expr.info_n) * sizeof(E4INFO);
    // The order is header, entries, the full constants area, then the text with its terminator.
    // The entries follow the header directly, ahead of the byte data, whose length would upset
    // their alignment.
    const size_t total = sizeof(EXPR4) + entries_len + E4CONSTANTS_SIZE + text_len + 1;
    if (total > MEM4_MAX_PAYLOAD) return nullptr;
    char *block = static_cast<char *>(u4alloc_retry(code, static_cast<uint32_t>(total)));
    if (block == nullptr) return nullptr;

    EXPR4 *expr = reinterpret_cast<EXPR4 *>(block);
    *expr = p.expr;
    // The structure copied above still has the caller's text as its source, so the pointers are
    // set after the copy.
    expr->info = reinterpret_cast<E4INFO *>(block + sizeof(EXPR4));
    expr->constants = block + sizeof(EXPR4) + entries_len;
    expr->source = expr->constants + E4CONSTANTS_SIZE;
    if (entries_len > 0) std::memcpy(expr->info, code->expr_work_buf, entries_len);
    std::memcpy(expr->constants, p.constants, E4CONSTANTS_SIZE);
    std::memcpy(expr->source, text, text_len + 1);
    return expr;
}
