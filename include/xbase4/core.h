// Engine core: the engine record CODE4 with its settings, error reporting, the guarded
// allocator with its pools, intrusive lists, name utilities and the value conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct CODE4;
struct DATA4;
struct FILE4;
struct OPT4BLOCK;

// ---- lists ------------------------------------------------------------------------------

// One link of an intrusive circular doubly linked list. A record that can be on a list
// begins with its LINK4, so a pointer to the record is a pointer to its link.
struct LINK4 {
    LINK4 *next;  // following link; the last link's next is the first link
    LINK4 *prev;  // preceding link; the first link's prev is the last link
};

// A list of links. An all-zero LIST4 is a valid empty list.
struct LIST4 {
    LINK4 *last;     // the last link; null when empty (the first link is last->next)
    LINK4 *current;  // cursor for the list's users; kept valid on removal
    int16_t count;   // number of links
};

// ---- memory pools -----------------------------------------------------------------------

// A pool of fixed-size units, shared between users of the same unit size unless private.
struct MEM4 {
    LINK4 link;            // place on the list of pools in use
    LIST4 chunks;          // the chunks allocated for this pool
    LIST4 free_units;      // the units that are free
    CODE4 *engine;         // the engine on whose behalf the pool was created; may be null
    int16_t start_units;   // units in the first chunk
    uint16_t unit_size;    // bytes per unit, including the 22 bytes of guard framing
    int16_t expand_units;  // units in every later chunk
    int16_t share_count;   // users sharing the pool; -1 marks a private pool
    int16_t used_units;    // units handed out and not yet freed
};

// ---- block cache state (embedded in CODE4; the cache itself lives in the file layer) ------

struct OPT4 {
    int16_t slab_count;       // slabs allocated; 0 = the cache is not running
    int32_t block_len;        // bytes per block, a power of two
    int32_t slab_len;         // bytes per slab, a multiple of block_len
    int32_t hash_seed;        // block number where the next registered file's hash offset starts
    int32_t block_count;      // slab_count * blocks_per_slab
    LIST4 free_blocks;        // blocks holding no file data
    LIST4 table_blocks;       // blocks of table files, least recently used first
    LIST4 index_blocks;       // blocks of index files, least recently used first
    LIST4 other_blocks;       // blocks of other files, least recently used first
    LIST4 *evict_last;        // eviction order over the three kind lists
    LIST4 *evict_second;
    LIST4 *evict_first;
    uint8_t last_mode;        // CODE4.mode at the last re-evaluation
    uint8_t choose_count;     // blocks taken from the kind lists since then
    int16_t keep_min;         // a kind list gives up blocks only while it holds more
    char **slabs;             // table of slab pointers
    OPT4BLOCK *block_table;   // one record per block
    uint8_t block_shift;      // log2 of block_len
    uint32_t hash_size;       // hash slots, a power of two
    uint32_t hash_mask;       // hash_size - 1
    LIST4 *hash_table;        // hash_size slots
    int16_t blocks_per_slab;  // slab_len / block_len
    LIST4 registered;         // FILE4 records registered with the cache
    uint8_t read_ahead;       // 0 none, 1 table files, 2 or 3 index files
    uint8_t read_fresh;       // reads must see other programs' current data
    char *ahead_buffer;       // slab-sized read-ahead buffer
    int32_t ahead_pos;        // file position of the read-ahead buffer's first byte
    int16_t ahead_valid;      // 1 while a read-ahead buffer is spread into blocks
    char *gather_buffer;      // slab-sized buffer collecting changed blocks for one write
    int32_t gather_start;     // file position of the first gathered byte
    int32_t gather_end;       // file position just past the last gathered byte
    int16_t gather_count;     // blocks gathered; 0 = empty
    FILE4 *gather_file;       // the file the gathered bytes belong to
    int16_t running;          // started and not suspended
};

// ---- the engine record ------------------------------------------------------------------

struct CODE4 {
    int16_t optimize_write;        // write-buffering request for files registered with the cache
    OPT4 opt;                      // the block cache's state
    uint16_t mode;                 // recent kinds of access, read by the cache
    LIST4 data_list;               // the open tables, in opening order
    int16_t default_unique_error;  // unique-key handling given to unique tags when opened
    char date_format[20];          // date picture
    uint16_t opt_block_len;        // cache block size
    uint16_t sort_pool_len;        // bytes of one chunk of the external sort
    uint16_t sort_buffer_len;      // bytes of the sort's spool-file buffer
    uint16_t buffer_len;           // bytes of each buffer of a sequential copy pass
    uint16_t memo_expr_len;        // length of a memo field's text as an expression value
    int16_t block_expand;          // index-block pool: units added per growth
    int16_t data_expand;           // table pool: units added per growth
    int16_t index_expand;          // index-file pool: units added per growth
    int16_t tag_expand;            // tag pool: units added per growth
    int16_t data_start;            // table pool: units in the first chunk
    int16_t block_start;           // index-block pool: units in the first chunk
    int16_t index_start;           // index-file pool: units in the first chunk
    int16_t tag_start;             // tag pool: units in the first chunk
    int32_t opt_memory;            // memory the cache may take
    int16_t autoOpen;              // nonzero: d4open also opens the table's index file
    int16_t create_error;          // nonzero: a failure to create a file is reported
    int16_t quiet;                 // nonzero: reports record the code and show nothing
    int16_t exclusive;             // nonzero: open and create deny-read-write
    int16_t file_flush;            // nonzero: every write is flushed to disk
    int16_t expr_error;            // nonzero: expression parse errors are reported
    int16_t field_name_error;      // nonzero: d4field reports an unknown field name
    int16_t go_error;              // nonzero: d4go reports a record beyond the end
    int16_t open_error;            // nonzero: a failure to open a file is reported
    int16_t optimize;              // cache use for newly opened files
    int16_t read_lock;             // nonzero: a record is locked before it is read
    int16_t read_only;             // 1: files are opened for reading only
    int16_t safety;                // nonzero: creating an existing file fails
    int16_t tag_name_error;        // nonzero: an unknown tag name is reported
    int16_t lock_attempts;         // tries of a lock; -1 = until granted
    MEM4 *index_memory;            // pool of INDEX4 records
    MEM4 *data_memory;             // pool of DATA4 records
    MEM4 *tag_memory;              // pool of TAG4 records
    MEM4 *calc_memory;             // pool of named-calculation records
    LIST4 calc_list;               // the named calculations
    MEM4 *total_memory;            // pool of calculation totals
    LIST4 total_list;              // the calculation totals
    int16_t error_code;            // last error code (negative) or a quiet positive result
    int16_t initialized;           // 21121 once d4init has run
    int16_t page_no;               // report page number returned by PAGENO()
    char *field_buffer;            // work buffer for a field's text, grown on demand
    uint16_t field_buffer_len;     // its length
    char *expr_work_buf;           // expression evaluation work buffer, grown on demand
    uint16_t expr_buf_len;         // its length
    char *stored_key;              // key value built from an expression
    uint16_t stored_key_len;       // size of stored_key
    int16_t block_check;           // nonzero: index blocks read are checked against their parent
    char saved_key[108];           // one index entry: child block, record number, key
};

static_assert(std::is_trivial_v<LINK4> && std::is_standard_layout_v<LINK4>);
static_assert(std::is_trivial_v<LIST4> && std::is_standard_layout_v<LIST4>);
static_assert(std::is_trivial_v<MEM4> && std::is_standard_layout_v<MEM4>);
static_assert(std::is_trivial_v<OPT4> && std::is_standard_layout_v<OPT4>);
static_assert(std::is_trivial_v<CODE4> && std::is_standard_layout_v<CODE4>);

// The value of CODE4.initialized once d4init has run.
inline constexpr int16_t CODE4_INITIALIZED = 21121;

// ---- error and result codes ---------------------------------------------------------------

// Error codes (negative) and expected results (positive).
inline constexpr int16_t ERR4_CLOSE = -10;
inline constexpr int16_t ERR4_CREATE = -20;
inline constexpr int16_t ERR4_LENGTH = -30;
inline constexpr int16_t ERR4_LENGTH_SET = -40;
inline constexpr int16_t ERR4_LOCK = -50;
inline constexpr int16_t ERR4_OPEN = -60;
inline constexpr int16_t ERR4_READ = -70;
inline constexpr int16_t ERR4_REMOVE = -80;
inline constexpr int16_t ERR4_RENAME = -90;
inline constexpr int16_t ERR4_SEEK = -100;
inline constexpr int16_t ERR4_UNLOCK = -110;
inline constexpr int16_t ERR4_WRITE = -120;
inline constexpr int16_t ERR4_DATA = -200;
inline constexpr int16_t ERR4_FIELD_NAME = -210;
inline constexpr int16_t ERR4_FIELD_TYPE = -220;
inline constexpr int16_t ERR4_RECORD_LEN = -230;
inline constexpr int16_t ERR4_ENTRY = -300;
inline constexpr int16_t ERR4_INDEX = -310;
inline constexpr int16_t ERR4_TAG_NAME = -330;
inline constexpr int16_t ERR4_UNIQUE = -340;
inline constexpr int16_t ERR4_COMMA_EXPECTED = -400;
inline constexpr int16_t ERR4_COMPLETE = -410;
inline constexpr int16_t ERR4_DATA_NAME = -420;
inline constexpr int16_t ERR4_LENGTH_ERR = -422;
inline constexpr int16_t ERR4_NOT_CONSTANT = -425;
inline constexpr int16_t ERR4_NUM_PARMS = -430;
inline constexpr int16_t ERR4_OVERFLOW = -440;
inline constexpr int16_t ERR4_RIGHT_MISSING = -450;
inline constexpr int16_t ERR4_TYPE_SUB = -460;
inline constexpr int16_t ERR4_UNREC_FUNCTION = -470;
inline constexpr int16_t ERR4_UNREC_OPERATOR = -480;
inline constexpr int16_t ERR4_UNREC_VALUE = -490;
inline constexpr int16_t ERR4_UNTERMINATED = -500;
inline constexpr int16_t ERR4_OPT = -610;
inline constexpr int16_t ERR4_OPT_SUSPEND = -620;
inline constexpr int16_t ERR4_OPT_FLUSH = -630;
inline constexpr int16_t ERR4_RELATE = -710;
inline constexpr int16_t ERR4_RELATION = -720;
inline constexpr int16_t ERR4_REPORT = -810;
inline constexpr int16_t ERR4_INFO = -910;
inline constexpr int16_t ERR4_MEMORY = -920;
inline constexpr int16_t ERR4_PARM = -930;
inline constexpr int16_t ERR4_RESULT = -950;
inline constexpr int16_t ERR4_NOT_INDEX_BUILD = -1010;
inline constexpr int16_t ERR4_NOT_MEMO_BUILD = -1020;
inline constexpr int16_t ERR4_NOT_RENAME_BUILD = -1030;
inline constexpr int16_t ERR4_NOT_WRITE_BUILD = -1040;

inline constexpr int16_t R4_EOF = 3;
inline constexpr int16_t R4_NO_RECORD = 5;
inline constexpr int16_t R4_UNIQUE_REFUSED = 20;
inline constexpr int16_t R4_UNIQUE_SKIPPED = 25;
inline constexpr int16_t R4_LOCKED = 50;
inline constexpr int16_t R4_NOT_CREATED = 60;
inline constexpr int16_t R4_NOT_OPENED = 70;

// One row of the error table.
struct ERR4DATA {
    int16_t code;
    const char *message;
};
// The error table, ended by {0, nullptr}.
extern const ERR4DATA err4table[];

// ---- engine lifecycle ---------------------------------------------------------------------

void d4init(CODE4 *code);
int16_t d4init_undo(CODE4 *code);
int16_t d4close_all(CODE4 *code);
DATA4 *d4data(CODE4 *code, const char *alias);

// ---- error reporting ----------------------------------------------------------------------

int16_t err4report3(CODE4 *code, int16_t err_code, const char *t1, const char *t2, const char *t3);
int16_t err4report(CODE4 *code, int16_t err_code, const char *text);
[[noreturn]] void err4fatal(int16_t err_code, const char *text);
int16_t err4code(CODE4 *code);
int16_t err4set(CODE4 *code, int16_t value);
const char *err4text(int16_t err_code);
[[noreturn]] void err4exit(CODE4 *code);
void err4exit_if_error(CODE4 *code);
void err4out(const char *text);
void err4out_number(int16_t err_code);

// ---- lists ----------------------------------------------------------------------------------

void l4add(LIST4 *list, LINK4 *link);
void l4add_after(LIST4 *list, LINK4 *anchor, LINK4 *link);
void l4add_before(LIST4 *list, LINK4 *anchor, LINK4 *link);
void l4remove(LIST4 *list, LINK4 *link);
LINK4 *l4pop(LIST4 *list);
LINK4 *l4first(LIST4 *list);
LINK4 *l4last(LIST4 *list);
LINK4 *l4next(LIST4 *list, LINK4 *link);
LINK4 *l4prev(LIST4 *list, LINK4 *link);
int16_t l4contains(LIST4 *list, LINK4 *link);
void l4check(LIST4 *list);

// ---- guarded memory -------------------------------------------------------------------------

// Framing of a guarded block: 10 guard bytes, a 16-bit total length, the payload, 10 guard
// bytes.
inline constexpr uint32_t MEM4_FRAME = 22;
inline constexpr uint32_t MEM4_PAYLOAD_OFFSET = 12;
inline constexpr uint32_t MEM4_MAX_PAYLOAD = 65535 - MEM4_FRAME;  // 65513
inline constexpr int16_t MEM4_REGISTRY_MAX = 10000;

void *mem4raw_alloc(uint32_t size);
void mem4raw_free(void *payload);
void *u4alloc_retry(CODE4 *code, uint32_t size);
void *mem4alloc_report(CODE4 *code, uint32_t size);
int16_t u4alloc_again(CODE4 *code, char **buffer, uint16_t *buffer_len, uint32_t new_len);
void *mem4guard_pointer(void *block_start, uint16_t total_len);
void *mem4check_pointer(void *payload, int16_t clear);
void mem4push_pointer(void *payload);
void mem4pop_pointer(void *payload);

// Live blocks in the registry (raw blocks and pool units handed out).
int16_t mem4registry_count(void);

MEM4 *mem4create(CODE4 *code, int16_t start_units, uint16_t unit_size, int16_t expand_units,
                 int16_t is_private);
void *mem4alloc(MEM4 *pool);
void *mem4alloc_checked(MEM4 *pool, CODE4 *code);
void *mem4alloc_lazy(CODE4 *code, MEM4 **pool, int16_t start_units, uint16_t unit_size,
                     int16_t expand_units, int16_t is_private);
void mem4free(MEM4 *pool, void *unit);
void mem4drop(MEM4 *pool);

// ---- names and small utilities ---------------------------------------------------------------

int16_t u4ncpy(char *dest, const char *source, int16_t size);
void u4name_piece(char *dest, int16_t size, const char *name, int16_t keep_dir, int16_t keep_ext);
void u4name_ext(char *name, int16_t size, const char *ext, int16_t replace);
int16_t u4name_ret_ext(char *dest, int16_t room, const char *name);
int16_t u4name_path(char *dest, int16_t size, const char *name);
int16_t u4name_char(int c);
void u4today(void *dest3);  // years since 1900, month, day
int64_t u4wait_second(void);
int16_t u4remove(const char *name);

// ---- conversions ------------------------------------------------------------------------------

double c4str_to_double(const char *text, int16_t len);
int16_t c4str_to_int(const char *text, int16_t len);
int32_t c4str_to_long(const char *text, int16_t len);
void c4dtoa45(double value, char *out, int16_t width, int16_t decimals);
void c4long_to_str(int32_t value, char *out, int16_t width);
void c4picture_copy(char *target, const char *source, const char *target_picture,
                    const char *source_picture);
void c4trim_size(char *text, int16_t size);
char *c4to_upper(char *text);
char *c4to_lower(char *text);
int16_t c4shift_count(uint32_t value);
