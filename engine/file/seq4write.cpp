// Buffered sequential writer: the caller's bytes collect in a buffer that is written in
// one transfer, at positions aligned to 1024 bytes after the first buffer write.
#include <cstring>

#include "xbase4.h"
#include "platform/platform.h"

// Gathers sequential writes in the caller's buffer and sends them to the file in larger pieces.
// file4seq_write fills the buffer and flushes it once a full one is met again, while
// file4seq_write_repeat feeds it runs of a single byte value. Bytes still waiting at the end go
// out only through file4seq_write_flush, so the caller must finish with it. Between calls, span
// minus room is the number of waiting bytes, and position is the file offset of the first.
void file4seq_write_init(FILE4SEQ_WRITE *writer, FILE4 *file, int32_t start, void *buffer, uint16_t buffer_len) {
    if (writer == nullptr || file == nullptr) err4fatal(ERR4_PARM, "file4seq_write_init()");

    std::memset(writer, 0, sizeof(FILE4SEQ_WRITE));
    // A flush may write straight to the handle, so cached blocks must go out first.
    file4low_flush(file, 1);
    writer->file = file;

    uint16_t capacity = (uint16_t)(buffer_len & ~1023u);
    // A buffer too small for one aligned transfer is not used: the writer works unbuffered.
    if (buffer != nullptr && capacity != 0) {
        writer->capacity = capacity;
        writer->buffer = (char *)buffer;
        uint16_t offset = (uint16_t)(start < 0 ? 0 : start % 1024);
        // The first fill is cut short to end on a boundary: with capacity 4096 and start 1500,
        // offset is 476 and span 3620, so a full buffer ends at 5120.
        if (offset < capacity) writer->span = writer->room = (uint16_t)(capacity - offset);
    }
    writer->position = start;
}

int16_t file4seq_write(FILE4SEQ_WRITE *writer, const void *source, uint16_t len) {
    if (writer == nullptr || (source == nullptr && len != 0)) err4fatal(ERR4_PARM, "file4seq_write()");
    if (writer->file == nullptr) err4fatal(ERR4_INFO, "file4seq_write()");
    FILE4 *file = writer->file;
    if (file->engine->error_code < 0) return -1;

    if (writer->buffer == nullptr) {
        if (len == 0) return 0;
        int16_t rc = file4write(file, writer->position, source, len);
        writer->position += len;
        return rc;
    }

    const char *in = (const char *)source;
    for (;;) {
        // A call that exactly fills the buffer returns without writing it; the next call, even one
        // of length 0, flushes it here.
        if (writer->room == 0) {
            if (file4seq_write_flush(writer) < 0) return -1;
        }
        // Tops up the buffer with what fits, then loops to flush it and place the rest.
        if (writer->room < len) {
            if (writer->span < writer->room || writer->capacity < writer->span) err4fatal(ERR4_RESULT, "file4seq_write()");
            std::memcpy(writer->buffer + (writer->span - writer->room), in, writer->room);
            in += writer->room;
            len = (uint16_t)(len - writer->room);
            writer->room = 0;
            continue;
        }
        if (writer->span < writer->room || writer->capacity < (uint32_t)writer->span + len - writer->room)
            err4fatal(ERR4_RESULT, "file4seq_write()");
        std::memcpy(writer->buffer + (writer->span - writer->room), in, len);
        writer->room = (uint16_t)(writer->room - len);
        return 0;
    }
}

int16_t file4seq_write_flush(FILE4SEQ_WRITE *writer) {
    if (writer == nullptr) err4fatal(ERR4_PARM, "file4seq_write_flush()");
    if (writer->file == nullptr) err4fatal(ERR4_INFO, "file4seq_write_flush()");
    FILE4 *file = writer->file;
    if (file->engine->error_code < 0) return -1;
    if (writer->buffer == nullptr) return 0;
    if (writer->position < 0) err4fatal(ERR4_RESULT, "");

    uint16_t n = (uint16_t)(writer->span - writer->room);
    if (file->in_cache == 1 && file->writes_buffered == 1) {
        int16_t rc = file4write(file, writer->position, writer->buffer, n);
        if (rc != 0) {
            if (rc < 0 && file->engine->error_code < 0) return rc;  // reported by the write
            return err4report(file->engine, ERR4_WRITE, file->name);
        }
    } else if (n != 0) {
        // A read-only handle refuses the write itself: reported as any failed write.
        int32_t count = p4file_write(file->handle, (uint32_t)writer->position, writer->buffer, n);
        if (count != (int32_t)n) return err4report(file->engine, ERR4_WRITE, file->name);
    }
    // Reached only on success: after a failed write, position, span and room still describe the
    // waiting bytes.
    writer->position += n;
    writer->span = writer->room = writer->capacity;
    return 0;
}

int16_t file4seq_write_repeat(FILE4SEQ_WRITE *writer, int32_t count, char byte) {
    if (writer == nullptr || count < 0) err4fatal(ERR4_PARM, "file4seq_write_repeat()");
    char block[512];
    std::memset(block, (unsigned char)byte, sizeof(block));
    // Stops at 512 or less, so the last call takes the remainder: 1200 goes out as 512, 512 and
    // 176.
    while (count > 512) {
        if (file4seq_write(writer, block, 512) < 0) return -1;
        count -= 512;
    }
    return file4seq_write(writer, block, (uint16_t)count);
}
