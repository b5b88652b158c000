// Tables (.dbf): the open-table record DATA4, its field records FIELD4, opening and
// closing, field lookup, record access, the header's count and date, pack and zap.
//
// Widths: short = int16_t, unsigned = uint16_t, long = int32_t. Record numbers are
// signed 32-bit and counted from 1.
#pragma once

#include <cstdint>

struct CODE4;
struct DATA4;
struct FILE4;
struct MEMO4FIELD;

// One field of a table, in descriptor order.
struct FIELD4 {
    char name[11];       // field name, terminated; at most 10 characters
    uint16_t len;        // length in the record
    int16_t dec;         // decimals (types N and F), else 0
    int16_t type;        // the type letter, upper case
    uint16_t offset;     // position of the field's first byte in the record
    DATA4 *data;         // the table
    MEMO4FIELD *memo;    // its memo buffer record (types M and G), else null
};

// One open table; taken from the table pool of CODE4.
struct DATA4 {
    LINK4 link;               // its link on CODE4.data_list
    unsigned char version;    // header byte 0; bit 0x80 = the table has a memo file
    unsigned char last_update[3];  // header bytes 1 to 3: years since 1900, month, day
    int32_t num_recs;         // record count held in memory; -1 = read it from the file
    uint16_t header_len;      // header length: file position of record 1
    char *record;             // current record buffer, record_width + 1 bytes
    char *record_old;         // copy of the record as last read under a lock
    uint16_t record_width;    // record length including the deletion flag
    int16_t record_changed;   // the record buffer was changed since it was read
    int32_t rec_num;          // current record number; -1 = none
    int32_t rec_num_old;      // record number held in record_old; -1 = none
    FILE4 file;               // the table file
    char alias[11];           // upper case, at most 10 characters
    unsigned char old_valid;  // record_old holds the current record, taken under its lock
    CODE4 *engine;            // the owning engine record
    FIELD4 *fields;           // one entry per field, in descriptor order
    int16_t num_fields;
    MEMO4FIELD *memo_fields;  // one entry per memo field, in field order
    int16_t num_memo_fields;  // fields of type M or G
    int32_t lock_slot;        // inline one-entry table of locked record numbers
    int32_t *locks;           // table of locked record numbers; initially &lock_slot
    int16_t locks_max;        // capacity of locks; 1 initially
    int16_t num_locks;        // entries of locks in use
    int16_t file_locked;      // the whole table file is locked
    int16_t append_locked;    // the append (record count) lock is held
    int16_t file_changed;     // the file was written since its header was last updated
    LIST4 indexes;            // the open index files of this table
    int16_t bof_flag;         // positioned before the first record
    int16_t eof_flag;         // positioned after the last record
    MEMO4FILE memo_file;      // the memo file; its handle is -1 while none is open
};

// ---- opening, closing, fields, alias ------------------------------------------------

// Opens the table of that name ("DBF" is added when the name has no extension). Returns
// null when it cannot be opened (reported, or a quiet result in error_code).
DATA4 *d4open(CODE4 *code, const char *name);
// Writes a pending change, stamps the header date if the file was written, releases the
// locks, closes indexes, the table file and the memo file. 0 or the last failure's code.
int16_t d4close(DATA4 *data);

FIELD4 *d4field(DATA4 *data, const char *name);          // null when not found
int16_t d4field_number(DATA4 *data, const char *name);   // from 1, or -1
FIELD4 *d4fieldj(DATA4 *data, int16_t j);                // j from 1
int16_t d4num_fields(DATA4 *data);
uint16_t d4record_width(DATA4 *data);
char *d4alias(DATA4 *data);
// Sets the alias to the first 10 characters of the text, in upper case. The caller's
// text is not changed.
void d4alias_set(DATA4 *data, const char *alias);

// ---- record access ----------------------------------------------------------------------

int16_t d4go(DATA4 *data, int32_t rec);        // 0, a positive result, or negative
int16_t d4go_data(DATA4 *data, int32_t rec);   // 0, 5 (R4_NO_RECORD), or negative
int16_t d4go_eof(DATA4 *data);                 // 3 (R4_EOF) or negative
int16_t d4top(DATA4 *data);
int16_t d4bottom(DATA4 *data);
int16_t d4bof(DATA4 *data);                    // the flag, or -1 after an error
int16_t d4eof(DATA4 *data);
// Reads record rec (record_width bytes) into buffer: 0, 5 when not all of it exists, -1.
int16_t d4read(DATA4 *data, int32_t rec, char *buffer);
int16_t d4read_old(DATA4 *data, int32_t rec);  // into record_old: 0 or -1
int32_t d4reccount(DATA4 *data);               // the record count, or -1
int32_t d4recno(DATA4 *data);
char *d4record(DATA4 *data);
uint32_t d4record_position(DATA4 *data, int32_t rec);
void d4blank(DATA4 *data);
void d4delete(DATA4 *data);
void d4recall(DATA4 *data);
int16_t d4deleted(DATA4 *data);
// Returns the previous record_changed; flag > 0 sets it, 0 clears it, < 0 only reads.
int16_t d4changed(DATA4 *data, int16_t flag);
int16_t d4update_record(DATA4 *data, int16_t unlock);
int16_t d4update(DATA4 *data);
int16_t d4write(DATA4 *data, int32_t rec);
int16_t d4write_data(DATA4 *data, int32_t rec);
int16_t d4flush(DATA4 *data);
int16_t d4flush_data(DATA4 *data);
int16_t d4flush_files(CODE4 *code);
// Writes the in-memory header copy back: the date (stamped today) when stamp is nonzero,
// the record count and header length when count is nonzero. 0 or -1.
int16_t d4update_header(DATA4 *data, int16_t stamp, int16_t count);

// ---- pack and zap ------------------------------------------------------------------------

int16_t d4pack(DATA4 *data);
int16_t d4pack_data(DATA4 *data);
int16_t d4zap(DATA4 *data, int32_t first, int32_t last);
int16_t d4zap_data(DATA4 *data, int32_t first, int32_t last);
