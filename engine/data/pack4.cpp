// Pack: removes the records marked deleted from a table file for good.
//
// The records that stay are moved down in place, in their order, through one sequential
// reader and one sequential writer on the same file; the writer never gets ahead of the
// reader, so no temporary file is needed. The memo file is not touched.

#include <cstring>

#include "data/data4int.h"
#include "xbase4.h"

uint16_t d4copy_buffers_alloc(DATA4 *data, char **read_buf, char **write_buf) {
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

void d4copy_buffers_free(char *read_buf, char *write_buf) {
    mem4raw_free(read_buf);
    mem4raw_free(write_buf);
}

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

    CODE4 *code = data->engine;
    const bool was_running = opt4running(code);
    if (was_running) d4opt_suspend(code);

    char *read_buf, *write_buf;
    const uint16_t size = d4copy_buffers_alloc(data, &read_buf, &write_buf);

    const uint16_t width = data->record_width;
    const int32_t start = int32_t(data->header_len);
    FILE4SEQ_READ reader;
    FILE4SEQ_WRITE writer;
    file4seq_read_init(&reader, &data->file, start, read_buf, size);
    file4seq_write_init(&writer, &data->file, start, write_buf, size);

    int32_t kept = 0;
    for (int32_t done = 0; done < count; ++done) {
        // A record cut off by the end of the file (the count may exceed the records
        // present by one) ends the pass: its buffer would still hold the record before.
        if (file4seq_read(&reader, data->record, width) != width) break;
        if (!d4deleted(data)) {
            if (file4seq_write(&writer, data->record, width) < 0) break;
            ++kept;
        }
    }

    const char end_mark = 0x1A;
    file4seq_write(&writer, &end_mark, 1);
    const int16_t flushed = file4seq_write_flush(&writer);

    d4copy_buffers_free(read_buf, write_buf);
    if (was_running) d4opt_start(code);

    // The record buffer has held the records passed over and the slots have moved, even
    // when the pass failed: the table is on no record either way, so that a later write
    // cannot put another record's bytes into the old current slot.
    data->rec_num = -1;
    data->rec_num_old = -1;
    std::memset(data->record, ' ', width);

    if (flushed < 0) return -1;

    data->num_recs = kept;

    // The header's count goes to the file before the file is cut, so that the table on
    // disk is readable whatever happens next: cut with a count that still includes the
    // removed records, it would no longer open.
    if (d4update_header(data, 0, 1) < 0) {
        data->num_recs = -1;
        return -1;
    }
    data->file_changed = 1;
    return file4lenSet(&data->file, int32_t(d4record_position(data, kept + 1) + 1));
}
