// Flushing a table's files (and every open table of an engine) to disk.

#include "data/data4int.h"
#include "xbase4.h"

int16_t d4flush_data(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4flush_data()");
    int16_t rc = d4update_record(data, 0);
    // The files are flushed whatever the record's write gave; a failed flush is a failure.
    int16_t flushed = 0;
    if (file4is_open(&data->file)) flushed = file4flush(&data->file);
    if (data->num_memo_fields > 0 && file4is_open(&data->memo_file.file)) {
        const int16_t memo_flushed = file4flush(&data->memo_file.file);
        if (memo_flushed < 0) flushed = memo_flushed;
    }
    if (rc == 0 && flushed < 0) rc = -1;
    return rc;
}

int16_t d4flush(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4flush()");
    const int16_t rc = d4flush_data(data);
    // Each tag would be flushed here; the table has no index in this build.
    if (d4int_tag_next(data, nullptr))
        d4int_no_index_layer("d4flush(): an index is open but index files are not available");
    return rc;
}

int16_t d4flush_files(CODE4 *code) {
    if (!code) err4fatal(ERR4_PARM, "d4flush_files()");
    int16_t result = 0;
    for (LINK4 *link = l4first(&code->data_list); link; link = l4next(&code->data_list, link)) {
        const int16_t rc = d4flush(reinterpret_cast<DATA4 *>(link));
        if (rc != 0) result = rc;
    }
    return result;
}
