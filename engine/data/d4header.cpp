// Writing the in-memory copy of the header's first ten bytes back to the table file.

#include "data/data4int.h"
#include "xbase4.h"

int16_t d4update_header(DATA4 *data, int16_t stamp, int16_t count) {
    if (!data) err4fatal(ERR4_PARM, "d4update_header()");
    if (data->engine->error_code < 0) return -1;

    // Start and length select a slice of h: stamp and count give bytes 0-9, stamp alone 0-3, count
    // alone 4-9, neither nothing.
    int32_t start = 4;
    uint16_t len = 6;
    if (stamp) {
        u4today(data->last_update);
        start = 0;
        len = 10;
    }
    // d4open leaves num_recs at -1 for unknown, which must never reach the file as a count.
    if (count && (data->num_recs < 0 || !d4lock_test_append(data)))
        err4fatal(ERR4_INFO, "Number records unknown at update time");
    if (!count) len = uint16_t(len - 6);

    unsigned char h[10];
    h[0] = data->version;
    h[1] = data->last_update[0];
    h[2] = data->last_update[1];
    h[3] = data->last_update[2];
    // Low byte first: 300 records become 2C 01 00 00.
    const uint32_t n = uint32_t(data->num_recs);
    for (int i = 0; i < 4; ++i) h[4 + i] = uint8_t((n >> (8 * i)) & 0xFF);
    h[8] = uint8_t(data->header_len & 0xFF);
    h[9] = uint8_t(data->header_len >> 8);

    // A failed write leaves file_changed as it was.
    if (len > 0 && file4write(&data->file, start, h + start, len) < 0) return -1;
    data->file_changed = 0;
    return 0;
}
