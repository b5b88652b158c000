// Field access: typed reads and writes of a field's slice of the current-record buffer.
#include <cstring>

#include "xbase4.h"

namespace {

CODE4 *field_engine(FIELD4 *field) { return field->data->engine; }

bool in_error(FIELD4 *field) { return field_engine(field)->error_code < 0; }

void check(FIELD4 *field, const char *name) {
    if (field == nullptr) err4fatal(ERR4_PARM, name);
}

// Stored dates are 8 characters; a date field of another width (a damaged or foreign
// descriptor) is read through an 8-byte copy padded with blanks, so nothing past the
// slice is ever looked at.
void date_slice(FIELD4 *field, char out[8]) {
    uint16_t n = field->len < 8 ? field->len : 8;
    memset(out, ' ', 8);
    memcpy(out, f4ptr(field), n);
}

void assign_date(FIELD4 *field, int32_t day_number) {
    char stored[8];
    date4assign(stored, day_number);
    f4assign_n(field, stored, 8);
}

int16_t width16(uint16_t len) { return len > 0x7FFF ? int16_t(0x7FFF) : int16_t(len); }

}  // namespace

char *f4ptr(FIELD4 *field) {
    check(field, "f4ptr()");
    return field->data->record + field->offset;
}

char *f4assign_ptr(FIELD4 *field) {
    check(field, "f4assign_ptr()");
    field->data->record_changed = 1;
    return field->data->record + field->offset;
}

DATA4 *f4data(FIELD4 *field) {
    check(field, "f4data()");
    return field->data;
}

char *f4name(FIELD4 *field) {
    check(field, "f4name()");
    return field->name;
}

uint16_t f4len(FIELD4 *field) {
    check(field, "f4len()");
    return field->len;
}

int16_t f4decimals(FIELD4 *field) {
    check(field, "f4decimals()");
    return field->dec;
}

int16_t f4type(FIELD4 *field) {
    check(field, "f4type()");
    return field->type == 'F' ? int16_t('N') : field->type;
}

void f4blank(FIELD4 *field) {
    check(field, "f4blank()");
    memset(f4assign_ptr(field), ' ', field->len);
}

void f4assign(FIELD4 *field, const char *text) {
    check(field, "f4assign()");
    if (text == nullptr) err4fatal(ERR4_PARM, "f4assign()");
    size_t n = strlen(text);
    // Anything beyond the width is cut anyway; a width never exceeds 65534.
    f4assign_n(field, text, n > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(n));
}

void f4assign_n(FIELD4 *field, const char *ptr, uint16_t len) {
    check(field, "f4assign_n()");
    if (ptr == nullptr && len != 0) err4fatal(ERR4_PARM, "f4assign_n()");
    char *slice = f4assign_ptr(field);
    uint16_t n = len < field->len ? len : field->len;
    // The text may be a part of the field itself (its own tail, say).
    if (n > 0) memmove(slice, ptr, n);
    memset(slice + n, ' ', field->len - n);
}

uint16_t f4ncpy(FIELD4 *field, char *buffer, uint16_t size) {
    if (size == 0) return 0;
    check(field, "f4ncpy()");
    if (buffer == nullptr) err4fatal(ERR4_PARM, "f4ncpy()");
    uint16_t n = size <= field->len ? uint16_t(size - 1) : field->len;
    memcpy(buffer, f4ptr(field), n);
    buffer[n] = '\0';
    return n;
}

char *file4str(FIELD4 *field) {
    static char empty[1];
    check(field, "file4str()");
    CODE4 *code = field_engine(field);
    uint16_t width = field->len;
    if (code->field_buffer_len > width) {
        code->field_buffer[width] = '\0';
    } else {
        u4alloc_again(code, &code->field_buffer, &code->field_buffer_len, uint32_t(width) + 1);
    }
    // When the buffer could not be grown it holds only a leading part of the field.
    if (code->field_buffer == nullptr || code->field_buffer_len == 0) {
        empty[0] = '\0';
        return empty;
    }
    uint16_t n = code->field_buffer_len > width ? width : uint16_t(code->field_buffer_len - 1);
    memcpy(code->field_buffer, f4ptr(field), n);
    code->field_buffer[n] = '\0';
    return code->field_buffer;
}

int32_t file4long(FIELD4 *field) {
    check(field, "file4long()");
    if (field->type == 'D') {
        char stored[8];
        date_slice(field, stored);
        return date4to_julian(stored);
    }
    return c4str_to_long(f4ptr(field), width16(field->len));
}

void f4assign_long(FIELD4 *field, int32_t value) {
    check(field, "f4assign_long()");
    if (in_error(field)) return;
    if (field->type == 'D') {
        assign_date(field, value);
    } else if (field->dec == 0) {
        c4long_to_str(value, f4assign_ptr(field), width16(field->len));
    } else {
        f4assign_double(field, double(value));
    }
}

double f4double(FIELD4 *field) {
    check(field, "f4double()");
    if (field->type == 'D') {
        char stored[8];
        date_slice(field, stored);
        return double(date4to_julian(stored));
    }
    return c4str_to_double(f4ptr(field), width16(field->len));
}

int16_t f4double2(FIELD4 *field, double *result) {
    check(field, "f4double2()");
    if (result == nullptr) err4fatal(ERR4_PARM, "f4double2()");
    *result = f4double(field);
    return 0;
}

void f4assign_double(FIELD4 *field, double value) {
    check(field, "f4assign_double()");
    if (in_error(field)) return;
    if (field->type == 'D') {
        // Truncated toward zero; values no day number can hold are clamped (NaN: blank).
        int32_t day;
        if (!(value == value)) day = 0;
        else if (value >= 2147483647.0) day = 2147483647;
        else if (value <= -2147483648.0) day = -2147483647 - 1;
        else day = int32_t(value);
        assign_date(field, day);
        return;
    }
    c4dtoa45(value, f4assign_ptr(field), width16(field->len), field->dec);
}
