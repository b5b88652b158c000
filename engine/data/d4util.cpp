// Small helpers of the table sources: blanking buffers, memo resets, record positions, and
// the walk over a table's indexes.

#include <cstring>

#include "data/data4int.h"
#include "xbase4.h"

// Fills record buffers with blanks, resets memo fields, turns record numbers into file positions
// and steps through the two-level list of indexes and their tags.
void d4blank_buffer(DATA4 *data, char *buffer) {
    if (buffer) std::memset(buffer, ' ', data->record_width);
}

void d4memo_reset_all(DATA4 *data) {
    if (!data->memo_fields) return;
    for (int16_t i = 0; i < data->num_memo_fields; ++i) {
        if (data->memo_fields[i].field) f4memo_reset(data->memo_fields[i].field);
    }
}

int32_t d4record_pos_checked(DATA4 *data, int32_t rec) {
    if (rec <= 0) return -1;
    // The sum is taken in 64 bits because it can pass 32: record 100,000,001 at width 50 starts
    // 5,000,000,000 bytes behind the header, and the result is -1.
    const int64_t pos = int64_t(data->header_len) + int64_t(rec - 1) * int64_t(data->record_width);
    if (pos + int64_t(data->record_width) > int64_t(INT32_MAX)) return -1;
    return int32_t(pos);
}

TAG4 *d4int_tag_next(DATA4 *data, TAG4 *tag) {
    INDEX4 *index;
    if (tag) {
        LINK4 *next = l4next(&tag->index->tags, &tag->link);
        // The cast from link to tag holds only while link is the first member of TAG4; INDEX4
        // needs the same.
        if (next) return reinterpret_cast<TAG4 *>(next);
        index = reinterpret_cast<INDEX4 *>(l4next(&data->indexes, &tag->index->link));
    } else {
        index = reinterpret_cast<INDEX4 *>(l4first(&data->indexes));
    }
    if (!index) return nullptr;
    return reinterpret_cast<TAG4 *>(l4first(&index->tags));
}

TAG4 *d4int_tag_selected(DATA4 *data) {
    INDEX4 *index = reinterpret_cast<INDEX4 *>(data->indexes.current);
    if (!index) return nullptr;
    return reinterpret_cast<TAG4 *>(index->tags.current);
}

void d4int_no_index_layer(const char *text) {
    err4fatal(ERR4_RESULT, text);
}
