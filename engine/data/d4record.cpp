// The record buffer: reading records, the record count, the deletion flag, the change flag.

#include "data/data4int.h"
#include "xbase4.h"

// Locates and reads records and tracks the state of the table's record buffer. Byte 0 of that
// buffer is the deletion flag, blank or '*'. Blanking, deleting and recalling change memory only
// and set record_changed, which d4update_record tests before it writes the record. A second
// buffer, record_old, is filled through d4read, and rec_num_old tells which record it holds.
uint32_t d4record_position(DATA4 *data, int32_t rec) {
    if (!data || rec <= 0) err4fatal(ERR4_PARM, "d4record_position()");
    return uint32_t(data->header_len) + uint32_t(rec - 1) * uint32_t(data->record_width);
}

int16_t d4read(DATA4 *data, int32_t rec, char *buffer) {
    if (!data || rec <= 0 || !buffer) err4fatal(ERR4_PARM, "d4read()");
    CODE4 *code = data->engine;
    if (code->error_code < 0) return -1;
    const int32_t pos = d4record_pos_checked(data, rec);
    if (pos < 0) return R4_NO_RECORD;  // beyond anything a file can hold
    const uint16_t got = file4read(&data->file, pos, buffer, data->record_width);
    if (code->error_code < 0) return -1;
    // A partial record counts as none: with a record width of 25, 24 bytes read still give
    // R4_NO_RECORD.
    return got == data->record_width ? 0 : R4_NO_RECORD;
}

int16_t d4read_old(DATA4 *data, int32_t rec) {
    if (!data || rec <= 0) err4fatal(ERR4_PARM, "d4read_old()");
    CODE4 *code = data->engine;
    if (code->error_code < 0) return -1;
    if (rec == data->rec_num_old) return 0;

    // Cleared before record_old is overwritten, so that a failed read cannot leave the former
    // number standing for it.
    data->rec_num_old = -1;
    const bool fresh = data->file.in_cache != 0;
    // The option belongs to the CODE4, not to this table, so it is raised for this one read and
    // lowered before any return.
    if (fresh) code->opt.read_fresh = 1;
    const int16_t rc = d4read(data, rec, data->record_old);
    if (fresh) code->opt.read_fresh = 0;
    if (rc < 0) return -1;
    // A record that is not there gets blanks as its old content and still counts as loaded: asking
    // again reads nothing.
    if (rc > 0) d4blank_buffer(data, data->record_old);
    data->rec_num_old = rec;
    return 0;
}

int32_t d4reccount(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4reccount()");
    if (data->engine->error_code < 0) return -1;
    // A negative num_recs means no count is held, and the header is read again.
    if (data->num_recs >= 0) return data->num_recs;

    unsigned char b[4];
    if (file4read(&data->file, 4, b, 4) < 4) return -1;
    const int32_t count = d4get_i32(b);
    if (count < 0) return -1;
    // Held in memory only while no other program can append.
    if (d4lock_test_append(data)) data->num_recs = count;
    return count;
}

int32_t d4recno(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4recno()");
    return data->rec_num;
}

char *d4record(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4record()");
    return data->record;
}

void d4blank(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4blank()");
    d4blank_buffer(data, data->record);
    data->record_changed = 1;
}

namespace {

void check_flag(DATA4 *data, const char *text) {
    const char flag = data->record[0];
    if (flag != ' ' && flag != '*') err4fatal(ERR4_INFO, text);
}

}  // namespace

void d4delete(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4delete()");
    check_flag(data, "d4delete() - invalid deletion flag detected");
    if (data->record[0] != '*') {
        data->record[0] = '*';
        data->record_changed = 1;
    }
}

void d4recall(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4recall()");
    check_flag(data, "d4recall() - invalid deletion flag");
    if (data->record[0] != ' ') {
        data->record[0] = ' ';
        data->record_changed = 1;
    }
}

int16_t d4deleted(DATA4 *data) {
    if (!data) err4fatal(ERR4_PARM, "d4deleted()");
    check_flag(data, "d4delete() - invalid deletion flag detected");
    return data->record[0] != ' ' ? 1 : 0;
}

int16_t d4changed(DATA4 *data, int16_t flag) {
    if (!data) err4fatal(ERR4_PARM, "d4changed()");
    const int16_t previous = data->record_changed;
    // A negative flag only queries; zero clears the mark and a positive value sets it.
    if (flag >= 0) data->record_changed = flag > 0 ? 1 : 0;
    return previous;
}
