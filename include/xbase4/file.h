// Files: handles over disk files, buffered sequential reading and writing, byte-range
// locks of files and tables, and the entry points of the block cache that the file
// operations call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "xbase4/core.h"

struct DATA4;

// One open file. All fields zero and handle -1 while closed.
struct FILE4 {
    LINK4 link;              // place on the cache's list of registered files
    int32_t hash_offset;     // start of the file's blocks in the cache's hash sequence; -1 unassigned
    int32_t cached_len;      // the file's length as the cache knows it; -1 unknown
    int8_t opt_type;         // 0 not registered; 1 table file, 2 index file, 3 other file
    int8_t writes_buffered;  // write buffering in effect: writes stay in the cache
    int16_t in_cache;        // the cache is serving this file
    char *name;              // name given at open or create time
    CODE4 *engine;           // settings and error state for every operation on the file
    int16_t handle;          // operating system handle; -1 when closed
    int8_t is_temp;          // delete the file when it is closed
    int8_t is_exclusive;     // the exclusive setting at open or create time
    int8_t is_read_only;     // opened for reading only
    int8_t owns_name;        // name points to a copy owned by this record
    int8_t write_opt;        // write buffering requested for this file
    int8_t on_disk;          // the file exists on disk (0 only for a cache-resident temporary file)
};
static_assert(std::is_trivial_v<FILE4> && std::is_standard_layout_v<FILE4>);

// Buffered sequential reader over one FILE4.
struct FILE4SEQ_READ {
    FILE4 *file;          // NULL: never set up
    int32_t position;     // file position of the next refill (unbuffered: of the next read)
    char *buffer;         // caller's buffer; NULL for unbuffered use
    uint16_t next_fill;   // bytes to read at the next refill
    uint16_t capacity;    // buffer length rounded down to a multiple of 1024
    uint16_t fill_count;  // bytes the last refill delivered
    uint16_t unread;      // bytes not yet handed out; they end at fill_count
};
static_assert(std::is_trivial_v<FILE4SEQ_READ> && std::is_standard_layout_v<FILE4SEQ_READ>);

// Buffered sequential writer over one FILE4.
struct FILE4SEQ_WRITE {
    FILE4 *file;        // the file written
    int32_t position;   // file position where the buffer's contents go (unbuffered: next write)
    char *buffer;       // caller's buffer; NULL for unbuffered use
    uint16_t capacity;  // buffer length rounded down to a multiple of 1024
    uint16_t span;      // bytes the buffer may hold before the next buffer write
    uint16_t room;      // free bytes left; the buffer holds span - room bytes
};
static_assert(std::is_trivial_v<FILE4SEQ_WRITE> && std::is_standard_layout_v<FILE4SEQ_WRITE>);

// Lock positions shared with every program that uses the tables: record n is the byte
// LOCK4_BASE + n, the append lock is the byte LOCK4_BASE, a whole file is LOCK4_SPAN bytes
// from LOCK4_BASE.
inline constexpr int32_t LOCK4_BASE = 1000000000L;
inline constexpr int32_t LOCK4_SPAN = 1000000000L;

// ---- file handles -----------------------------------------------------------------------

int16_t file4open(FILE4 *file, CODE4 *code, const char *name, int16_t own_name);
int16_t file4create(FILE4 *file, CODE4 *code, const char *name, int16_t own_name);
// name_buf (13 bytes or more) receives the generated name when given.
int16_t file4temp(FILE4 *file, CODE4 *code, char *name_buf, int16_t auto_remove);
int16_t file4close(FILE4 *file);
int16_t file4is_open(const FILE4 *file);
uint16_t file4read(FILE4 *file, int32_t pos, void *buffer, uint16_t len);
int16_t file4read_all(FILE4 *file, int32_t pos, void *buffer, uint16_t len);
int16_t file4read_error(FILE4 *file);  // reports -70 with the file's name
int16_t file4write(FILE4 *file, int32_t pos, const void *buffer, uint16_t len);
int32_t file4len(FILE4 *file);
int16_t file4lenSet(FILE4 *file, int32_t new_len);
int16_t file4low_flush(FILE4 *file, int16_t drop);
int16_t file4flush(FILE4 *file);
int16_t file4refresh(FILE4 *file);
int16_t file4replace(FILE4 *keep, FILE4 *source);

// ---- sequential reader and writer -------------------------------------------------------

void file4seq_read_init(FILE4SEQ_READ *reader, FILE4 *file, int32_t start, void *buffer, uint16_t buffer_len);
uint16_t file4seq_read(FILE4SEQ_READ *reader, void *dest, uint16_t len);
int16_t file4seq_read_all(FILE4SEQ_READ *reader, void *dest, uint16_t len);
void file4seq_write_init(FILE4SEQ_WRITE *writer, FILE4 *file, int32_t start, void *buffer, uint16_t buffer_len);
int16_t file4seq_write(FILE4SEQ_WRITE *writer, const void *source, uint16_t len);
int16_t file4seq_write_flush(FILE4SEQ_WRITE *writer);
int16_t file4seq_write_repeat(FILE4SEQ_WRITE *writer, int32_t count, char byte);

// ---- file and table locks ---------------------------------------------------------------

int16_t file4lock(FILE4 *file, int32_t start, int32_t len);
int16_t file4unlock(FILE4 *file, int32_t start, int32_t len);

int16_t d4lock(DATA4 *data, int32_t rec);
int16_t d4lock_group(DATA4 *data, const int32_t *recs, int16_t count);
int16_t d4lock_append(DATA4 *data);
int16_t d4lock_file(DATA4 *data);
int16_t d4lock_index(DATA4 *data);
int16_t d4lock_all(DATA4 *data);
int16_t d4lock_test(DATA4 *data, int32_t rec);
int16_t d4lock_test_append(DATA4 *data);
int16_t d4lock_test_file(DATA4 *data);
int16_t d4lock_test_index(DATA4 *data);
int16_t d4unlock(DATA4 *data);
int16_t d4unlock_data(DATA4 *data);
int16_t d4unlock_file(DATA4 *data);
int16_t d4unlock_append(DATA4 *data);
int16_t d4unlock_records(DATA4 *data);
int16_t d4unlock_index(DATA4 *data);
int16_t d4unlock_files(CODE4 *code);

// ---- block cache entry points -----------------------------------------------------------

// 1 when the block cache is running (started and holding its slabs), else 0.
int16_t opt4running(const CODE4 *code);
int16_t d4opt_start(CODE4 *code);
int16_t d4opt_suspend(CODE4 *code);
// flag -1, 0 or 1; kind 0 to 3 (1 table, 2 index, 3 other).
int16_t file4optimize(FILE4 *file, int16_t flag, int16_t kind);
int16_t file4optimizeWrite(FILE4 *file, int16_t flag);
void file4write_buffering(FILE4 *file, int16_t on);
// The block list of the file's kind (-1 gives the free list).
LIST4 *opt4file_find_list(FILE4 *file);
uint32_t opt4file_read(FILE4 *file, int32_t pos, void *buffer, uint32_t len);
uint32_t opt4file_write(FILE4 *file, int32_t pos, uint32_t len, const void *buffer, int16_t changed);
void opt4file_delete(FILE4 *file, int32_t new_end, int32_t old_end);
int16_t opt4flush_lst(FILE4 *file, LIST4 *list, int16_t drop);
int16_t opt4flush_write_buffer(OPT4 *opt);
