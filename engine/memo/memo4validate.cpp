// Re-synchronising a record's memo block references with the record as stored, so that a
// program never rewrites an entry that another program has moved.
#include <cstring>

#include "xbase4.h"

int16_t d4validate_memo_ids(DATA4 *data) {
    if (data == nullptr) err4fatal(ERR4_PARM, "d4validate_memo_ids()");
    if (data->old_valid) return 0;
    if (data->engine->error_code < 0) return -1;
    // Not on a record: there is no stored record to take references from.
    if (data->rec_num <= 0) return 0;

    int16_t rc = d4lock(data, data->rec_num);
    if (rc != 0) return rc;
    if (d4read_old(data, data->rec_num) < 0) return -1;
    for (int16_t k = 0; k < data->num_memo_fields; ++k) {
        FIELD4 *field = data->memo_fields[k].field;
        if (field == nullptr) continue;
        memcpy(f4ptr(field), data->record_old + field->offset, field->len);
    }
    data->old_valid = 1;
    return 0;
}
