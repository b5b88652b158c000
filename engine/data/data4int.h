// Helpers shared by the table sources (not part of the public interface).
#pragma once

#include <cstdint>

#include "xbase4.h"

// Longest name (directory included) d4open accepts; any Linux path fits.
inline constexpr int D4NAME_MAX = 4096;

// Header numbers are stored little-endian.
inline uint16_t d4get_u16(const unsigned char *b) { return uint16_t(b[0] | (b[1] << 8)); }
inline int32_t d4get_i32(const unsigned char *b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// The copy pass of pack and zap: moves `records` records from file position `from` down
// to position `to` through one sequential reader and one writer (the block cache
// suspended meanwhile), leaving out those marked deleted when skip_deleted is set, and
// writes the end mark behind them. The table is left on no record. Returns the number of
// records written, or -1 when writing failed.
int32_t d4move_records(DATA4 *data, int32_t from, int32_t to, int32_t records, bool skip_deleted);

// The frame of d4pack and d4zap around their pass over the data (pass(data, first, last)):
// every lock of the table taken and the block cache suspended meanwhile; after a pass that
// succeeded, the position flags set from the new count, the indexes rebuilt and the header
// written with the count and today's date. 0, or the first failure.
int16_t d4remove_records(DATA4 *data, int16_t (*pass)(DATA4 *, int32_t, int32_t), int32_t first, int32_t last);

// Gives the table its new record count: the header first, then the file is cut behind
// the last record and its end mark. 0 or negative.
int16_t d4cut_to(DATA4 *data, int32_t count);

// Fills the first record_width bytes of a record buffer with blanks.
void d4blank_buffer(DATA4 *data, char *buffer);

// f4memo_reset for every memo field of the table (their texts are read again before use).
void d4memo_reset_all(DATA4 *data);

// The file position of record rec as a position the file layer can address (at most
// 2^31 - 1 for the record's last byte), or -1 when the record lies beyond that.
int32_t d4record_pos_checked(DATA4 *data, int32_t rec);

// ---- the table's indexes -------------------------------------------------------------------
//
// Index files are opened only by the index layer (group files when a table is opened with
// autoOpen, single index files on request). This build has no index layer: d4open refuses
// automatic index opening, so a table's index list stays empty, the walks below find no tag
// and the per-tag steps of writing, flushing and closing have nothing to do.

// The tag after tag (null: the first) over all indexes of the table, or null.
TAG4 *d4int_tag_next(DATA4 *data, TAG4 *tag);
// The selected tag of the selected index, or null.
TAG4 *d4int_tag_selected(DATA4 *data);
// Reached only when an index is on the table's list although no index layer exists to
// maintain it: a broken invariant, severe error -950 with the text given.
[[noreturn]] void d4int_no_index_layer(const char *text);
