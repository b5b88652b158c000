// Zap: removes a contiguous range of records from a table, whatever their deletion flags.
//
// The records after the range move down over it (d4move.cpp), the header gets the new
// count and the file is cut. The memo file is not touched.

#include "data/data4int.h"
#include "xbase4.h"

int16_t d4zap(DATA4 *data, int32_t first, int32_t last) {
    if (!data || first < 0 || last < 0) err4fatal(ERR4_PARM, "d4zap()");

    int16_t rc = d4lock_all(data);
    if (rc) return rc;

    CODE4 *code = data->engine;
    const bool was_running = opt4running(code);
    if (was_running) d4opt_suspend(code);

    rc = d4zap_data(data, first, last);
    if (rc == 0) {
        const int32_t n = d4reccount(data);
        data->bof_flag = data->eof_flag = (n == 0) ? 1 : 0;
        rc = d4reindex(data);
        // A header that could not be written is a failure of the zap, not a success.
        if (d4update_header(data, 1, 1) < 0 && rc == 0) rc = -1;
    }

    if (was_running) d4opt_start(code);
    return rc;
}

int16_t d4zap_data(DATA4 *data, int32_t first, int32_t last) {
    if (!data || first < 0 || last < 0) err4fatal(ERR4_PARM, "d4zap_data()");

    int16_t rc = d4lock_file(data);
    if (rc) return rc;
    rc = d4update(data);
    if (rc) return rc;
    data->file_changed = 1;

    if (first == 0) first = 1;
    const int32_t count = d4reccount(data);
    if (count < 0) return -1;
    if (first > count) return 0;
    if (last < first) return 0;
    if (last > count) last = count;
    // A range that begins beyond any position a file can hold removes nothing that is
    // there.
    const int32_t to = d4record_pos_checked(data, first);
    if (to < 0) return 0;

    // Records after the range that lie beyond any position a file can hold are not there
    // to be moved (the header's count can say anything another program wrote into it).
    const int32_t from = last < count ? d4record_pos_checked(data, last + 1) : -1;
    const int32_t moved = d4move_records(data, from, to, from >= 0 ? count - last : 0, false);
    if (moved < 0) return -1;
    // first - 1 records before the range, then the ones moved down; when every record
    // after the range was there this is count - (last - first + 1).
    return d4cut_to(data, (first - 1) + moved);
}
