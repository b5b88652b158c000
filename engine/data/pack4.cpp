// Pack: removes the records marked deleted from a table file for good.
//
// The records that stay are moved down in place, in their order, inside the frame zap
// shares (d4move.cpp). The memo file is not touched.

#include "data/data4int.h"
#include "xbase4.h"

int16_t d4pack(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4pack()");
    return d4remove_records(data, [](DATA4 *d, int32_t, int32_t) { return d4pack_data(d); }, 0, 0);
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
