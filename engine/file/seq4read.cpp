// Buffered sequential reader: whole buffers are read straight from the disk file, at
// positions aligned to 1024 bytes after the first refill.
#include <cstring>

#include "xbase4.h"
#include "platform/platform.h"

void file4seq_read_init(FILE4SEQ_READ *reader, FILE4 *file, int32_t start, void *buffer, uint16_t buffer_len) {
    if (start < 0 || reader == nullptr || file == nullptr) err4fatal(ERR4_PARM, "file4seq_read_init()");

    std::memset(reader, 0, sizeof(FILE4SEQ_READ));
    // Refills read the disk directly: cached blocks are written and dropped first.
    file4low_flush(file, 1);

    uint16_t capacity = (uint16_t)(buffer_len & ~1023u);
    // A buffer too small for one aligned transfer is not used: the reader works unbuffered.
    if (buffer != nullptr && capacity != 0) {
        reader->capacity = capacity;
        uint16_t offset = (uint16_t)(start % 1024);
        if (offset < capacity) reader->next_fill = (uint16_t)(capacity - offset);
        reader->buffer = (char *)buffer;
    }
    reader->position = start;
    reader->file = file;
}

uint16_t file4seq_read(FILE4SEQ_READ *reader, void *dest, uint16_t len) {
    if (reader == nullptr || (dest == nullptr && len != 0)) err4fatal(ERR4_PARM, "file4seq_read()");
    if (reader->file == nullptr) err4fatal(ERR4_INFO, "file4seq_read()");
    FILE4 *file = reader->file;
    CODE4 *code = file->engine;
    if (code->error_code < 0) return 0;

    if (reader->buffer == nullptr) {
        if (len == 0) return 0;
        uint16_t count = file4read(file, reader->position, dest, len);
        reader->position += count;
        return count;
    }

    char *out = (char *)dest;
    uint16_t delivered = 0;
    for (;;) {
        if (reader->unread == 0) {
            if (reader->position < 0) err4fatal(ERR4_RESULT, "file4seq_read()");
            int32_t count = p4file_read(file->handle, (uint32_t)reader->position, reader->buffer, reader->next_fill);
            if (count < 0) {
                file4read_error(file);
                return 0;
            }
            if (count > 0 && ((uint32_t)reader->position + reader->next_fill) % 1024 != 0)
                err4fatal(ERR4_RESULT, "file4seq_read()");
            reader->fill_count = reader->unread = (uint16_t)count;
            reader->position += count;
            reader->next_fill = reader->capacity;
            // A short refill met the end of the file. Should the file grow before the
            // next refill (another program appending), that refill ends on a boundary
            // again instead of tripping the alignment guard.
            uint16_t offset = (uint16_t)(reader->position % 1024);
            if (offset != 0) reader->next_fill = (uint16_t)(reader->capacity - offset);
        }

        const uint16_t want = (uint16_t)(len - delivered);
        const uint16_t take = reader->unread < want ? reader->unread : want;
        std::memcpy(out + delivered, reader->buffer + (reader->fill_count - reader->unread), take);
        reader->unread = (uint16_t)(reader->unread - take);
        delivered = (uint16_t)(delivered + take);
        if (delivered == len) return len;
        if (take == 0) return delivered;  // end of file
        if (code->error_code < 0) return 0;
    }
}

int16_t file4seq_read_all(FILE4SEQ_READ *reader, void *dest, uint16_t len) {
    if (reader == nullptr || (dest == nullptr && len != 0)) err4fatal(ERR4_PARM, "file4seq_read_all()");
    if (reader->file == nullptr) err4fatal(ERR4_INFO, "file4seq_read_all()");
    uint16_t count = file4seq_read(reader, dest, len);
    if (reader->file->engine->error_code < 0) return -1;
    if (count < len) return file4read_error(reader->file);
    return 0;
}
