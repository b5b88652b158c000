// Memo fields: the text of a memo field held in its MEMO4FIELD buffer, read from and
// written to the table's memo file.
#include <cstring>

#include "xbase4.h"

char memo4empty_text[1];

namespace {

CODE4 *engine_of(FIELD4 *field) { return field->data->engine; }

bool in_error(FIELD4 *field) { return engine_of(field)->error_code < 0; }

void check(FIELD4 *field, const char *name) {
    if (field == nullptr) err4fatal(ERR4_PARM, name);
}

bool allocated(const MEMO4FIELD *memo) { return memo->len_max > 0; }

void set_empty(MEMO4FIELD *memo) {
    memo->contents = memo4empty_text;
    memo4empty_text[0] = '\0';
}

// No text, keeping an allocated buffer for the next one.
void clear_text(MEMO4FIELD *memo) {
    memo->len = 0;
    if (allocated(memo)) memo->contents[0] = '\0';
    else set_empty(memo);
}

// A table with memo fields whose header has no memo file: there is nowhere to read or
// write a memo entry.
int16_t memo_file_missing(FIELD4 *field) {
    return err4report(engine_of(field), ERR4_INFO, "Memo file not open");
}

}  // namespace

int16_t f4memo_assign(FIELD4 *field, const char *text) {
    check(field, "f4memo_assign()");
    if (text == nullptr) err4fatal(ERR4_PARM, "f4memo_assign()");
    if (in_error(field)) return -1;
    size_t n = strlen(text);
    // A text longer than a memo buffer can hold fails in f4memo_set_len (-920); it is
    // never cut short silently.
    return f4memo_assign_n(field, text, n > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(n));
}

int16_t f4memo_assign_n(FIELD4 *field, const char *ptr, uint16_t len) {
    check(field, "f4memo_assign_n()");
    if (ptr == nullptr && len != 0) err4fatal(ERR4_PARM, "f4memo_assign_n()");
    if (in_error(field)) return -1;
    if (field->memo == nullptr) {
        f4assign_n(field, ptr, len);
        return 0;
    }
    // The text may be a part of the memo's own buffer (its own tail, say). A text that
    // fits keeps that buffer, so it is moved in before f4memo_set_len puts the NUL behind
    // it, which could fall inside the text still to be copied.
    MEMO4FIELD *memo = field->memo;
    bool in_place = len > 0 && len <= memo->len_max;
    if (in_place) memmove(memo->contents, ptr, len);
    int16_t rc = f4memo_set_len(field, len);
    if (rc != 0) return rc;
    if (!in_place && len > 0) memcpy(memo->contents, ptr, len);
    return 0;
}

int16_t f4memo_set_len(FIELD4 *field, uint16_t len) {
    check(field, "f4memo_set_len()");
    if (in_error(field)) return -1;
    MEMO4FIELD *memo = field->memo;
    if (memo == nullptr) return 0;
    if (memo->len_max < len) {
        if (allocated(memo)) mem4raw_free(memo->contents);
        set_empty(memo);
        memo->len_max = 0;
        memo->len = 0;
        char *buf = static_cast<char *>(mem4alloc_report(engine_of(field), uint32_t(len) + 1));
        if (buf == nullptr) {
            memo->status = 1;
            return ERR4_MEMORY;
        }
        memo->contents = buf;
        memo->len_max = len;
    }
    memo->len = len;
    if (allocated(memo)) memo->contents[len] = '\0';
    else set_empty(memo);
    memo->status = 0;
    memo->is_changed = 1;
    field->data->record_changed = 1;
    return 0;
}

uint16_t f4memo_len(FIELD4 *field) {
    check(field, "f4memo_len()");
    MEMO4FIELD *memo = field->memo;
    if (memo == nullptr) return field->len;
    if (memo->status == 1) {
        if (f4memo_read(field) != 0) return 0;
        memo->status = 0;
    }
    return memo->len;
}

char *f4memo_ptr(FIELD4 *field) {
    check(field, "f4memo_ptr()");
    MEMO4FIELD *memo = field->memo;
    if (memo == nullptr) return f4ptr(field);
    if (memo->status == 1) {
        if (f4memo_read(field) != 0) return nullptr;
        memo->status = 0;
    }
    if (memo->contents == nullptr) set_empty(memo);
    return memo->contents;
}

char *f4memo_str(FIELD4 *field) {
    check(field, "f4memo_str()");
    if (field->memo == nullptr) return file4str(field);
    return f4memo_ptr(field);
}

uint16_t f4memo_ncpy(FIELD4 *field, char *buffer, uint16_t size) {
    check(field, "f4memo_ncpy()");
    if (field->memo == nullptr) return f4ncpy(field, buffer, size);
    if (size == 0) return 0;
    if (buffer == nullptr) err4fatal(ERR4_PARM, "f4memo_ncpy()");
    if (in_error(field)) return 0;
    uint16_t n = f4memo_len(field);
    if (n >= size) n = uint16_t(size - 1);
    const char *text = n > 0 ? f4memo_ptr(field) : nullptr;
    if (text == nullptr) n = 0;
    if (n > 0) memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}

void f4memo_free(FIELD4 *field) {
    check(field, "f4memo_free()");
    MEMO4FIELD *memo = field->memo;
    if (memo == nullptr) return;
    if (allocated(memo)) mem4raw_free(memo->contents);
    set_empty(memo);
    memo->status = 1;
    memo->len_max = 0;
}

void f4memo_reset(FIELD4 *field) {
    check(field, "f4memo_reset()");
    MEMO4FIELD *memo = field->memo;
    if (memo == nullptr) return;
    memo->len = 0;
    memo->status = 1;
}

int16_t f4memo_read(FIELD4 *field) {
    check(field, "f4memo_read()");
    if (in_error(field)) return -1;
    MEMO4FIELD *memo = field->memo;
    if (memo != nullptr) memo->is_changed = 0;
    DATA4 *data = field->data;
    if (d4recno(data) < 0) {
        // No record: every memo reads as empty.
        if (memo != nullptr) clear_text(memo);
        return 0;
    }
    if (engine_of(field)->read_lock != 0) {
        int16_t rc = d4validate_memo_ids(data);
        if (rc != 0) return rc;
    }
    return f4memo_read_low(field) != 0 ? int16_t(-1) : int16_t(0);
}

int16_t f4memo_read_low(FIELD4 *field) {
    check(field, "f4memo_read_low()");
    if (in_error(field)) return -1;
    MEMO4FIELD *memo = field->memo;
    if (memo == nullptr) err4fatal(ERR4_INFO, "Expected memo field non-existant in f4memo_read_low()");
    DATA4 *data = field->data;
    int32_t block = file4long(field);
    if (block <= 0) {
        // No memo: an allocated buffer is kept for the next text rather than dropped.
        clear_text(memo);
        return 0;
    }
    if (!file4is_open(&data->memo_file.file)) return memo_file_missing(field);

    // The buffer's usable size goes in; a buffer of exactly the memo's size comes back.
    if (!allocated(memo)) memo->contents = nullptr;
    uint16_t len = memo->len_max;
    int16_t rc = memo4file_read_entry(&data->memo_file, block, &memo->contents, &len);
    memo->len_max = len;
    if (rc != 0) {
        // A failed read keeps whatever buffer is held, with no text in it.
        memo->len = 0;
        if (len > 0 && memo->contents != nullptr) memo->contents[0] = '\0';
        else {
            memo->len_max = 0;
            set_empty(memo);
        }
        return rc;
    }
    memo->len = len;
    if (len > 0) memo->contents[len] = '\0';
    else set_empty(memo);
    return 0;
}

int16_t f4memo_update(FIELD4 *field) {
    check(field, "f4memo_update()");
    if (in_error(field)) return -1;
    if (field->memo != nullptr && field->memo->is_changed) return f4memo_write(field);
    return 0;
}

int16_t f4memo_write(FIELD4 *field) {
    check(field, "f4memo_write()");
    if (in_error(field)) return -1;
    MEMO4FIELD *memo = field->memo;
    if (memo == nullptr) err4fatal(ERR4_PARM, "f4memo_write()");
    DATA4 *data = field->data;
    int16_t rc = d4validate_memo_ids(data);
    if (rc != 0) return rc;
    // A buffer still to be read holds no text to write (f4memo_reset or f4memo_free gave
    // it up, or a failed f4memo_set_len): writing it would store an empty text, or bytes
    // from beyond the buffer, over the memo, so the stored one is left as it is.
    if (memo->status != 0) {
        memo->is_changed = 0;
        return 0;
    }

    int32_t old_block = file4long(field);
    int32_t new_block = old_block;
    if (memo->len > 0 && !file4is_open(&data->memo_file.file)) return memo_file_missing(field);
    rc = memo4file_write(&data->memo_file, &new_block, memo->contents, memo->len);
    if (rc != 0) return rc;
    if (new_block != old_block) {
        if (new_block != 0) f4assign_long(field, new_block);
        else f4assign(field, " ");
    }
    memo->is_changed = 0;
    return 0;
}
