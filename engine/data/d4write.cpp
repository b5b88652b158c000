// Writing the current record back: memo texts, index keys, the record bytes.

#include "data/data4int.h"
#include "xbase4.h"

namespace {

// Brings every tag in step with record rec before it is written. The table has no index
// in this build (see data4int.h), so there is no tag to update.
int16_t write_keys(DATA4 *data, int32_t /*rec*/) {
    if (d4int_tag_next(data, nullptr))
        d4int_no_index_layer("d4write(): an index is open but index files are not available");
    return 0;
}

}  // namespace

int16_t d4write_data(DATA4 *data, int32_t rec) {
    if (!data || rec <= 0) err4fatal(ERR4_PARM, "d4write_data()");
    CODE4 *code = data->engine;
    if (code->error_code < 0) return -1;

    int16_t rc = d4lock(data, rec);
    if (rc) return rc;
    const int32_t pos = d4record_pos_checked(data, rec);
    if (pos < 0) return err4report(code, ERR4_WRITE, data->file.name);
    data->record_changed = 0;
    data->file_changed = 1;
    rc = file4write(&data->file, pos, data->record, data->record_width);
    // The change is still only in memory: keep it pending, so that a later update (after
    // the caller has dealt with the error) writes it instead of dropping it.
    if (rc < 0) data->record_changed = 1;
    return rc;
}

int16_t d4write(DATA4 *data, int32_t rec) {
    if (!data || rec <= 0) err4fatal(ERR4_PARM, "d4write()");
    if (data->engine->error_code < 0) return -1;

    const int16_t changed = data->record_changed;
    data->record_changed = 0;
    int16_t rc;
    if (data->num_memo_fields > 0) {
        rc = d4validate_memo_ids(data);
        if (rc) {
            data->record_changed = changed;
            return rc;
        }
    }
    rc = write_keys(data, rec);
    data->record_changed = changed;
    if (rc) return rc;

    int16_t memo_result = 0;
    if (data->memo_fields) {
        for (int16_t i = 0; i < data->num_memo_fields; ++i) {
            rc = f4memo_update(data->memo_fields[i].field);
            if (rc < 0) return -1;
            if (rc > 0) memo_result = rc;
        }
    }

    rc = d4write_data(data, rec);
    if (rc < 0) return -1;
    // The record lock was not granted: nothing was written, which must not pass for success.
    if (rc > 0) return rc;
    return memo_result;
}

int16_t d4update_record(DATA4 *data, int16_t unlock) {
    if (!data) err4fatal(ERR4_PARM, "d4update_record()");
    if (data->engine->error_code < 0) return -1;

    if (data->rec_num <= 0 || data->eof_flag) {
        d4memo_reset_all(data);
        data->record_changed = 0;
        return 0;
    }
    if (data->record_changed) {
        const int16_t rc = d4write(data, data->rec_num);
        if (rc) return rc;
    }
    d4memo_reset_all(data);
    data->rec_num_old = -1;
    if (unlock && d4unlock_records(data) < 0) return -1;
    return 0;
}

int16_t d4update(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4update()");
    if (data->engine->error_code < 0) return -1;
    const int16_t rc = d4update_record(data, 0);
    if (rc) return rc;
    // Each tag's changed blocks would be written here; the table has no index in this build.
    if (d4int_tag_next(data, nullptr))
        d4int_no_index_layer("d4update(): an index is open but index files are not available");
    return 0;
}
