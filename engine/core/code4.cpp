// Starting the engine: the engine record's defaults.
#include <cstring>

#include "platform/platform.h"
#include "xbase4/core.h"

namespace {
// Prepares an engine record for use. d4init zeroes the whole CODE4, refuses to go on with too
// small a stack, marks the record as initialized and then fills in the defaults that are not zero.
// Settings a caller wants to change must be assigned after it.
constexpr size_t kMinimumStack = 5000;
}

void d4init(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "d4init()");
    // Drops whatever the record held, pointers included, so a record in use must go through
    // d4init_undo first.
    std::memset(code, 0, sizeof(*code));
    if (p4stack_size() < kMinimumStack)
        err4fatal(ERR4_RESULT, "Stack length variable _stklen below minimum.");
    code->initialized = CODE4_INITIALIZED;

    code->opt_block_len = 1024;
    code->sort_pool_len = 61440;
    code->sort_buffer_len = 4096;
    code->buffer_len = 16384;
    code->memo_expr_len = 1024;

    code->default_unique_error = R4_UNIQUE_SKIPPED;
    u4ncpy(code->date_format, "MM/DD/YY", sizeof(code->date_format));

    code->expr_error = 1;
    code->tag_name_error = 1;
    code->safety = 1;
    code->field_name_error = 1;
    code->autoOpen = 1;
    code->create_error = 1;
    code->open_error = 1;
    code->go_error = 1;
    code->lock_attempts = -1;

    code->data_start = 5;
    code->data_expand = 5;
    code->index_expand = 5;
    code->index_start = 5;
    code->tag_expand = 10;
    code->tag_start = 10;
    code->block_expand = 10;
    code->block_start = 10;

    code->block_check = 1;
    code->optimize = -1;
    code->optimize_write = -1;
    code->opt_memory = 327680;
}
