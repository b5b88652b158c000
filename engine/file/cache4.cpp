// Entry points of the block cache that the file, table and memory layers call.
//
// The block cache itself (its slabs, blocks, hash table and eviction) is not available in
// this build: d4opt_start refuses to start it, so CODE4.opt stays stopped (slab_count 0,
// running 0) and no file is ever served by the cache (in_cache stays 0). Files are still
// registered and unregistered, so that every caller already makes its calls where a
// running cache needs them.
#include "xbase4.h"

int16_t opt4running(const CODE4 *code) {
    return code->opt.slab_count > 0 && code->opt.running ? 1 : 0;
}

int16_t d4opt_start(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "d4opt_start()");
    if (code->initialized != CODE4_INITIALIZED) err4fatal(ERR4_RESULT, "d4init() has not been called.");
    if (code->error_code < 0) return -1;
    if (code->opt.slab_count != 0 || code->opt.running) return 0;
    if (code->opt_block_len == 0 || code->buffer_len == 0 || code->opt_block_len > code->buffer_len) {
        err4report(code, ERR4_PARM, "CODE4 optimization initialization values too small");
        return -1;
    }
    // No cache can be made in this build: the result of a start that found no memory
    // for its slabs (no report; the cache stays off).
    return -1;
}

int16_t d4opt_suspend(CODE4 *code) {
    if (code == nullptr) err4fatal(ERR4_PARM, "d4opt_suspend()");
    if (!opt4running(code)) return 0;

    int16_t failed = 0;
    for (LINK4 *link = l4next(&code->opt.registered, nullptr); link != nullptr;
         link = l4next(&code->opt.registered, link)) {
        FILE4 *file = (FILE4 *)link;
        if (file4low_flush(file, 1) < 0) failed = 1;
        file->in_cache = 0;
        file4write_buffering(file, 0);
    }
    code->opt.running = 0;
    code->opt.slab_count = 0;
    if (failed) return err4report(code, ERR4_OPT_SUSPEND, nullptr);
    return 0;
}

int16_t file4optimize(FILE4 *file, int16_t flag, int16_t kind) {
    if (file == nullptr || kind < 0 || kind > 3 || flag < -1 || flag > 1) err4fatal(ERR4_PARM, "file4optimize()");
    CODE4 *code = file->engine;
    if (code == nullptr) err4fatal(ERR4_PARM, "file4optimize()");

    if (flag == -1) flag = (file->is_exclusive || file->is_read_only) ? 1 : 0;

    if (flag == 1) {
        // A registered file needs a kind: its blocks go on that kind's list.
        if (kind == 0) err4fatal(ERR4_PARM, "file4optimize()");
        if (file->in_cache && file->opt_type != 0) return 0;
        if (opt4running(code)) {
            // Unreachable while no cache can be started: a running cache assigns the
            // file its hash offset and serves it.
            err4fatal(ERR4_INFO, "file4optimize()");
        }
        file->hash_offset = -1;
        if (file->opt_type == 0) l4add(&code->opt.registered, &file->link);
        file->opt_type = (int8_t)kind;
        return file4optimizeWrite(file, code->optimize_write);
    }

    if (file->opt_type == 0) return 0;
    int16_t rc = file4optimizeWrite(file, 0);
    if (rc != 0) return rc;
    if (file4low_flush(file, 1) < 0) return err4report(code, ERR4_OPT_FLUSH, nullptr);
    l4remove(&code->opt.registered, &file->link);
    file->opt_type = 0;
    file->in_cache = 0;
    return 0;
}

int16_t file4optimizeWrite(FILE4 *file, int16_t flag) {
    if (file == nullptr || flag < -1 || flag > 1) err4fatal(ERR4_PARM, "file4optimizeWrite()");
    if (flag == file->write_opt) return 0;

    int16_t rc = 0;
    switch (flag) {
        case 0:
            if (file->in_cache) rc = file4flush(file);
            file->write_opt = 0;
            break;
        case -1:
            if (file->is_exclusive) {
                if (file->in_cache) file->writes_buffered = 1;
                file->write_opt = 1;
            } else {
                if (file->in_cache) {
                    rc = file4flush(file);
                    file->writes_buffered = 0;
                }
                file->write_opt = 0;
            }
            break;
        default:
            if (file->is_exclusive == 1 && file->in_cache) file->writes_buffered = 1;
            file->write_opt = 1;
            break;
    }
    return rc;
}

void file4write_buffering(FILE4 *file, int16_t on) {
    if (file == nullptr) err4fatal(ERR4_PARM, "file4write_buffering()");
    if (file->writes_buffered == on) return;
    if (file->write_opt == 1) file->writes_buffered = (int8_t)on;
}

LIST4 *opt4file_find_list(FILE4 *file) {
    if (file == nullptr || file->engine == nullptr) err4fatal(ERR4_PARM, "opt4file_find_list()");
    OPT4 *opt = &file->engine->opt;
    switch (file->opt_type) {
        case 1: return &opt->table_blocks;
        case 2: return &opt->index_blocks;
        case 3: return &opt->other_blocks;
        case -1: return &opt->free_blocks;
        default: err4fatal(ERR4_PARM, "opt4file_find_list()");
    }
}

// The operations below serve files that are in the cache. With no cache running no file
// is, so reaching them means a record's cache fields are damaged.

uint32_t opt4file_read(FILE4 *file, int32_t pos, void *buffer, uint32_t len) {
    (void)len;
    if (file == nullptr || pos < 0 || buffer == nullptr) err4fatal(ERR4_PARM, "opt4file_read()");
    err4fatal(ERR4_INFO, "opt4file_read()");
}

uint32_t opt4file_write(FILE4 *file, int32_t pos, uint32_t len, const void *buffer, int16_t changed) {
    (void)changed;
    if (file == nullptr || pos < 0 || (buffer == nullptr && len != 0)) err4fatal(ERR4_PARM, "opt4file_write()");
    err4fatal(ERR4_INFO, "opt4file_write()");
}

void opt4file_delete(FILE4 *file, int32_t new_end, int32_t old_end) {
    if (file == nullptr || new_end < 0 || old_end < 0) err4fatal(ERR4_PARM, "opt4file_delete()");
    // No block of any file is cached: nothing to drop.
}

int16_t opt4flush_lst(FILE4 *file, LIST4 *list, int16_t drop) {
    (void)drop;
    if (file == nullptr || list == nullptr) err4fatal(ERR4_PARM, "opt4flush_lst()");
    // The block lists of a stopped cache are empty: nothing to write back or drop.
    if (list->last != nullptr) err4fatal(ERR4_INFO, "opt4flush_lst()");
    return 0;
}

int16_t opt4flush_write_buffer(OPT4 *opt) {
    if (opt == nullptr) err4fatal(ERR4_PARM, "opt4flush_write_buffer()");
    if (opt->gather_count == 0) return 0;
    err4fatal(ERR4_INFO, "opt4flush_write_buffer()");
}
