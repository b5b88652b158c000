// Byte-range locks of a file, with the retry policy of CODE4.lock_attempts.
#include "xbase4.h"
#include "platform/platform.h"

int16_t file4lock(FILE4 *file, int32_t start, int32_t len) {
    if (file == nullptr || start < 0 || len < 0) err4fatal(ERR4_PARM, "file4lock()");
    // Exclusive and read-only files are private: nobody else can need their locks.
    if (file->is_read_only || file->is_exclusive) return 0;
    CODE4 *code = file->engine;
    if (code == nullptr || file->handle < 0) err4fatal(ERR4_PARM, "file4lock()");
    if (code->error_code < 0) return -1;

    int32_t attempts = code->lock_attempts;
    if (attempts == 0) attempts = 1;
    for (;;) {
        int rc = p4file_lock(file->handle, (uint32_t)start, (uint32_t)len);
        if (rc == P4_OK || rc == P4_NO_LOCKING) return 0;
        if (rc != P4_LOCKED && rc != P4_SHARING) return err4report(code, ERR4_LOCK, file->name);
        if (attempts == 1) return R4_LOCKED;
        if (attempts > 1) attempts--;
        u4wait_second();
    }
}

int16_t file4unlock(FILE4 *file, int32_t start, int32_t len) {
    if (file == nullptr || start < 0 || len < 0) err4fatal(ERR4_PARM, "file4unlock()");
    if (file->is_read_only || file->is_exclusive) return 0;
    CODE4 *code = file->engine;
    if (code == nullptr || file->handle < 0) err4fatal(ERR4_PARM, "file4unlock()");

    // Once unlocked, other programs may read: later writes must reach the disk at once.
    if (file->write_opt == 1) file->writes_buffered = 0;

    int rc = p4file_unlock(file->handle, (uint32_t)start, (uint32_t)len);
    if (rc != P4_OK && rc != P4_NO_LOCKING) return err4report(code, ERR4_UNLOCK, file->name);
    return 0;
}
