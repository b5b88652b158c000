// DOS names on Linux: case-insensitive resolution, path services and directory search.
//
// A name is first tried with its exact spelling. When that does not exist, it is
// resolved component by component: a component that does not exist as spelled is looked
// up among its directory's entries ignoring ASCII case. When several entries match (a
// Linux directory may hold both "a.dbf" and "A.DBF"), the one that sorts first by byte
// value is taken, so the choice does not depend on the directory's order.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_internal.h"

namespace p4internal {

bool normalize_name(const char *name, char *out, size_t out_size) {
    size_t i = 0;
    for (; name[i] != '\0'; i++) {
        if (i + 1 >= out_size) {
            if (out_size > 0) out[0] = '\0';
            return false;
        }
        out[i] = name[i] == '\\' ? '/' : name[i];
    }
    if (out_size == 0) return false;
    out[i] = '\0';
    return true;
}

char fold_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool same_name_ignoring_case(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (fold_ascii(*a) != fold_ascii(*b)) return false;
    return *a == *b;
}

}  // namespace p4internal

using namespace p4internal;

namespace {

bool entry_exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Appends "/" (unless path is empty or ends in one) and component to path.
bool append_component(char *path, size_t size, const char *component, size_t component_len) {
    size_t len = std::strlen(path);
    bool slash = len > 0 && path[len - 1] != '/';
    if (len + (slash ? 1 : 0) + component_len + 1 > size) return false;
    if (slash) path[len++] = '/';
    std::memcpy(path + len, component, component_len);
    path[len + component_len] = '\0';
    return true;
}

// Finds the entry of directory dir ("" is the current directory) whose name equals
// component ignoring case; the byte-wise smallest when several do.
bool find_ignoring_case(const char *dir, const char *component, char *match, size_t match_size) {
    DIR *stream = opendir(dir[0] != '\0' ? dir : ".");
    if (stream == nullptr) return false;
    bool found = false;
    while (struct dirent *entry = readdir(stream)) {
        if (!same_name_ignoring_case(entry->d_name, component)) continue;
        if (found && std::strcmp(entry->d_name, match) >= 0) continue;
        if (std::strlen(entry->d_name) + 1 > match_size) continue;
        std::strcpy(match, entry->d_name);
        found = true;
    }
    closedir(stream);
    return found;
}

}  // namespace

int p4internal::resolve_name(const char *name, char *out) {
    char path[path_max];
    out[0] = '\0';
    if (name == nullptr || !normalize_name(name, path, sizeof path) || path[0] == '\0') {
        return P4_NOT_FOUND;
    }
    if (entry_exists(path)) {
        std::strcpy(out, path);
        return P4_OK;
    }

    char resolved[path_max] = "";
    const char *p = path;
    if (*p == '/') {
        std::strcpy(resolved, "/");
        while (*p == '/') p++;
    }
    while (*p != '\0') {
        const char *end = std::strchr(p, '/');
        size_t len = end != nullptr ? (size_t)(end - p) : std::strlen(p);
        char component[path_max];
        std::memcpy(component, p, len);
        component[len] = '\0';

        char candidate[path_max];
        std::strcpy(candidate, resolved);
        if (!append_component(candidate, sizeof candidate, component, len)) return P4_NOT_FOUND;
        bool dots = std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0;
        if (entry_exists(candidate) || dots) {
            std::strcpy(resolved, candidate);
        } else {
            char match[path_max];
            if (!find_ignoring_case(resolved, component, match, sizeof match)) {
                // Not there in any case: the rest stays as given.
                std::strcpy(out, resolved);
                if (!append_component(out, path_max, p, std::strlen(p))) out[0] = '\0';
                return P4_NOT_FOUND;
            }
            append_component(resolved, sizeof resolved, match, std::strlen(match));
        }
        p += len;
        while (*p == '/') p++;
    }
    std::strcpy(out, resolved);
    return P4_OK;
}

namespace {

// Points at the last component of a normalized path.
const char *last_component(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool is_regular_at(DIR *dir, const struct dirent *entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st;  // a symbolic link counts as what it points to
    return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// Matches one part (base or extension) of a name against one part of a pattern. "*"
// matches any run of characters, "?" one character; "?" also matches nothing at the
// end of the part, as DOS's blank-padded names do.
bool match_part(const char *pattern, size_t pattern_len, const char *name, size_t name_len) {
    size_t p = 0, n = 0;
    size_t star = (size_t)-1, star_n = 0;
    while (n < name_len) {
        if (p < pattern_len && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern_len && (pattern[p] == '?' || fold_ascii(pattern[p]) == fold_ascii(name[n]))) {
            p++;
            n++;
        } else if (star != (size_t)-1) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    for (; p < pattern_len; p++)
        if (pattern[p] != '*' && pattern[p] != '?') return false;
    return true;
}

}  // namespace

int p4resolve(const char *name, char *out, size_t out_size) {
    char path[path_max];
    int rc = resolve_name(name, path);
    if (out == nullptr || out_size == 0) return rc;
    if (std::strlen(path) + 1 > out_size) {
        out[0] = '\0';
        return P4_IO;
    }
    std::strcpy(out, path);
    return rc;
}

// As an existence-only access check: a symbolic link counts when what it names exists.
int p4exists(const char *name) {
    char path[path_max];
    struct stat st;
    return resolve_name(name, path) == P4_OK && stat(path, &st) == 0 ? 1 : 0;
}

int p4file_attributes(const char *name, int *read_only) {
    char path[path_max];
    if (read_only != nullptr) *read_only = 0;
    if (resolve_name(name, path) != P4_OK) return P4_NOT_FOUND;
    struct stat st;
    if (stat(path, &st) != 0) {
        int kind = kind_from_errno(errno, Context::file);
        return kind == P4_NOT_FOUND ? P4_NOT_FOUND : P4_IO;
    }
    // access() answers for the real user; as root it says yes to any mode, so the mode's
    // write bits decide first. EROFS still comes back for a read-only file system.
    bool cannot_write = access(path, W_OK) != 0 && (errno == EACCES || errno == EROFS);
    if (read_only != nullptr) *read_only = (!has_write_bit(st.st_mode) || cannot_write) ? 1 : 0;
    return P4_OK;
}

int p4remove(const char *name) {
    Fault fault = fault_check(P4CALL_REMOVE);
    if (fault.fire) return fault.kind;
    char path[path_max];
    if (resolve_name(name, path) != P4_OK) return P4_NOT_FOUND;
    if (unlink(path) != 0) return kind_from_errno(errno, Context::file);
    return P4_OK;
}

// As DOS does, a rename never replaces another file: a target that exists (in any case)
// gives P4_EXISTS, unless it is the source itself (a change of case only).
int p4rename(const char *from, const char *to) {
    Fault fault = fault_check(P4CALL_REMOVE);
    if (fault.fire) return fault.kind;
    char source[path_max], target[path_max];
    if (resolve_name(from, source) != P4_OK) return P4_NOT_FOUND;
    if (to == nullptr) return P4_NOT_FOUND;
    if (resolve_name(to, target) == P4_OK) {
        struct stat a, b;
        if (lstat(source, &a) != 0 || lstat(target, &b) != 0) return P4_IO;
        if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return P4_EXISTS;
        // The same file: rename to the spelling given.
        char given[path_max];
        if (!normalize_name(to, given, sizeof given)) return P4_NOT_FOUND;
        char *tail = const_cast<char *>(last_component(target));
        *tail = '\0';
        if (!append_component(target, sizeof target, last_component(given), std::strlen(last_component(given))))
            return P4_NOT_FOUND;
        if (std::strcmp(source, target) == 0) return P4_OK;
    }
    if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return P4_OK;
    if (errno != EINVAL && errno != ENOSYS) return kind_from_errno(errno, Context::file);
    // The file system cannot refuse to replace: the check above has to do.
    if (entry_exists(target)) return P4_EXISTS;
    if (rename(source, target) != 0) return kind_from_errno(errno, Context::file);
    return P4_OK;
}

// ---- directory search -------------------------------------------------------------------

int p4wildcard_match(const char *pattern, const char *name) {
    if (pattern == nullptr || name == nullptr) return 0;
    const char *pattern_dot = std::strrchr(pattern, '.');
    const char *name_dot = std::strrchr(name, '.');
    size_t pattern_base = pattern_dot != nullptr ? (size_t)(pattern_dot - pattern) : std::strlen(pattern);
    size_t name_base = name_dot != nullptr ? (size_t)(name_dot - name) : std::strlen(name);
    const char *pattern_ext = pattern_dot != nullptr ? pattern_dot + 1 : "";
    const char *name_ext = name_dot != nullptr ? name_dot + 1 : "";
    return match_part(pattern, pattern_base, name, name_base) &&
                   match_part(pattern_ext, std::strlen(pattern_ext), name_ext, std::strlen(name_ext))
               ? 1
               : 0;
}

int p4find_first(P4FIND *find, const char *pattern) {
    if (find == nullptr) return P4_NOT_FOUND;
    std::memset(find, 0, sizeof *find);
    char path[path_max];
    if (pattern == nullptr || !normalize_name(pattern, path, sizeof path)) return P4_NOT_FOUND;

    const char *last = last_component(path);
    if (std::strlen(last) + 1 > sizeof find->pattern) return P4_NOT_FOUND;
    std::strcpy(find->pattern, last);
    if (last == path) {
        std::strcpy(find->dir_path, ".");
    } else {
        // The directory part; "/x" searches the root.
        size_t dir_len = (size_t)(last - path) - 1;
        path[dir_len == 0 ? 1 : dir_len] = '\0';
        if (p4resolve(path, find->dir_path, sizeof find->dir_path) != P4_OK) return P4_NOT_FOUND;
    }
    find->dir = opendir(find->dir_path);
    if (find->dir == nullptr) return P4_NOT_FOUND;
    return p4find_next(find);
}

int p4find_next(P4FIND *find) {
    if (find == nullptr || find->dir == nullptr) return P4_NOT_FOUND;
    DIR *dir = static_cast<DIR *>(find->dir);
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
        if (std::strlen(entry->d_name) + 1 > sizeof find->name) continue;
        if (!p4wildcard_match(find->pattern, entry->d_name)) continue;
        if (!is_regular_at(dir, entry)) continue;
        std::strcpy(find->name, entry->d_name);
        return P4_OK;
    }
    // The search is over: the directory is released at once.
    p4find_close(find);
    find->name[0] = '\0';
    return P4_NOT_FOUND;
}

void p4find_close(P4FIND *find) {
    if (find == nullptr || find->dir == nullptr) return;
    closedir(static_cast<DIR *>(find->dir));
    find->dir = nullptr;
}
