// Memo files (.dbt) and memo fields.
//
// A memo file is a run of 512-byte blocks. Block 0 holds, in its first 4 bytes, the
// number of the next free block (little-endian, 32-bit); every other entry starts at the
// beginning of a block and runs over consecutive blocks: the text, then one byte 0x1A.
// A record's memo field holds the number of the entry's first block as 10 decimal
// characters (all blanks, or 0, for no memo).
#pragma once

#include <cstdint>

#include "xbase4/core.h"
#include "xbase4/file.h"

struct DATA4;
struct FIELD4;

// One table's memo file; embedded in DATA4, owned by the table.
struct MEMO4FILE {
    FILE4 file;          // the open memo file; its handle is -1 while no memo file is open
    int16_t block_size;  // bytes per block; always 512
    DATA4 *data;         // the owning table
};

// One memo field's text buffer; DATA4 holds an array of them in field order.
struct MEMO4FIELD {
    int16_t is_changed;  // 1: new text assigned and not yet written to the memo file
    int16_t status;      // 1: contents must be read from the memo file before use
    char *contents;      // the text, NUL-terminated; memo4empty_text while nothing is allocated
    uint16_t len;        // length of the text
    uint16_t len_max;    // bytes allocated for contents less one; 0 = nothing allocated
    FIELD4 *field;       // back pointer to the field
};

// The one shared empty text that contents point to while nothing is allocated (never
// released). A MEMO4FIELD fresh from a zero-filled allocation may also hold NULL there;
// both mean "nothing allocated". To release a field's buffer call f4memo_free.
extern char memo4empty_text[1];

// ---- memo fields -------------------------------------------------------------------------
int16_t f4memo_assign(FIELD4 *field, const char *text);
int16_t f4memo_assign_n(FIELD4 *field, const char *ptr, uint16_t len);
int16_t f4memo_set_len(FIELD4 *field, uint16_t len);
uint16_t f4memo_len(FIELD4 *field);
char *f4memo_ptr(FIELD4 *field);
char *f4memo_str(FIELD4 *field);
uint16_t f4memo_ncpy(FIELD4 *field, char *buffer, uint16_t size);
void f4memo_free(FIELD4 *field);
void f4memo_reset(FIELD4 *field);
int16_t f4memo_read(FIELD4 *field);
int16_t f4memo_read_low(FIELD4 *field);
int16_t f4memo_update(FIELD4 *field);
int16_t f4memo_write(FIELD4 *field);

// ---- memo file entries -------------------------------------------------------------------

// Writes a text as an entry: in place over the entry starting at *block when the text and
// its terminator fit in the blocks that entry spans, else at the next free block. *block
// receives the entry's first block (0 for an empty text, which writes nothing).
// 0, negative, or 50 when the next-free counter's lock is not granted.
int16_t memo4file_write(MEMO4FILE *memo, int32_t *block, const char *ptr, uint16_t len);

// Reads the entry starting at block. *buffer / *len: in, a buffer of that many bytes (or
// NULL / 0); out, a buffer of exactly *len + 1 bytes holding the NUL-terminated text, or
// NULL with *len 0 for an empty memo. 0, -1 (entry past the end of the file), -920, or
// -910 when no memo file is open.
int16_t memo4file_read_entry(MEMO4FILE *memo, int32_t block, char **buffer, uint16_t *len);

// Writes the text at block * block_size followed by one byte 0x1A.
int16_t memo4file_put_entry(MEMO4FILE *memo, int32_t block, const char *ptr, uint16_t len);

// Opens the memo file of a table (d4open calls it when the header's memo bit is set).
int16_t memo4file_attach(MEMO4FILE *memo, DATA4 *data, const char *name);

// Creates a temporary memo file named after the table with the extension "TMP", next free
// block 1; it is removed when closed (memo compression).
int16_t memo4file_new(MEMO4FILE *memo, CODE4 *code, DATA4 *data);

// Locks the current record and refreshes the memo block references of the record buffer
// from the record as stored, unless record_old already holds it under lock.
int16_t d4validate_memo_ids(DATA4 *data);
