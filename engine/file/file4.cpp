// File handles: open, create, read, write, length, flush and close of disk files at
// absolute 32-bit positions, with the engine's sharing, read-only and reporting rules.
#include <cstring>

#include "xbase4.h"
#include "platform/platform.h"

namespace {

// A closed record has a negative handle; a record that was never opened (all zero) has
// no engine and counts as closed too, so that descriptor 0 is never touched.
bool file4closed(const FILE4 *file) {
    return file->handle < 0 || file->engine == nullptr;
}

int16_t file4report_name(FILE4 *file, int16_t code) {
    return err4report3(file->engine, code, "File Name:", file->name, nullptr);
}

// Reads straight from the disk file (the cache is not asked).
int32_t file4disk_read(FILE4 *file, int32_t pos, void *buffer, uint32_t len) {
    return p4file_read(file->handle, (uint32_t)pos, buffer, len);
}

}  // namespace

int16_t file4read_error(FILE4 *file) {
    return file4report_name(file, ERR4_READ);
}

// With own_name set the record keeps its own copy of the name; otherwise it keeps the caller's
// pointer, which must stay valid until file4close. The record must not be open already, since
// clearing it would lose the handle.
int16_t file4open(FILE4 *file, CODE4 *code, const char *name, int16_t own_name) {
    if (file == nullptr || code == nullptr || name == nullptr) err4fatal(ERR4_PARM, "file4open()");
    if (code->error_code < 0) return -1;

    std::memset(file, 0, sizeof(FILE4));
    file->engine = code;
    file->handle = -1;
    // Clears a non-negative code left by an earlier call, such as R4_NOT_OPENED from a quiet
    // failure. Negative codes have already returned above.
    code->error_code = 0;

    int attr_read_only = 0;
    int rc = p4file_attributes(name, &attr_read_only);
    int open_read_only = 0;
    if (rc == P4_NOT_FOUND) {
        goto open_failed;
    } else if (rc != P4_OK || attr_read_only) {
        // A file marked read-only, or one whose attributes cannot be read, is still tried, but for
        // reading only, whatever the engine's setting.
        open_read_only = 1;
    } else {
        open_read_only = code->read_only == 1 ? 1 : 0;
    }

    {
        // The inner block ends the scope of handle before open_failed, because C++ does not let a
        // goto jump past an initialized variable that is still in scope at the label.
        int handle = -1;
        rc = p4file_open(name, open_read_only, code->exclusive ? P4_DENY_READ_WRITE : P4_DENY_NONE, &handle);
        if (rc != P4_OK) goto open_failed;
        // Handles are stored in 16 bits, and a larger one could turn negative and look closed:
        // 40000 would become -25536.
        if (handle > INT16_MAX) {  // cannot be held in the record
            p4file_close(handle);
            goto open_failed;
        }
        file->handle = (int16_t)handle;
        file->is_read_only = (int8_t)open_read_only;
        file->is_exclusive = (int8_t)(code->exclusive & 0xFF);
        file->on_disk = 1;  // before the name: a failed name copy closes this disk file
    }

    if (own_name) {
        size_t len = std::strlen(name) + 1;
        char *copy = len <= MEM4_MAX_PAYLOAD ? (char *)u4alloc_retry(code, (uint32_t)len) : nullptr;
        if (copy == nullptr) {
            // file4close also wipes the record, so the caller is left with a closed one. The
            // memory error is reported afterwards because u4alloc_retry's null result is not
            // reported before this point.
            file4close(file);
            return err4report(code, ERR4_MEMORY, nullptr);
        }
        std::memcpy(copy, name, len);
        file->name = copy;
        file->owns_name = 1;
    } else {
        file->name = const_cast<char *>(name);
    }
    return 0;

open_failed:
    // open_error chooses between a reported error and a quiet R4_NOT_OPENED that the caller can
    // test for.
    if (code->open_error) return err4report3(code, ERR4_OPEN, "File Name:", name, nullptr);
    code->error_code = R4_NOT_OPENED;
    return R4_NOT_OPENED;
}

int16_t file4create(FILE4 *file, CODE4 *code, const char *name, int16_t own_name) {
    if (file == nullptr || code == nullptr || name == nullptr) err4fatal(ERR4_PARM, "file4create()");

    // The record is reset before the engine's error state is tested, so after any failed create it
    // reads as closed. file4open tests first and then leaves the record untouched.
    std::memset(file, 0, sizeof(FILE4));
    file->engine = code;
    file->handle = -1;
    if (code->error_code < 0) return -1;
    code->error_code = 0;

    int handle = -1;
    // An exclusive create denies other programs writing only, while an exclusive file4open denies
    // reading as well.
    int rc = p4file_create(name, code->safety ? 1 : 0, code->exclusive ? P4_DENY_WRITE : P4_DENY_NONE, &handle);
    if (rc == P4_OK && handle > INT16_MAX) {
        p4file_close(handle);
        // Turned into an ordinary failure, so the create_error handling below covers this case
        // too.
        rc = P4_IO;
    }
    if (rc != P4_OK) {
        if (code->create_error) return err4report3(code, ERR4_CREATE, "File Name:", name, nullptr);
        code->error_code = R4_NOT_CREATED;
        return R4_NOT_CREATED;
    }
    file->handle = (int16_t)handle;
    file->is_exclusive = (int8_t)(code->exclusive & 0xFF);
    file->on_disk = 1;  // before the name: a failed name copy closes this disk file

    if (own_name) {
        size_t len = std::strlen(name) + 1;
        char *copy = nullptr;
        if (len <= MEM4_MAX_PAYLOAD) {
            copy = (char *)mem4alloc_report(code, (uint32_t)len);
        } else {
            err4report(code, ERR4_MEMORY, nullptr);
        }
        if (copy == nullptr) {
            file4close(file);
            return ERR4_MEMORY;
        }
        std::memcpy(copy, name, len);
        file->name = copy;
        file->owns_name = 1;
    } else {
        file->name = const_cast<char *>(name);
    }
    return 0;
}

// Serves two callers: one that wants a new temporary file, and file4write, which uses it to give a
// disk file to a record that so far lived only in the cache. A name_buf must hold at least 13
// bytes and outlive the record, which keeps the pointer.
int16_t file4temp(FILE4 *file, CODE4 *code, char *name_buf, int16_t auto_remove) {
    if (file == nullptr || code == nullptr) err4fatal(ERR4_PARM, "file4temp()");

    bool restore_cache_fields = false;
    FILE4 cache_fields;
    std::memset(&cache_fields, 0, sizeof(cache_fields));
    if (auto_remove && code->opt.slab_count > 0) {
        if (!code->opt.read_fresh) {
            // The file lives in the cache until a write has to reach the disk.
            std::memset(file, 0, sizeof(FILE4));
            file->is_temp = 1;
            file->engine = code;
            // The cleared record has handle 0 and an engine, so it counts as open although no disk
            // file exists. on_disk must therefore be tested before the handle is used.
            file->on_disk = 0;
            file->is_exclusive = 1;
            int16_t saved_write = code->optimize_write;
            code->optimize_write = 1;
            int16_t rc = file4optimize(file, 1, 3);
            code->optimize_write = saved_write;
            if (name_buf != nullptr) file->name = name_buf;
            return rc < 0 ? rc : 0;
        }
        restore_cache_fields = true;
        // file4create clears the whole record, including its link in the engine's list of
        // registered files, so the cache fields are saved here and put back after the create.
        cache_fields = *file;
    }

    char local_name[16];
    char *name = name_buf != nullptr ? name_buf : local_name;
    int16_t own = name_buf != nullptr ? 0 : 1;

    bool created = false;
    for (int attempt = 0; attempt < 100 && !created; attempt++) {
        int64_t now = u4wait_second();
        // The last four digits of the time make the name: 1700004321 gives 4321 and TEMP4321.TMP.
        // A negative time leaves a negative remainder, which is moved into 0 to 9999.
        int32_t number = (int32_t)(now % 10000);
        if (number < 0) number += 10000;
        std::memcpy(name, "TEMP", 4);
        name[4] = (char)('0' + number / 1000);
        name[5] = (char)('0' + number / 100 % 10);
        name[6] = (char)('0' + number / 10 % 10);
        name[7] = (char)('0' + number % 10);
        std::memcpy(name + 8, ".TMP", 5);

        int16_t saved_create_error = code->create_error;
        int16_t saved_exclusive = code->exclusive;
        // A failed create stays quiet, so the loop can go on to another number. Both settings
        // belong to the engine and are restored before the result is looked at.
        code->create_error = 0;
        code->exclusive = 1;
        int16_t rc = file4create(file, code, name, own);
        code->create_error = saved_create_error;
        code->exclusive = saved_exclusive;
        // A negative result is an engine or memory error that another name would not cure, so only
        // R4_NOT_CREATED leads to a new attempt.
        if (rc < 0) return -1;
        if (rc == 0) created = true;
    }
    if (!created) return err4report(code, ERR4_CREATE, "Temporary Working File");

    // is_temp makes file4close remove the disk file; without auto_remove the file stays after
    // closing.
    if (auto_remove) file->is_temp = 1;
    if (restore_cache_fields) {
        file->link = cache_fields.link;
        file->hash_offset = cache_fields.hash_offset;
        file->cached_len = cache_fields.cached_len;
        file->opt_type = cache_fields.opt_type;
        file->writes_buffered = cache_fields.writes_buffered;
        file->in_cache = cache_fields.in_cache;
        file->write_opt = cache_fields.write_opt;
    }
    return 0;
}

int16_t file4close(FILE4 *file) {
    if (file == nullptr) return 0;
    CODE4 *code = file->engine;
    // A second close ends here, because the first one leaves handle -1 and no engine.
    if (file4closed(file)) return (code != nullptr && code->error_code < 0) ? -1 : 0;

    if (file->on_disk || !file->is_temp) {
        // Unregistering can flush and commit the file, so it has to come before the handle is
        // closed. The disk file is removed only after that, while the name is still allocated.
        file4optimize(file, 0, 0);
        if (p4file_close(file->handle) != P4_OK)
            err4report(code, ERR4_CLOSE, file->name != nullptr ? file->name : "Unknown Name");
        if (file->is_temp && file->name != nullptr) u4remove(file->name);
    } else {
        // A temporary file that so far lives only in the cache: drop its blocks, even when
        // the engine is in error.
        int16_t saved = code->error_code;
        // file4lenSet does nothing while the engine is in error, so the code is cleared for these
        // two calls. An older error is then put back; if there was none, a new one stays.
        code->error_code = 0;
        file4lenSet(file, 0);
        file4optimize(file, 0, 0);
        if (saved != 0) code->error_code = saved;
    }
    if (file->owns_name) mem4raw_free(file->name);

    std::memset(file, 0, sizeof(FILE4));
    file->handle = -1;
    return (code != nullptr && code->error_code < 0) ? -1 : 0;
}

int16_t file4is_open(const FILE4 *file) {
    if (file == nullptr) return 0;
    return file4closed(file) ? 0 : 1;
}

// A short count is not an error, so reading near the end of the file returns what was there. Since
// 0 is also returned on failure, callers must look at error_code to tell the two apart.
uint16_t file4read(FILE4 *file, int32_t pos, void *buffer, uint16_t len) {
    if (file == nullptr || pos < 0 || buffer == nullptr || file4closed(file)) err4fatal(ERR4_PARM, "file4read()");
    if (file->engine->error_code < 0) return 0;

    if (file->in_cache) return (uint16_t)opt4file_read(file, pos, buffer, len);

    int32_t count = file4disk_read(file, pos, buffer, len);
    if (count < 0) {
        file4read_error(file);
        return 0;
    }
    return (uint16_t)count;
}

int16_t file4read_all(FILE4 *file, int32_t pos, void *buffer, uint16_t len) {
    if (file == nullptr || pos < 0 || buffer == nullptr || file4closed(file))
        err4fatal(ERR4_PARM, "file4read_all()");
    if (file->engine->error_code < 0) return -1;

    int32_t count;
    if (file->in_cache) {
        count = (int32_t)opt4file_read(file, pos, buffer, len);
        // An error already raised by the cache returns here, so it is not reported again as a read
        // error below.
        if (file->engine->error_code < 0) return -1;
    } else {
        count = file4disk_read(file, pos, buffer, len);
    }
    // Unlike in file4read, fewer bytes than asked for is a failure. A negative count from the disk
    // cannot equal len and is caught here too.
    if (count != (int32_t)len) return file4read_error(file);
    return 0;
}

int16_t file4write(FILE4 *file, int32_t pos, const void *buffer, uint16_t len) {
    if (file == nullptr) err4fatal(ERR4_PARM, "file4write()");
    CODE4 *code = file->engine;
    // The engine is tested for null because a record that was never opened has none. Such a record
    // gets past these two tests and is stopped by file4closed below.
    if (code != nullptr && code->error_code < 0) return -1;
    if (code != nullptr && file->is_read_only)
        return err4report(code, ERR4_PARM, "Attempt to write to a read-only file");
    if (pos < 0 || (buffer == nullptr && len != 0) || file4closed(file)) err4fatal(ERR4_PARM, "file4write()");

    if (file->in_cache) {
        uint32_t accepted = opt4file_write(file, pos, len, buffer, file->writes_buffered);
        if (accepted < len) return err4report(code, ERR4_WRITE, file->name);
        // With buffering on, the cache holds the bytes and writes them later. Otherwise the same
        // bytes also go to the disk now.
        if (file->write_opt && file->writes_buffered) return 0;
    }

    if (!file->on_disk) {
        // read_fresh makes file4temp skip its cache-only branch and create a real disk file;
        // without it there would still be no handle to write to.
        code->opt.read_fresh = 1;
        int16_t rc = file4temp(file, code, file->name, 1);
        code->opt.read_fresh = 0;
        if (rc < 0) return rc;
    }

    // An empty write is allowed, even with a null buffer. It skips the disk write but still
    // reaches the flush below.
    if (len != 0) {
        int32_t count = p4file_write(file->handle, (uint32_t)pos, buffer, len);
        // A partial write counts as a failure, though some bytes may already be on the disk.
        if (count != (int32_t)len) return err4report(code, ERR4_WRITE, file->name);
    }

    if (code->file_flush) {
        int16_t rc = file4flush(file);
        if (rc < 0) return rc;
    }
    return 0;
}

int32_t file4len(FILE4 *file) {
    if (file == nullptr || file4closed(file)) err4fatal(ERR4_PARM, "file4len()");
    if (!file->on_disk && file->is_temp && file->cached_len == -1) return 0;
    // A cached length of -1 means unknown, and then the disk is asked. The cached value comes
    // first because it can differ from the disk until the next flush.
    if (file->in_cache && file->cached_len >= 0) return file->cached_len;

    int64_t len = p4file_length(file->handle);
    if (len < 0) {
        err4report(file->engine, ERR4_LENGTH, file->name);
        return (int32_t)len;
    }
    // Positions are signed 32-bit, so a longer file is an error. Cast directly, 3,000,000,000
    // would come back as -1,294,967,296.
    if (len > INT32_MAX) return err4report(file->engine, ERR4_LENGTH, file->name);
    return (int32_t)len;
}

int16_t file4lenSet(FILE4 *file, int32_t new_len) {
    if (file == nullptr || new_len < 0 || file4closed(file)) err4fatal(ERR4_PARM, "file4lenSet()");
    CODE4 *code = file->engine;
    if (code->error_code < 0) return -1;
    if (file->is_read_only) return err4report(code, ERR4_PARM, "Attempt to change file length of a read-only file");

    if (file->in_cache) {
        // When the file shrinks, cached blocks past the new end are dropped; otherwise they could
        // be written back later and lengthen the file again.
        if (file->cached_len > new_len) opt4file_delete(file, new_len, file->cached_len);
        file->cached_len = new_len;
        // With writes buffered the disk keeps its old length for now; file4low_flush compares the
        // two lengths and corrects it.
        if (file->writes_buffered) return 0;
    }

    if (p4file_set_length(file->handle, (uint32_t)new_len) != P4_OK) {
        file4report_name(file, ERR4_LENGTH_SET);
        return -1;
    }
    return 0;
}

int16_t file4low_flush(FILE4 *file, int16_t drop) {
    if (file == nullptr || (drop != 0 && drop != 1)) err4fatal(ERR4_PARM, "file4low_flush()");

    if (file->in_cache == 1) {
        CODE4 *code = file->engine;
        int16_t rc = opt4flush_lst(file, opt4file_find_list(file), drop);
        // The gather buffer is shared by the engine's files, so it is written out only when it
        // holds this file's data.
        if (code->opt.gather_file == file && code->opt.gather_count > 0) {
            if (opt4flush_write_buffer(&code->opt) != 0) rc = -1;
        }
        if (rc == 0 && file->cached_len >= 0) {
            // in_cache is switched off for this one call because file4len would otherwise answer
            // with cached_len, and the comparison would never find a difference. If the file was
            // cut from 800 to 500 bytes in the cache, the disk still says 800 and is set to 500.
            file->in_cache = 0;
            int32_t disk_len = file4len(file);
            file->in_cache = 1;
            if (disk_len >= 0 && disk_len != file->cached_len) {
                if (p4file_set_length(file->handle, (uint32_t)file->cached_len) != P4_OK) {
                    file4report_name(file, ERR4_LENGTH_SET);
                    rc = -1;
                }
            } else if (disk_len < 0) {
                rc = -1;
            }
        }
        if (rc != 0) return rc;
    }

    // A temporary file without a disk file has nothing to commit.
    if (file4closed(file) || !file->on_disk) return 0;

    if (p4file_commit(file->handle) != P4_OK) return err4report(file->engine, ERR4_OPT_FLUSH, nullptr);
    return 0;
}

int16_t file4flush(FILE4 *file) {
    if (file == nullptr) err4fatal(ERR4_PARM, "file4flush()");
    CODE4 *code = file->engine;
    if (code == nullptr) return file4low_flush(file, 0);
    int16_t saved = code->error_code;
    // Clearing the code lets pending data reach the disk even when the engine is already in error.
    // The earlier error is put back afterwards, and rc still tells how this flush went.
    code->error_code = 0;
    int16_t rc = file4low_flush(file, 0);
    if (saved != 0) code->error_code = saved;
    return rc;
}

int16_t file4refresh(FILE4 *file) {
    if (file == nullptr) err4fatal(ERR4_PARM, "file4refresh()");
    if (!file->in_cache || file->is_exclusive == 1 || file->is_read_only == 1) return 0;
    int16_t rc = file4low_flush(file, 1);
    if (rc < 0) return rc;
    // Another program may have changed the length of a shared file, so file4len has to ask the
    // disk again. This happens after the flush, which needs cached_len to correct the disk length.
    file->cached_len = -1;
    return 0;
}
