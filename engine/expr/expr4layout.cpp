// The layout pass: walks the postfix entries with a stack of pending values, chooses the
// typed variant of every operator and function, and fixes each result's type, length and
// place in the evaluation work buffer.
#include <cstring>

#include "expr/e4internal.h"

namespace {

struct Slot {
    char type;
    int32_t len;
    int32_t next;    // where the value above it starts
    int16_t entry;   // the entry producing it
    int16_t size;    // entries of its sub-expression
};

inline bool is_comparison(int16_t row) { return row >= E4ROW_FIRST_COMPARE && row <= E4ROW_LAST_COMPARE; }

// Rows whose routines change their operands' text in the work buffer.
inline bool rewrites_operands(int16_t row) {
    return row == E4ROW_CONCAT || row == E4ROW_CONCAT_TRIM || row == E4ROW_SUBSTR || row == E4ROW_UPPER ||
           row == E4ROW_TRIM || row == E4ROW_LTRIM;
}

// Appends the engine's date picture, terminated, to the constants; its offset or -1.
int32_t add_picture(E4PARSE *p, int32_t *picture_len) {
    const char *picture = p->code->date_format;
    int32_t n = 0;
    while (n < static_cast<int32_t>(sizeof p->code->date_format) - 1 && picture[n] != 0) ++n;
    char copy[sizeof p->code->date_format];
    std::memcpy(copy, picture, static_cast<size_t>(n));
    copy[n] = 0;
    *picture_len = n;
    return e4add_constant_bytes(p, copy, n + 1);
}

int16_t overflow(E4PARSE *p) {
    // Reported whatever expr_error says.
    err4report(p->code, ERR4_OVERFLOW, p->expr.source);
    return -1;
}

}  // namespace

int16_t expr4layout(E4PARSE *p) {
    CODE4 *code = p->code;
    const char *source = p->expr.source;
    Slot stack[E4VALUE_STACK];
    int16_t n = 0;
    int32_t work_end = 0;     // highest end of any result
    bool gap_maker = false;   // a memo field, TRIM, LTRIM or named calculation seen so far
    E4INFO *entries = e4entries(p);  // the work buffer is not resized before the end

    for (int16_t i = 0; i < p->expr.info_n; ++i) {
        E4INFO *e = entries + i;
        int16_t row = e->function_index;
        const E4FUNCTION *f = &e4functions[row];

        if (f->num_parms > 0 && f->num_parms != e->num_parms)
            return e4parse_error(p, ERR4_NUM_PARMS, source);
        const int16_t np = e->num_parms;
        if (np < 0 || np > n) return e4parse_error(p, ERR4_RESULT, source);
        Slot *parms = stack + n - np;

        // Choose the variant whose parameter types match; a date or numeric field where a
        // day number or double is expected is read as one.
        const int16_t start_code = f->code;
        for (;;) {
            bool match = true;
            for (int16_t j = 0; j < np && match; ++j) {
                const char expected = f->num_parms == -1 ? f->parm_types[0] : f->parm_types[j];
                Slot *s = parms + j;
                if (s->type == expected) continue;
                E4INFO *producer = entries + s->entry;
                if (s->type == 'D' && expected == 'd' && producer->function_index == E4ROW_FIELD_D) {
                    producer->function_index = E4ROW_FIELD_D_NUM;
                    s->type = 'd';
                    s->len = 8;
                } else if (s->type == 'N' && expected == 'n' && producer->function_index == E4ROW_FIELD_N) {
                    producer->function_index = E4ROW_FIELD_N_NUM;
                    s->type = 'n';
                    s->len = 8;
                } else {
                    match = false;
                }
            }
            if (match) break;
            ++row;
            f = &e4functions[row];
            if (f->code != start_code) return e4parse_error(p, ERR4_TYPE_SUB, source);
        }
        e->function_index = row;

        // Operands that get rewritten are copied into the work buffer.
        if (rewrites_operands(row)) {
            for (int16_t j = 0; j < np; ++j) {
                E4INFO *producer = entries + parms[j].entry;
                if (producer->function_index == E4ROW_FIELD_C) producer->function_index = E4ROW_FIELD_C_COPY;
            }
            if (row == E4ROW_CONCAT && gap_maker) {
                row = E4ROW_CONCAT_GAP;
                e->function_index = row;
                f = &e4functions[row];
            }
        }

        // The result's type and length.
        CALC4 *calc = row == E4ROW_CALC ? static_cast<CALC4 *>(e->p1) : nullptr;
        const char type = calc != nullptr ? static_cast<char>(calc->expr->type) : f->type;
        int32_t len = e->len;
        switch (type) {
        case 'C':
            switch (row) {
            case E4ROW_FIELD_C:
            case E4ROW_FIELD_C_COPY: len = e->field->len; break;
            case E4ROW_FIELD_M: len = code->memo_expr_len; break;
            case E4ROW_CONCAT:
            case E4ROW_CONCAT_GAP:
            case E4ROW_CONCAT_TRIM:
                len = parms[0].len + parms[1].len;
                e->i1 = static_cast<int16_t>(parms[0].len);
                break;
            case E4ROW_DEL:
                len = 1;
                e->p1 = &p->expr.data->record;
                break;
            case E4ROW_SUBSTR:
            case E4ROW_LEFT: {
                int32_t start = e->i1;
                const int32_t arg_len = parms[0].len;
                if (start > arg_len) start = arg_len;
                if (start < 0) start = 0;
                len = e->len < arg_len - start ? e->len : arg_len - start;
                if (len < 0) len = 0;
                e->i1 = static_cast<int16_t>(start);
                break;
            }
            case E4ROW_TIME:
            case E4ROW_DTOS:
            case E4ROW_DTOS_NUM: len = 8; break;
            case E4ROW_DTOC:
            case E4ROW_DTOC_NUM: {
                const int32_t offset = add_picture(p, &len);
                if (offset < 0) return -1;
                e->i1 = static_cast<int16_t>(offset);
                break;
            }
            case E4ROW_UPPER: len = parms[0].len; break;
            case E4ROW_TRIM:
            case E4ROW_LTRIM:
                len = parms[0].len;
                p->expr.key_trim = 1;
                break;
            case E4ROW_IIF_C:
                if (parms[1].len != parms[2].len) return e4parse_error(p, ERR4_LENGTH_ERR, source);
                len = parms[1].len;
                break;
            case E4ROW_CALC: len = calc->expr->len; break;
            default: break;  // constants and STR: the length asked for
            }
            break;
        case 'D': len = 8; break;
        case 'N': len = calc != nullptr ? calc->expr->len : e->field->len; break;
        case 'n':
        case 'd':
            len = 8;
            if (row == E4ROW_CTOD) {
                int32_t picture_len;
                const int32_t offset = add_picture(p, &picture_len);
                if (offset < 0) return -1;
                e->i1 = static_cast<int16_t>(offset);
            }
            if (row == E4ROW_RECCOUNT || row == E4ROW_RECNO) e->p1 = p->expr.data;
            break;
        case 'L':
            len = 2;
            if (is_comparison(row)) {
                e->i1 = static_cast<int16_t>(parms[0].len < parms[1].len ? parms[0].len : parms[1].len);
                if (row == E4ROW_GREATER_C) e->p1 = parms[0].len > parms[1].len ? reinterpret_cast<void *>(1) : nullptr;
                if (row == E4ROW_LESS_C) e->p1 = parms[1].len > parms[0].len ? reinterpret_cast<void *>(1) : nullptr;
            }
            if (row == E4ROW_CONTAIN) e->i1 = static_cast<int16_t>(parms[0].len);
            if (row == E4ROW_DELETED) e->p1 = &p->expr.data->record;
            break;
        default:
            err4report(code, ERR4_RESULT, source);  // reported whatever expr_error says
            return -1;
        }

        // Its place: above the values still pending. A date or numeric field's place has room
        // for the double it may be turned into; a named calculation's for all it writes.
        const int32_t pos = n - np > 0 ? stack[n - np - 1].next : 0;
        if (len > E4MAX_LEN) return overflow(p);
        const int32_t room = (type == 'N' || type == 'D') && len < 8 ? 8 : len;
        int32_t reach = room;
        if (calc != nullptr) {
            const int32_t calc_reach = calc->expr->work_len - e4calc_base(calc) - 1;
            if (calc_reach > reach) reach = calc_reach;
            e->i1 = calc->expr->type;
        }
        if (pos + reach > E4MAX_LEN - 1) return overflow(p);

        const int32_t key_width = e4key_width(type, len);
        if (u4alloc_again(code, &code->stored_key, &code->stored_key_len, static_cast<uint32_t>(key_width + 1)) < 0)
            return -1;

        int32_t size = 1;
        for (int16_t j = 0; j < np; ++j) size += parms[j].size;
        e->result_pos = static_cast<int16_t>(pos);
        e->len = static_cast<int16_t>(len);
        e->num_entries = static_cast<int16_t>(size);
        if (pos + reach > work_end) work_end = pos + reach;

        n = static_cast<int16_t>(n - np);
        Slot *s = stack + n;
        s->type = type;
        s->len = len;
        s->next = pos + room;
        s->entry = i;
        s->size = static_cast<int16_t>(size);
        ++n;
        if (n > E4VALUE_STACK - 1) return e4parse_error(p, ERR4_OVERFLOW, source);

        if (row == E4ROW_FIELD_M || row == E4ROW_TRIM || row == E4ROW_LTRIM || row == E4ROW_CALC) gap_maker = true;
    }

    if (n != 1) return e4parse_error(p, ERR4_RESULT, source);
    for (int16_t i = 0; i < p->expr.info_n; ++i) entries[i].routine = e4functions[entries[i].function_index].routine;
    p->expr.work_len = static_cast<int16_t>(work_end + 1);
    if (u4alloc_again(code, &code->expr_work_buf, &code->expr_buf_len, static_cast<uint32_t>(p->expr.work_len)) < 0)
        return -1;
    p->expr.len = static_cast<int16_t>(stack[0].len);
    p->expr.type = stack[0].type;
    return 0;
}
