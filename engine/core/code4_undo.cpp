// Stopping the engine: cache, tables, pools and work buffers are released.
#include "xbase4.h"

// Shuts an engine down in order: d4opt_suspend first, then the tables, then the pools and work
// buffers. Pointers and lengths are reset as memory is released, and the result is the error_code
// left at the end.
int16_t d4init_undo(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "d4init_undo()");
    d4opt_suspend(code);
    d4close_all(code);

    mem4drop(code->index_memory);
    code->index_memory = nullptr;
    mem4drop(code->data_memory);
    code->data_memory = nullptr;
    mem4drop(code->tag_memory);
    code->tag_memory = nullptr;

    mem4raw_free(code->expr_work_buf);
    code->expr_work_buf = nullptr;
    code->expr_buf_len = 0;
    mem4raw_free(code->field_buffer);
    code->field_buffer = nullptr;
    code->field_buffer_len = 0;
    mem4raw_free(code->stored_key);
    code->stored_key = nullptr;
    code->stored_key_len = 0;

    return code->error_code;
}
