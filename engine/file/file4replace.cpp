// Replacing a file's contents with those of another file, which is consumed: by renaming
// when the file to keep is held exclusively, else by copying.
#include "xbase4.h"
#include "platform/platform.h"

namespace {

// Swaps the files by renaming: the source takes the kept file's name.
int16_t file4replace_rename(FILE4 *keep, FILE4 *source) {
    FILE4 copy = *keep;

    int16_t handle = keep->handle;
    keep->handle = source->handle;
    source->handle = handle;
    int8_t source_owns = source->owns_name;
    char *source_name = source->name;
    keep->owns_name = 0;
    source->owns_name = 0;
    source->name = keep->name;
    source->is_temp = 1;

    // Closes the handle the kept file had and deletes the file under the kept name.
    if (file4close(source) != 0) {
        keep->owns_name = copy.owns_name;  // still open: its close releases the name
        if (source_owns) mem4raw_free(source_name);
        return -1;
    }
    // Closes the source's handle, now held by the kept record. From here on a failure
    // leaves the kept record closed, so neither name copy has an owner any more.
    int16_t result = file4close(keep) != 0 ? -1 : 0;
    if (result == 0 && p4rename(source_name, copy.name) != P4_OK) {
        err4report3(copy.engine, ERR4_RENAME, "File Name:", source_name, copy.name);
        result = -1;
    }
    if (source_owns) mem4raw_free(source_name);
    if (result == 0 && file4open(keep, copy.engine, copy.name, 0) != 0) result = -1;
    if (result != 0) {
        if (copy.owns_name) mem4raw_free(copy.name);
        return -1;
    }

    keep->is_temp = copy.is_temp;
    keep->owns_name = copy.owns_name;
    if (copy.opt_type != 0) file4optimize(keep, copy.engine->optimize, copy.opt_type);
    return 0;
}

// Copies the source's bytes over the kept file, then removes the source.
int16_t file4replace_copy(FILE4 *keep, FILE4 *source) {
    CODE4 *code = keep->engine;
    if (file4lenSet(keep, 0) != 0) return -1;

    bool was_running = opt4running(code);
    d4opt_suspend(code);

    uint32_t size = code->buffer_len;
    char *buffer = size != 0 ? (char *)mem4raw_alloc(size) : nullptr;
    while (buffer == nullptr && size >= 4096) {
        size -= 2048;
        buffer = (char *)mem4raw_alloc(size);
    }
    if (buffer == nullptr) {
        size = 100;
        buffer = (char *)mem4alloc_report(code, size);
        if (buffer == nullptr) {
            if (was_running) d4opt_start(code);
            return -1;
        }
    }

    int16_t result = 0;
    int32_t len = file4len(source);
    if (len < 0) result = -1;
    for (int32_t pos = 0; result == 0 && pos < len;) {
        uint16_t piece = (uint16_t)((uint32_t)(len - pos) < size ? (uint32_t)(len - pos) : size);
        if (file4read_all(source, pos, buffer, piece) != 0 || file4write(keep, pos, buffer, piece) != 0) {
            result = -1;
            break;
        }
        pos += piece;
    }

    source->is_temp = 1;
    file4close(source);
    mem4raw_free(buffer);
    if (was_running) d4opt_start(code);
    return result;
}

}  // namespace

int16_t file4replace(FILE4 *keep, FILE4 *source) {
    if (keep == nullptr || source == nullptr) err4fatal(ERR4_PARM, "file4replace()");
    if (!file4is_open(keep) || !file4is_open(source)) err4fatal(ERR4_PARM, "file4replace()");
    if (keep->is_read_only || source->is_read_only)
        return err4report(source->engine, ERR4_PARM, "Attempt to replace to a read-only file");
    if (keep->engine->error_code < 0) return -1;

    if (keep->is_exclusive) return file4replace_rename(keep, source);
    return file4replace_copy(keep, source);
}
