// Pack: removes the records marked deleted from a table file for good.
//
// The records that stay are moved down in place, in their order (d4move.cpp). The memo
// file is not touched.

#include "data/data4int.h"
#include "xbase4.h"

int16_t d4pack(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4pack()");

    int16_t rc = d4lock_all(data);
    if (rc) return rc;

    CODE4 *code = data->engine;
    const bool was_running = opt4running(code);
    if (was_running) d4opt_suspend(code);

    rc = d4pack_data(data);
    if (rc == 0) {
        const int32_t n = d4reccount(data);
        data->bof_flag = data->eof_flag = (n == 0) ? 1 : 0;
        rc = d4reindex(data);
        // A header that could not be written is a failure of the pack, not a success.
        if (d4update_header(data, 1, 1) < 0 && rc == 0) rc = -1;
    }

    if (was_running) d4opt_start(code);
    return rc;
}

int16_t d4pack_data(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4pack_data()");

    int16_t rc = d4lock_file(data);
    if (rc) return rc;
    rc = d4update(data);
    if (rc) return rc;
    data->file_changed = 1;

    // Without a count nothing may be written: the end mark would land on record 1.
    const int32_t count = d4reccount(data);
    if (count < 0) return -1;

    const int32_t start = int32_t(data->header_len);
    const int32_t kept = d4move_records(data, start, start, count, true);
    if (kept < 0) return -1;
    return d4cut_to(data, kept);
}
