// Moving through a table: to a record by number, to the top, the bottom, the end.

#include <cstring>

#include "data/data4int.h"
#include "xbase4.h"

int16_t d4go_data(DATA4 *data, int32_t rec) {
    if (!data) err4fatal(ERR4_PARM, "d4go_data()");
    CODE4 *code = data->engine;
    if (code->error_code < 0) return -1;

    // A record whose bytes lie beyond what a file can address is beyond the end of file.
    const int32_t pos = d4record_pos_checked(data, rec);
    if (pos >= 0) {
        const uint16_t got = file4read(&data->file, pos, data->record, data->record_width);
        if (code->error_code < 0) return -1;
        if (got == data->record_width) {
            data->rec_num = rec;
            return 0;
        }
    }
    d4blank_buffer(data, data->record);
    data->rec_num = -1;
    if (code->go_error) return err4report(code, ERR4_READ, data->file.name);
    return R4_NO_RECORD;
}

int16_t d4go(DATA4 *data, int32_t rec) {
    if (!data) err4fatal(ERR4_PARM, "d4go()");
    CODE4 *code = data->engine;

    int16_t rc = d4update_record(data, 0);
    if (rc) return rc;

    if (!d4lock_test(data, rec)) {
        rc = d4unlock_data(data);
        if (rc) return rc;
        // Record numbers below 1 name no record and have no lock byte; d4go_data refuses them.
        if (code->read_lock && rec > 0) {
            rc = d4lock(data, rec);
            if (rc) return rc;
        }
    }

    // A record locked by us must come from the file, not from blocks cached before the lock.
    const bool fresh = !data->old_valid && data->file.in_cache && !data->file_locked && d4lock_test(data, rec);
    if (fresh) code->opt.read_fresh = 1;
    rc = d4go_data(data, rec);
    if (fresh) code->opt.read_fresh = 0;
    if (rc) return rc;

    data->bof_flag = 0;
    data->eof_flag = 0;
    if (d4lock_test(data, rec)) {
        std::memcpy(data->record_old, data->record, data->record_width);
        data->rec_num_old = data->rec_num;
        data->old_valid = 1;
    } else {
        data->old_valid = 0;
    }
    code->mode |= 1;
    return 0;
}

int16_t d4go_eof(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4go_eof()");
    int16_t rc = d4update_record(data, 1);
    if (rc) return rc;
    const int32_t n = d4reccount(data);
    if (n < 0) return -1;
    data->rec_num = n == INT32_MAX ? n : n + 1;
    data->eof_flag = 1;
    if (n == 0) data->bof_flag = 1;
    d4blank_buffer(data, data->record);
    return R4_EOF;
}

namespace {

// Positioned on no record by a tag at its end, or an empty table: before the first and
// after the last record.
int16_t go_nothing(DATA4 *data) {
    data->bof_flag = 1;
    return d4go_eof(data);
}

}  // namespace

int16_t d4top(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4top()");
    CODE4 *code = data->engine;
    if (code->error_code < 0) return -1;

    if (d4int_tag_selected(data))
        d4int_no_index_layer("d4top(): a tag is selected but index files are not available");

    // Record 1 is tried without the "Reading File" report, which an empty table must not show.
    const int16_t go_error = code->go_error;
    code->go_error = 0;
    const int16_t rc = d4go(data, 1);
    code->go_error = go_error;
    if (rc <= 0) return rc;
    if (d4reccount(data) > 0) return d4go(data, 1);
    return go_nothing(data);
}

int16_t d4bottom(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4bottom()");
    if (data->engine->error_code < 0) return -1;

    if (d4int_tag_selected(data))
        d4int_no_index_layer("d4bottom(): a tag is selected but index files are not available");

    const int32_t n = d4reccount(data);
    if (n > 0) return d4go(data, n);
    return go_nothing(data);
}

int16_t d4bof(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4bof()");
    if (data->engine->error_code < 0) return -1;
    return data->bof_flag;
}

int16_t d4eof(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4eof()");
    if (data->engine->error_code < 0) return -1;
    return data->eof_flag;
}
