// Closing a table. Every step runs even when an earlier one failed; the result is the code
// of the last failing step, or the code pending when the close began.

#include "data/data4int.h"
#include "xbase4.h"

namespace {

// Takes a step's failure code out of error_code (clearing it for the next step).
void take_step_code(CODE4 *code, int16_t *result) {
    const int16_t step = err4set(code, 0);
    if (step != 0) *result = step;
}

}  // namespace

int16_t d4close(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4close()");
    CODE4 *code = data->engine;

    int16_t result = err4set(code, 0);
    if (result == ERR4_UNIQUE) data->record_changed = 0;  // the change that caused it is dropped

    const bool file_open = file4is_open(&data->file) != 0;
    if (file_open) {
        d4update(data);
        take_step_code(code, &result);
        if (result == ERR4_UNIQUE) data->record_changed = 0;

        if (data->file_changed) {
            d4update_header(data, 1, 0);
            take_step_code(code, &result);
        }

        // Release the locks without d4unlock: its d4update would only repeat a write that
        // has just failed (and report it again).
        d4unlock_data(data);
        take_step_code(code, &result);
        d4unlock_index(data);
        take_step_code(code, &result);
    }

    // Indexes are opened only by the index layer, which this build does not contain.
    if (l4first(&data->indexes))
        d4int_no_index_layer("d4close(): an index is open but index files are not available");

    if (file_open) l4remove(&code->data_list, &data->link);

    file4close(&data->file);
    take_step_code(code, &result);

    mem4raw_free(data->record);
    data->record = nullptr;
    mem4raw_free(data->record_old);
    data->record_old = nullptr;
    mem4raw_free(data->fields);
    data->fields = nullptr;
    if (data->memo_fields) {
        for (int16_t i = 0; i < data->num_memo_fields; ++i) {
            MEMO4FIELD *m = &data->memo_fields[i];
            if (m->contents && m->contents != memo4empty_text) mem4raw_free(m->contents);
            m->contents = memo4empty_text;
        }
        mem4raw_free(data->memo_fields);
        data->memo_fields = nullptr;
    }

    if (file4is_open(&data->memo_file.file)) {
        file4close(&data->memo_file.file);
        take_step_code(code, &result);
    }

    if (data->locks_max > 1) mem4raw_free(data->locks);

    mem4free(code->data_memory, data);
    err4set(code, result);
    return result;
}
