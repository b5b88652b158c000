// What pack and zap share: the frame around their pass, the copy pass itself and the cut.
// Records move down in place, in their order, through one sequential reader and one
// sequential writer on the table file. The writer never gets ahead of the reader, so no
// temporary file is needed.

#include <cstring>

#include "data/data4int.h"
#include "xbase4.h"

namespace {

// The two equal copy buffers of a pass: as large as buffer_len allows, shrunk in steps of
// 2048 bytes while memory is short. Returns their size, or 0 (both null) when no pair
// larger than a record could be had; the pass then runs unbuffered. A buffer below 1024
// bytes gives the sequential reader and writer nothing to work with, so the search stops
// there too.
uint16_t copy_buffers_alloc(DATA4 *data, char **read_buf, char **write_buf) {
    *read_buf = nullptr;
    *write_buf = nullptr;
    int32_t size = data->engine->buffer_len;
    while (size > int32_t(data->record_width) && size >= 1024) {
        char *r = static_cast<char *>(mem4raw_alloc(uint32_t(size)));
        if (r) {
            char *w = static_cast<char *>(mem4raw_alloc(uint32_t(size)));
            if (w) {
                *read_buf = r;
                *write_buf = w;
                return uint16_t(size);
            }
            mem4raw_free(r);
        }
        size -= 2048;
    }
    return 0;
}

}  // namespace

int16_t d4remove_records(DATA4 *data, int16_t (*pass)(DATA4 *, int32_t, int32_t), int32_t first, int32_t last) {
    int16_t rc = d4lock_all(data);
    if (rc) return rc;

    CODE4 *code = data->engine;
    const bool was_running = opt4running(code);
    if (was_running) d4opt_suspend(code);

    rc = pass(data, first, last);
    if (rc == 0) {
        const int32_t n = d4reccount(data);
        data->bof_flag = data->eof_flag = (n == 0) ? 1 : 0;
        rc = d4reindex(data);
        // A header that could not be written is a failure of the operation, not a success.
        if (d4update_header(data, 1, 1) < 0 && rc == 0) rc = -1;
    }

    if (was_running) d4opt_start(code);
    return rc;
}

int32_t d4move_records(DATA4 *data, int32_t from, int32_t to, int32_t records, bool skip_deleted) {
    CODE4 *code = data->engine;
    const bool was_running = opt4running(code);
    if (was_running) d4opt_suspend(code);

    char *read_buf, *write_buf;
    const uint16_t size = copy_buffers_alloc(data, &read_buf, &write_buf);

    const uint16_t width = data->record_width;
    FILE4SEQ_READ reader;
    FILE4SEQ_WRITE writer;
    file4seq_write_init(&writer, &data->file, to, write_buf, size);

    int32_t written = 0;
    if (records > 0) {
        file4seq_read_init(&reader, &data->file, from, read_buf, size);
        for (int32_t done = 0; done < records; ++done) {
            // A record cut off by the end of the file (the count may exceed the records
            // present by one) ends the pass: its buffer would still hold the record before.
            if (file4seq_read(&reader, data->record, width) != width) break;
            if (skip_deleted && d4deleted(data)) continue;
            if (file4seq_write(&writer, data->record, width) < 0) break;
            ++written;
        }
    }

    const char end_mark = 0x1A;
    file4seq_write(&writer, &end_mark, 1);
    const int16_t flushed = file4seq_write_flush(&writer);

    mem4raw_free(read_buf);
    mem4raw_free(write_buf);
    if (was_running) d4opt_start(code);

    // The record buffer has held the records passed over and the slots have moved, even
    // when the pass failed: the table is on no record either way, so that a later write
    // cannot put another record's bytes into the old current slot.
    data->rec_num = -1;
    data->rec_num_old = -1;
    std::memset(data->record, ' ', width);

    return flushed < 0 ? -1 : written;
}

int16_t d4cut_to(DATA4 *data, int32_t count) {
    data->num_recs = count;
    // The header's count goes to the file before the file is cut, so that the table on
    // disk is readable whatever happens next: cut with a count that still includes the
    // removed records, it would no longer open.
    if (d4update_header(data, 0, 1) < 0) {
        data->num_recs = -1;
        return -1;
    }
    data->file_changed = 1;
    return file4lenSet(&data->file, int32_t(uint32_t(data->header_len) + uint32_t(count) * data->record_width + 1));
}
