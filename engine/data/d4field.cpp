// Fields by name and number, and the table's alias.

#include "data/data4int.h"
#include "xbase4.h"

namespace {

// Field names compare without regard to ASCII case: the request is upper-cased, and a
// table written by another program may hold its names in lower case.
bool same_name(const char *upper, const char *stored) {
    // Only the stored name is folded here, so the other argument must already be upper case. Both
    // strings must end together: "NAME" does not match "NAME1", nor the reverse.
    for (;; ++upper, ++stored) {
        char c = *stored;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (*upper != c) return false;
        if (c == '\0') return true;
    }
}

}  // namespace

int16_t d4field_number(DATA4 *data, const char *name) {
    if (!data) err4fatal(ERR4_PARM, "d4field_number()");
    if (name) {
        char buf[256];
        // The work is done on a copy, cut at 255 characters, so the caller's string is never
        // altered.
        u4ncpy(buf, name, int16_t(sizeof buf));
        c4trim_size(buf, int16_t(sizeof buf));
        c4to_upper(buf);
        if (data->fields) {
            // The result counts from 1, and of two fields with the same name the lower number
            // wins.
            for (int16_t i = 0; i < data->num_fields; ++i)
                if (same_name(buf, data->fields[i].name)) return int16_t(i + 1);
        }
    }
    // A null name skips the search and ends here too; -1 comes back whether or not the miss is
    // reported.
    if (data->engine->field_name_error) err4report(data->engine, ERR4_FIELD_NAME, name);
    return -1;
}

FIELD4 *d4field(DATA4 *data, const char *name) {
    if (!data) err4fatal(ERR4_PARM, "d4field()");
    const int16_t j = d4field_number(data, name);
    if (j < 1) return nullptr;
    return &data->fields[j - 1];
}

FIELD4 *d4fieldj(DATA4 *data, int16_t j) {
    if (!data || j <= 0) err4fatal(ERR4_PARM, "d4fieldj()");
    // Unlike d4field, which returns null for an unknown name, a number past the last field is
    // fatal.
    if (!data->fields || j > data->num_fields) err4fatal(ERR4_INFO, "d4fieldj()");
    return &data->fields[j - 1];
}

int16_t d4num_fields(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4num_fields()");
    return data->num_fields;
}

uint16_t d4record_width(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4record_width()");
    return data->record_width;
}

char *d4alias(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4alias()");
    return data->alias;
}

void d4alias_set(DATA4 *data, const char *alias) {
    if (!data || !alias) err4fatal(ERR4_PARM, "d4alias_set()");
    // An alias longer than the array is cut to fit and still terminated.
    u4ncpy(data->alias, alias, int16_t(sizeof data->alias));
    c4to_upper(data->alias);
}
