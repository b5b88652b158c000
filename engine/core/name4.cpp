// File names and short texts: bounded copy, name pieces, extensions, name characters,
// today's date for headers, the one-second wait and file removal.
//
// Names use "\" or "/" to separate directories and ":" after a drive; the extension is
// what follows the last "." of the last component.
#include <cstring>

#include "platform/platform.h"
#include "xbase4/core.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

struct NamePieces {
    size_t len;         // length of the whole name
    size_t base_start;  // first character after the last separator
    size_t ext_dot;     // position of the extension's "."; len when there is none
};

NamePieces name4split(const char *name) {
    NamePieces pieces{std::strlen(name), 0, 0};
    pieces.ext_dot = pieces.len;
    for (size_t i = pieces.len; i-- > 0;) {
        if (is_separator(name[i])) {
            pieces.base_start = i + 1;
            break;
        }
        if (name[i] == '.' && pieces.ext_dot == pieces.len) pieces.ext_dot = i;
    }
    return pieces;
}

}  // namespace

int16_t u4ncpy(char *dest, const char *source, int16_t size) {
    if (dest == nullptr || source == nullptr || size <= 0) err4fatal(ERR4_PARM, "u4ncpy()");
    int16_t i = 0;
    for (; i < size - 1; ++i) {
        dest[i] = source[i];
        if (source[i] == '\0') return i;
    }
    dest[i] = '\0';
    return i;
}

void u4name_piece(char *dest, int16_t size, const char *name, int16_t keep_dir, int16_t keep_ext) {
    if (dest == nullptr || name == nullptr) err4fatal(ERR4_PARM, "u4name_piece()");
    if (size <= 0) err4fatal(ERR4_RESULT, "u4name_piece()");
    if (name[0] == '\0') {
        dest[0] = '\0';
        return;
    }
    const NamePieces pieces = name4split(name);
    const size_t from = keep_dir ? 0 : pieces.base_start;
    const size_t to = keep_ext ? pieces.len : pieces.ext_dot;
    const size_t len = to - from;
    if (len >= static_cast<size_t>(size)) err4fatal(ERR4_RESULT, "u4name_piece()");
    std::memmove(dest, name + from, len);
    dest[len] = '\0';
    c4to_upper(dest);
}

void u4name_ext(char *name, int16_t size, const char *ext, int16_t replace) {
    if (name == nullptr || ext == nullptr) err4fatal(ERR4_PARM, "u4name_ext()");
    const NamePieces pieces = name4split(name);
    const bool has_ext = pieces.ext_dot < pieces.len;
    if (!has_ext || replace) {
        if (ext[0] == '.') ++ext;
        const size_t ext_len = std::strlen(ext);
        // The "." and the terminator must fit with the whole extension.
        if (size <= 0 || pieces.ext_dot + ext_len + 2 >= static_cast<size_t>(size))
            err4fatal(ERR4_RESULT, "u4name_ext()");
        name[pieces.ext_dot] = '.';
        std::memcpy(name + pieces.ext_dot + 1, ext, ext_len + 1);
    }
    c4to_upper(name);
}

int16_t u4name_ret_ext(char *dest, int16_t room, const char *name) {
    if (dest == nullptr || name == nullptr || room < 3) err4fatal(ERR4_PARM, "u4name_ret_ext()");
    const NamePieces pieces = name4split(name);
    if (pieces.ext_dot >= pieces.len) return 0;
    int16_t copied = 0;
    for (size_t i = pieces.ext_dot + 1; i < pieces.len && copied < room; ++i) dest[copied++] = name[i];
    return copied;
}

int16_t u4name_path(char *dest, int16_t size, const char *name) {
    if (dest == nullptr || name == nullptr) err4fatal(ERR4_PARM, "u4name_path()");
    const NamePieces pieces = name4split(name);
    const size_t len = name[0] == '\0' ? 0 : pieces.base_start;
    // The directory part is the name piece kept with its directory, cut after the last
    // separator: a destination too small for it fails as u4name_piece does.
    if (size <= 0 || len >= static_cast<size_t>(size)) err4fatal(ERR4_RESULT, "u4name_piece()");
    std::memmove(dest, name, len);
    dest[len] = '\0';
    c4to_upper(dest);
    return static_cast<int16_t>(len);
}

int16_t u4name_char(int c) {
    const unsigned char ch = static_cast<unsigned char>(c & 0xFF);
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

void u4today(void *dest3) {
    if (dest3 == nullptr) err4fatal(ERR4_PARM, "u4today()");
    P4DATE_TIME now;
    p4local_time(&now);
    unsigned char *out = static_cast<unsigned char *>(dest3);
    out[0] = static_cast<unsigned char>(now.year - 1900);
    out[1] = static_cast<unsigned char>(now.month);
    out[2] = static_cast<unsigned char>(now.day);
}

int64_t u4wait_second(void) {
    const int64_t start = p4time_seconds();
    int64_t now = start;
    while (now <= start) {
        p4pause();
        now = p4time_seconds();
    }
    return now;
}

int16_t u4remove(const char *name) {
    if (name == nullptr) err4fatal(ERR4_PARM, "u4remove()");
    return static_cast<int16_t>(p4remove(name));
}
