// Memo files: opening and creating them, reading and writing entries.
//
// Block 0 holds the number of the next free block in its first 4 bytes; entries start at
// block boundaries and end with one byte 0x1A. Blocks are never freed.
#include <cstring>

#include "xbase4.h"

namespace {

constexpr int16_t MEMO4_BLOCK = 512;
constexpr char MEMO4_END = 0x1A;
constexpr int64_t MEMO4_POS_MAX = 0x7FFFFFFF;  // file positions are signed 32-bit

// Serialises the read and rewrite of the next-free counter between programs that append
// to the same memo file. The byte lies beyond any data, as the table locks do, and is
// one that no other lock on memo files uses.
constexpr int32_t MEMO4_APPEND_LOCK = LOCK4_BASE;

uint32_t get_u32(const unsigned char *b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void put_u32(unsigned char *b, uint32_t v) {
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}

// Entries sit at whole blocks; a record whose block size was never set is misuse.
void check_block_size(const MEMO4FILE *memo, const char *name) {
    if (memo->block_size <= 0) err4fatal(ERR4_INFO, name);
}

int16_t corrupt(MEMO4FILE *memo) { return err4report(memo->file.engine, ERR4_INFO, "Corrupt memo file"); }

// A memo field of a table whose memo file is not open (the header's memo bit is off).
int16_t not_open(MEMO4FILE *memo) {
    CODE4 *code = memo->data != nullptr ? memo->data->engine : nullptr;
    return code != nullptr ? err4report(code, ERR4_INFO, "Memo file not open") : int16_t(-1);
}

// Takes the next free blocks for an entry of `needed` blocks; *block receives the first.
int16_t take_blocks(MEMO4FILE *memo, int32_t needed, int32_t *block) {
    FILE4 *file = &memo->file;
    CODE4 *code = file->engine;
    int16_t rc = file4lock(file, MEMO4_APPEND_LOCK, 1);
    if (rc != 0) return rc;
    // Another program may have appended since a cached copy of block 0 was taken.
    if (file->in_cache) {
        rc = file4refresh(file);
        if (rc < 0) {
            file4unlock(file, MEMO4_APPEND_LOCK, 1);
            return rc;
        }
    }

    unsigned char header[4];
    uint16_t got = file4read(file, 0, header, 4);
    if (code->error_code < 0) rc = -1;
    else if (got < 4) rc = file4read_error(file);
    int32_t file_len = rc == 0 ? file4len(file) : 0;
    if (rc == 0 && file_len < 0) rc = -1;
    if (rc == 0) {
        // The counter is what every program goes by; the blocks the file already spans are
        // never handed out again even where the counter lags behind them.
        int64_t next = int32_t(get_u32(header));
        int64_t spanned = (int64_t(file_len) + MEMO4_BLOCK - 1) / MEMO4_BLOCK;
        if (next < spanned) next = spanned;
        if (next < 1) next = 1;
        if ((next + needed) * MEMO4_BLOCK > MEMO4_POS_MAX) {
            rc = corrupt(memo);
        } else {
            *block = int32_t(next);
            put_u32(header, uint32_t(next + needed));
            rc = file4write(file, 0, header, 4);
            // The new counter must reach the file before others may read it.
            if (rc == 0 && file->in_cache && file->writes_buffered) rc = file4flush(file);
        }
    }
    int16_t unlock_rc = file4unlock(file, MEMO4_APPEND_LOCK, 1);
    if (rc == 0 && unlock_rc < 0) rc = unlock_rc;
    return rc;
}

}  // namespace

int16_t memo4file_attach(MEMO4FILE *memo, DATA4 *data, const char *name) {
    if (memo == nullptr || data == nullptr || name == nullptr) err4fatal(ERR4_PARM, "memo4file_attach()");
    memo->data = data;
    CODE4 *code = data->engine;
    if (file4open(&memo->file, code, name, 1) != 0) return -1;
    file4optimize(&memo->file, code->optimize, 3);
    unsigned char header[4];
    int16_t rc = file4read_all(&memo->file, 0, header, 4);
    if (rc < 0) return -1;
    memo->block_size = MEMO4_BLOCK;
    return rc;
}

int16_t memo4file_new(MEMO4FILE *memo, CODE4 *code, DATA4 *data) {
    if (memo == nullptr || code == nullptr || data == nullptr) err4fatal(ERR4_PARM, "memo4file_new()");
    memo->data = data;
    unsigned char *header = static_cast<unsigned char *>(mem4alloc_report(code, 4));
    if (header == nullptr) return -1;
    memo->block_size = MEMO4_BLOCK;
    put_u32(header, 1);

    char name[4200];
    u4name_piece(name, int16_t(sizeof name - 8), data->file.name != nullptr ? data->file.name : "", 1, 0);
    u4name_ext(name, int16_t(sizeof name), "TMP", 1);

    int16_t create_error = code->create_error, safety = code->safety;
    code->create_error = 0;
    code->safety = 0;
    int16_t rc = file4create(&memo->file, code, name, 1);
    code->create_error = create_error;
    code->safety = safety;
    if (rc != 0) {
        mem4raw_free(header);
        return -1;
    }
    memo->file.is_temp = 1;
    rc = file4write(&memo->file, 0, header, 4);
    mem4raw_free(header);
    return rc;
}

int16_t memo4file_put_entry(MEMO4FILE *memo, int32_t block, const char *ptr, uint16_t len) {
    if (memo == nullptr || (ptr == nullptr && len != 0)) err4fatal(ERR4_PARM, "memo4file_put_entry()");
    if (block < 1) err4fatal(ERR4_PARM, "memo4file_put_entry()");
    check_block_size(memo, "memo4file_put_entry()");
    int64_t pos = int64_t(block) * memo->block_size;
    if (pos + len + 1 > MEMO4_POS_MAX) return corrupt(memo);
    int16_t rc = file4write(&memo->file, int32_t(pos), ptr, len);
    if (rc != 0) return rc;
    char end = MEMO4_END;
    return file4write(&memo->file, int32_t(pos + len), &end, 1);
}

int16_t memo4file_read_entry(MEMO4FILE *memo, int32_t block, char **buffer, uint16_t *len) {
    if (memo == nullptr || buffer == nullptr || len == nullptr) err4fatal(ERR4_PARM, "memo4file_read_entry()");
    if (block <= 0) {
        *len = 0;
        return 0;
    }
    if (!file4is_open(&memo->file)) return not_open(memo);
    check_block_size(memo, "memo4file_read_entry()");
    CODE4 *code = memo->file.engine;

    int64_t pos = int64_t(block) * memo->block_size;
    if (pos > MEMO4_POS_MAX) return -1;  // past the end of any memo file

    char *buf = *buffer;
    uint32_t size = *len;  // bytes held by buf
    bool grown = false;    // buf was allocated here (the caller's buffer is then released)
    uint32_t i = 0;        // bytes scanned so far
    uint32_t avail = size;

    for (;;) {
        if (avail < 512) {
            char *bigger = static_cast<char *>(mem4alloc_report(code, i + 513));
            if (bigger == nullptr) return ERR4_MEMORY;
            if (size > 0) {
                memcpy(bigger, buf, i);
                mem4raw_free(buf);
            }
            buf = bigger;
            size = i + 513;
            avail = 512;
            grown = true;
            *buffer = buf;
            *len = uint16_t(size - 1);
        }
        uint16_t got = 0;
        if (pos + i <= MEMO4_POS_MAX) got = file4read(&memo->file, int32_t(pos + i), buf + i, uint16_t(avail));
        const char *end = got > 0 ? static_cast<const char *>(memchr(buf + i, MEMO4_END, got)) : nullptr;
        if (end != nullptr) {
            i = uint32_t(end - buf);
            char *exact = i > 0 ? static_cast<char *>(u4alloc_retry(code, i + 1)) : nullptr;
            if (i > 0 && exact == nullptr) {
                buf[i] = '\0';
                *buffer = buf;
                *len = uint16_t(i);
                return 0;
            }
            if (exact != nullptr) {
                memcpy(exact, buf, i);
                exact[i] = '\0';
            }
            mem4raw_free(buf);
            *buffer = exact;
            *len = uint16_t(i);
            return 0;
        }
        i += got;
        if (got < avail) {
            // The entry runs into the end of the file without its terminator (or starts
            // beyond it). A buffer allocated here is given up so the caller keeps a
            // consistent empty one.
            if (grown) {
                mem4raw_free(buf);
                *buffer = nullptr;
                *len = 0;
            }
            return -1;
        }
        avail = 0;
    }
}

int16_t memo4file_write(MEMO4FILE *memo, int32_t *block, const char *ptr, uint16_t len) {
    if (memo == nullptr || block == nullptr || (ptr == nullptr && len != 0)) err4fatal(ERR4_PARM, "memo4file_write()");
    if (len == 0) {
        *block = 0;
        return 0;
    }
    if (!file4is_open(&memo->file)) return not_open(memo);
    check_block_size(memo, "memo4file_write()");
    FILE4 *file = &memo->file;
    CODE4 *code = file->engine;
    if (code->error_code < 0) return -1;

    int32_t needed = int32_t((uint32_t(len) + 1 + uint32_t(memo->block_size) - 1) / uint32_t(memo->block_size));

    if (*block > 0) {
        // Measure the old entry in whole chunks up to the chunk holding its terminator.
        int64_t pos = int64_t(*block) * memo->block_size;
        int64_t span = 0;
        char chunk[512];
        for (;;) {
            span += 512;
            uint16_t got = pos <= MEMO4_POS_MAX ? file4read(file, int32_t(pos), chunk, 512) : uint16_t(0);
            if (code->error_code < 0) return -1;
            if (got == 0) {
                file4read_error(file);
                return ERR4_READ;
            }
            bool found = memchr(chunk, MEMO4_END, got) != nullptr;
            if (!found && got < 512) return corrupt(memo);
            if (found) break;
            pos += 512;
            if (span > 65536) break;  // room for any text already: no need to look further
        }
        if (int64_t(len) >= span) *block = 0;
    }

    if (*block <= 0) {
        int16_t rc = take_blocks(memo, needed, block);
        if (rc != 0) return rc;
    }
    return memo4file_put_entry(memo, *block, ptr, len) < 0 ? int16_t(-1) : int16_t(0);
}
