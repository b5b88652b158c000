// Named calculations: expressions kept under a name on CODE4.calc_list, which other
// expressions call like functions without arguments.
#include <cstring>

#include "expr/e4internal.h"

namespace {

inline bool is_name_char(char c) { return u4name_char(static_cast<unsigned char>(c)) != 0; }

// Copies at most size - 1 characters of name, terminated and upper case.
void upper_name(char *out, int16_t size, const char *name) {
    u4ncpy(out, name, size);
    c4to_upper(out);
}

// The growing text of calc4rename: a local buffer first, then the heap.
struct RenameBuffer {
    CODE4 *code;
    char local[50];
    char *text;
    uint16_t size;
    uint16_t used;
    bool on_heap;
};

// Makes room for extra more bytes: 0 or -1 (reported -920).
int16_t rename_room(RenameBuffer *b, int32_t extra) {
    if (static_cast<int32_t>(b->used) + extra <= b->size) return 0;
    // The first heap block takes at least 100 bytes; later ones grow the block in use.
    uint32_t want = static_cast<uint32_t>(b->on_heap ? b->size : b->used) + static_cast<uint32_t>(extra) + 50;
    if (!b->on_heap && want < 100) want = 100;
    if (want > MEM4_MAX_PAYLOAD) {
        err4report(b->code, ERR4_MEMORY, nullptr);
        return -1;
    }
    if (b->on_heap) return u4alloc_again(b->code, &b->text, &b->size, want) < 0 ? -1 : 0;
    char *heap = static_cast<char *>(mem4alloc_report(b->code, want));
    if (heap == nullptr) return -1;
    std::memcpy(heap, b->local, b->used);
    b->text = heap;
    b->size = static_cast<uint16_t>(want);
    b->on_heap = true;
    return 0;
}

}  // namespace

CALC4 *calc4create(CODE4 *code, EXPR4 *expr, const char *name) {
    if (code == nullptr || expr == nullptr || name == nullptr) err4fatal(ERR4_PARM, "calc4create()");
    CALC4 *calc = static_cast<CALC4 *>(mem4alloc_lazy(code, &code->calc_memory, 5, sizeof(CALC4), 5, 0));
    if (calc == nullptr) return nullptr;
    l4add(&code->calc_list, &calc->link);
    calc->expr = expr;
    upper_name(calc->name, sizeof calc->name, name);

    // A numeric field on its own is read as a double. (A calculation that calls another one
    // of type N has no field to read; it stays as it is.)
    if (expr->type == 'N' && expr->info_n > 0 && expr->info[0].function_index == E4ROW_FIELD_N) {
        E4INFO *e = expr->info;
        expr->type = 'n';
        expr->len = 8;
        e->len = static_cast<int16_t>(f4len(e->field));
        e->function_index = E4ROW_FIELD_N_NUM;
        e->routine = e4functions[E4ROW_FIELD_N_NUM].routine;
        // The double needs 8 bytes where the field's text may have had fewer.
        const int16_t need = static_cast<int16_t>(calc->result_pos + 8 + 1);
        if (expr->work_len < need) expr->work_len = need;
        u4alloc_again(code, &code->expr_work_buf, &code->expr_buf_len, static_cast<uint32_t>(expr->work_len));
    }
    return calc;
}

CALC4 *calc4lookup(CODE4 *code, const char *name, uint16_t len) {
    if (code == nullptr || name == nullptr) err4fatal(ERR4_PARM, "calc4lookup()");
    char wanted[20];
    upper_name(wanted, static_cast<int16_t>(len < 20 ? len + 1 : 20), name);
    for (LINK4 *link = l4next(&code->calc_list, nullptr); link != nullptr; link = l4next(&code->calc_list, link)) {
        CALC4 *calc = reinterpret_cast<CALC4 *>(link);
        if (std::strcmp(calc->name, wanted) == 0) return calc;
    }
    return nullptr;
}

void calc4delete(CALC4 *calc) {
    if (calc == nullptr || calc->expr == nullptr) err4fatal(ERR4_PARM, "calc4delete()");
    CODE4 *code = calc->expr->code_base;
    if (calc->total != nullptr) {
        l4remove(&code->total_list, &calc->total->link);
        mem4free(code->total_memory, calc->total);
        calc->total = nullptr;
    }
    l4remove(&code->calc_list, &calc->link);
    expr4discard(calc->expr);
    calc->expr = nullptr;
    mem4free(code->calc_memory, calc);
}

void calc4reset(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "calc4reset()");
    while (code->calc_list.last != nullptr) calc4delete(reinterpret_cast<CALC4 *>(l4last(&code->calc_list)));
}

void calc4set_position(CALC4 *calc, int16_t pos) {
    if (calc == nullptr || calc->expr == nullptr) err4fatal(ERR4_PARM, "calc4set_position()");
    EXPR4 *expr = calc->expr;
    // The entries are moved from where they actually are (the final result sits at the
    // base of the layout): that is result_pos, unless the expression was replaced since.
    const int16_t diff = static_cast<int16_t>(pos - e4calc_base(calc));
    calc->result_pos = pos;
    if (diff == 0) return;
    for (int16_t i = 0; i < expr->info_n; ++i) expr->info[i].result_pos = static_cast<int16_t>(expr->info[i].result_pos + diff);
    // The work buffer the entries need moves with them.
    expr->work_len = static_cast<int16_t>(expr->work_len + diff);
}

int16_t calc4rename(EXPR4 **expr_ptr, const char *old_name, const char *new_name) {
    if (expr_ptr == nullptr || *expr_ptr == nullptr || old_name == nullptr || new_name == nullptr)
        err4fatal(ERR4_PARM, "calc4rename()");
    EXPR4 *expr = *expr_ptr;
    const char *src = expr->source;
    const int32_t old_len = static_cast<int32_t>(std::strlen(old_name));
    const int32_t new_len = static_cast<int32_t>(std::strlen(new_name));
    if (old_len == 0) return 1;

    RenameBuffer b;
    b.code = expr->code_base;
    b.text = b.local;
    b.size = sizeof b.local;
    b.used = 0;
    b.on_heap = false;

    bool replaced = false;
    int16_t rc = 0;
    const int32_t src_len = static_cast<int32_t>(std::strlen(src));
    for (int32_t i = 0; i < src_len && rc == 0;) {
        const bool boundary_before = i == 0 || !is_name_char(src[i - 1]);
        if (boundary_before && i + old_len <= src_len && std::memcmp(src + i, old_name, static_cast<size_t>(old_len)) == 0 &&
            (i + old_len == src_len || !is_name_char(src[i + old_len]))) {
            rc = rename_room(&b, new_len + 1);
            if (rc == 0) {
                std::memcpy(b.text + b.used, new_name, static_cast<size_t>(new_len));
                b.used = static_cast<uint16_t>(b.used + new_len);
                replaced = true;
            }
            i += old_len;
        } else {
            rc = rename_room(&b, 2);
            if (rc == 0) b.text[b.used++] = src[i];
            ++i;
        }
    }
    if (rc == 0 && replaced) {
        b.text[b.used] = 0;
        EXPR4 *parsed = expr4parse(expr->data, b.text);
        if (parsed != nullptr) {
            expr4discard(expr);
            *expr_ptr = parsed;
        }
    }
    if (b.on_heap) mem4raw_free(b.text);
    if (rc != 0) return -1;
    return replaced ? 0 : 1;
}
