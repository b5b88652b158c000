// Index files (.ndx) and group files (.cgp).
//
// A tag is one index order over a table, kept in a file of its own: a B+ tree of
// 512-byte blocks mapping keys to record numbers. Block 0 is the header, every other
// block a node. An INDEX4 is the set of tags opened together (all tags named by one
// group file, or one lone tag file); a table keeps a list of its INDEX4 records and
// every INDEX4 a list of its TAG4 records.
#pragma once

#include <cstdint>
#include <type_traits>

#include "xbase4/core.h"
#include "xbase4/file.h"

struct CODE4;
struct DATA4;
struct EXPR4;
struct INDEX4;
struct TAG4;

// Bytes of one index block on disk and in memory.
inline constexpr int32_t B4BLOCK_SIZE = 512;

// The first 24 bytes of a tag file's header block, as held in memory. The file is always
// decoded and encoded byte by byte (little-endian); this record is never laid over the
// file's bytes.
struct NDX4HEADER {
    int32_t root;           // bytes 0-3: block number of the root node
    int32_t eof;            // bytes 4-7: number of blocks in the file (next block to append)
    uint8_t reserved8;      // byte 8: kept as read
    char key_type;          // byte 9: 'C', 'N' or 'D'
    uint8_t reserved10[2];  // bytes 10-11: kept as read
    int16_t key_len;        // bytes 12-13: key length, 1 to 100
    int16_t max_keys;       // bytes 14-15: most keys a node may hold
    int16_t numeric;        // bytes 16-17: 1 for numeric and date keys
    int16_t entry_len;      // bytes 18-19: bytes per node entry
    uint8_t reserved20[2];  // bytes 20-21: kept as read
    int16_t unique;         // bytes 22-23: nonzero for a unique tag
};

// Key comparison: (first key, second key, length) -> negative, 0, positive.
typedef int (*T4COMPARE)(const void *a, const void *b, uint16_t len);
// Builds a key from a character string (destination, string, length).
typedef void (*T4KEY_FROM_STRING)(char *dest, const char *text, int16_t len);
// Builds a key from a double (destination, value).
typedef void (*T4KEY_FROM_DOUBLE)(char *dest, double value);

// One open tag; from the engine's tag pool.
struct TAG4 {
    LINK4 link;                          // place on its INDEX4's tags list
    EXPR4 *expr;                         // the parsed key expression
    EXPR4 *filter;                       // filter expression; null for tags opened from files
    int16_t unique_mode;                 // 0, -340, 20 or 25: what a duplicate key does
    INDEX4 *index;                       // the owning index
    T4COMPARE compare;                   // key comparison chosen by key type
    T4KEY_FROM_STRING key_from_string;   // set by t4set_key_type
    T4KEY_FROM_DOUBLE key_from_double;   // null for character tags
    CODE4 *engine;                       // the engine settings record
    char name[11];                       // file base name, upper case, terminated
    LIST4 path;                          // B4BLOCKs from the root down to the current block
    FILE4 file;                          // the open tag file
    int16_t locked;                      // this process holds the tag file's lock
    int32_t known_version;               // the version last written or accepted
    int16_t header_offset;               // file position of root and eof; 0
    NDX4HEADER header;                   // header bytes 0 to 23
    int32_t version;                     // the version in memory
    int32_t header_pos;                  // file position where root and eof are rewritten; 0
    int16_t root_changed;                // root or eof changed since the last write
    LIST4 spare;                         // B4BLOCKs kept for reuse; may hold unwritten changes
};

// One open index (a group file's tags, or one lone tag); from the engine's index pool.
struct INDEX4 {
    LINK4 link;        // place on the table's list of indexes
    FILE4 group_file;  // the group file while it is read during opening; closed otherwise
    DATA4 *data;       // the owning table
    CODE4 *engine;     // the engine settings record
    LIST4 tags;        // the TAG4s; tags.current is the selected tag
    char name[11];     // base name, upper case, terminated
    MEM4 *block_pool;  // pool of B4BLOCK records shared by the index's tags
    int16_t locked;    // this process holds the locks of all the index's tag files
};

// One node block in memory; from the index's block_pool.
struct B4BLOCK {
    LINK4 link;                     // place on its tag's path or spare list
    TAG4 *tag;                      // the owning tag
    int32_t block_no;               // the block's number in the file
    int16_t changed;                // the image differs from the file
    int16_t position;               // the current entry in this block
    uint8_t image[B4BLOCK_SIZE];    // the block as stored; bytes 0-1 are the key count
};

static_assert(std::is_trivial_v<NDX4HEADER> && std::is_standard_layout_v<NDX4HEADER>);
static_assert(sizeof(NDX4HEADER) == 24);
static_assert(std::is_trivial_v<TAG4> && std::is_standard_layout_v<TAG4>);
static_assert(std::is_trivial_v<INDEX4> && std::is_standard_layout_v<INDEX4>);
static_assert(std::is_trivial_v<B4BLOCK> && std::is_standard_layout_v<B4BLOCK>);

// ---- rebuilding ---------------------------------------------------------------------------

// Rebuilds every tag of every open index of the table from the table file. 0, the result
// of locking, or -1. A table with no open index is locked and left as it is (0).
int16_t d4reindex(DATA4 *data);
