// Zap: removes a contiguous range of records from a table, whatever their deletion flags.
//
// The records after the range move down over it, inside the frame pack shares
// (d4move.cpp); the header gets the new count and the file is cut. The memo file is not
// touched.

#include "data/data4int.h"
#include "xbase4.h"

int16_t d4zap(DATA4 *data, int32_t first, int32_t last) {
    if (!data || first < 0 || last < 0) err4fatal(ERR4_PARM, "d4zap()");
    return d4remove_records(data, d4zap_data, first, last);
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
