// Zap: removes a contiguous range of records from a table, whatever their deletion flags.
//
// The records after the range move down over it through one sequential reader and one
// sequential writer on the same file, the file is cut and the header gets the new count.
// The memo file is not touched.

#include <cstring>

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

    CODE4 *code = data->engine;
    const bool was_running = opt4running(code);
    if (was_running) d4opt_suspend(code);

    char *read_buf, *write_buf;
    const uint16_t size = d4copy_buffers_alloc(data, &read_buf, &write_buf);

    const uint16_t width = data->record_width;
    FILE4SEQ_READ reader;
    FILE4SEQ_WRITE writer;
    file4seq_write_init(&writer, &data->file, to, write_buf, size);

    // Records after the range that lie beyond any position a file can hold are not there
    // to be moved (the header's count can say anything another program wrote into it).
    int32_t moved = 0;
    const int32_t from = last < count ? d4record_pos_checked(data, last + 1) : -1;
    if (from >= 0) {
        file4seq_read_init(&reader, &data->file, from, read_buf, size);
        for (int32_t i = last; i < count; ++i) {
            // A record cut off by the end of the file ends the pass (see pack).
            if (file4seq_read(&reader, data->record, width) != width) break;
            if (file4seq_write(&writer, data->record, width) < 0) break;
            ++moved;
        }
    }

    const char end_mark = 0x1A;
    file4seq_write(&writer, &end_mark, 1);
    const int16_t flushed = file4seq_write_flush(&writer);

    d4copy_buffers_free(read_buf, write_buf);
    if (was_running) d4opt_start(code);

    // As in pack: the table is on no record, also after a failed pass.
    data->rec_num = -1;
    data->rec_num_old = -1;
    std::memset(data->record, ' ', width);

    if (flushed < 0) return -1;

    // first - 1 records before the range, then the ones moved down; when every record
    // after the range was there this is count - (last - first + 1).
    data->num_recs = (first - 1) + moved;

    // As in pack: the new count reaches the header before the file is cut.
    if (d4update_header(data, 0, 1) < 0) {
        data->num_recs = -1;
        return -1;
    }
    data->file_changed = 1;
    return file4lenSet(&data->file,
                       int32_t(uint32_t(data->header_len) + uint32_t(data->num_recs) * width + 1));
}
