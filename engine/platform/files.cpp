// Files: open and create with DOS sharing modes, reads and writes at 32-bit positions,
// length, commit, and byte-range locks.
//
// Sharing modes are open-file-description locks on two bytes no engine position reaches,
// S = 0x7FFFFFFF and W = 0x80000000. A read lock on S says "I have the file open", a write
// lock on S "nobody else may have it open"; a read lock on W says "I may write", a write
// lock on W "nobody else may write":
//
//   access       deny none          deny write                  deny read and write
//   read+write   read S, read W     read S, write W             write S
//   read only    read S             read S, refused if anyone   read S, refused if anyone
//                                   else holds W                else holds S
//
// A read-only descriptor cannot hold write locks, so its deny modes are checked when it
// opens (a later opener is not kept out). OFD locks belong to the open file description:
// two handles in one process conflict as two programs do, and closing one handle never
// drops another's locks.
//
// When a file system has no OFD locks (EINVAL on a correct request, as on some CIFS
// mounts), the handle uses classic POSIX locks from then on: same bytes and results, but
// handles of one process no longer conflict with each other.

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_internal.h"

using namespace p4internal;

namespace {

constexpr int64_t share_byte = 0x7FFFFFFF;  // S
constexpr int64_t write_byte = 0x80000000;  // W

// Handles that fell back to classic locks. Descriptors beyond the table try OFD locks
// on every call and fall back each time, with the same results.
constexpr int classic_table_size = 4096;
bool classic_locks[classic_table_size];

bool uses_classic(int fd) {
    return fd >= 0 && fd < classic_table_size && classic_locks[fd];
}

void set_classic(int fd, bool on) {
    if (fd >= 0 && fd < classic_table_size) classic_locks[fd] = on;
}

int fcntl_lock(int fd, int command, struct flock *lock) {
    int rc;
    do {
        rc = fcntl(fd, command, lock);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

struct flock make_lock(short type, int64_t start, int64_t len) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);  // l_pid must be 0 for OFD locks
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = (off_t)start;
    lock.l_len = (off_t)len;
    return lock;
}

// Sets, changes or removes a lock without waiting: P4_OK, P4_LOCKED, P4_NO_LOCKING or P4_IO.
int set_lock(int fd, short type, int64_t start, int64_t len) {
    struct flock lock = make_lock(type, start, len);
    if (!uses_classic(fd)) {
        if (fcntl_lock(fd, F_OFD_SETLK, &lock) == 0) return P4_OK;
        if (errno != EINVAL) return kind_from_errno(errno, Context::lock);
        set_classic(fd, true);
        lock = make_lock(type, start, len);
    }
    if (fcntl_lock(fd, F_SETLK, &lock) == 0) return P4_OK;
    return kind_from_errno(errno, Context::lock);
}

// 1 when another handle holds a lock on the byte, 0 when none does, else a negative kind.
int byte_held_elsewhere(int fd, int64_t position) {
    struct flock lock = make_lock(F_WRLCK, position, 1);
    if (!uses_classic(fd)) {
        if (fcntl_lock(fd, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK ? 1 : 0;
        if (errno != EINVAL) return kind_from_errno(errno, Context::lock);
        set_classic(fd, true);
        lock = make_lock(F_WRLCK, position, 1);
    }
    if (fcntl_lock(fd, F_GETLK, &lock) == 0) return lock.l_type != F_UNLCK ? 1 : 0;
    return kind_from_errno(errno, Context::lock);
}

// Takes the share locks of a freshly opened handle: P4_OK, P4_SHARING or P4_IO. A file
// system without any locking cannot keep sharing modes; the open is granted, as DOS
// grants it without file sharing loaded.
int take_share_locks(int fd, bool read_only, int share) {
    struct Step {
        bool check_only;  // only see whether another handle holds the byte
        short type;       // else the lock to take: F_RDLCK or F_WRLCK
        int64_t byte;
    } steps[2];
    int count = 0;
    switch (share) {
    case P4_DENY_NONE:
        steps[count++] = {false, F_RDLCK, share_byte};
        if (!read_only) steps[count++] = {false, F_RDLCK, write_byte};
        break;
    case P4_DENY_WRITE:
        steps[count++] = {false, F_RDLCK, share_byte};
        steps[count++] = {read_only, F_WRLCK, write_byte};
        break;
    case P4_DENY_READ_WRITE:
        if (read_only) {
            steps[count++] = {true, F_WRLCK, share_byte};
            steps[count++] = {false, F_RDLCK, share_byte};
        } else {
            steps[count++] = {false, F_WRLCK, share_byte};
        }
        break;
    default:
        return P4_IO;
    }
    for (int i = 0; i < count; i++) {
        int rc = steps[i].check_only ? byte_held_elsewhere(fd, steps[i].byte)
                                     : set_lock(fd, steps[i].type, steps[i].byte, 1);
        if (steps[i].check_only && rc == 1) return P4_SHARING;
        if (rc == 0) continue;
        if (rc == P4_LOCKED) return P4_SHARING;
        if (rc == P4_NO_LOCKING) return P4_OK;
        return P4_IO;
    }
    return P4_OK;
}

void close_quietly(int fd) {
    set_classic(fd, false);
    close(fd);
}

int open_retrying(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// ftruncate, retried while interrupted: 0, or -1 with errno set.
int truncate_retrying(int fd, uint32_t len) {
    int rc;
    do {
        rc = ftruncate(fd, (off_t)len);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The common end of open and create: only regular files, a handle above the standard
// ones (error reports write to descriptor 1), blocking mode, share locks. Closes the
// descriptor on failure.
int finish_open(int fd, bool read_only, bool existed, int share, int *handle) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int kind = kind_from_errno(errno, Context::file);
        close_quietly(fd);
        return kind;
    }
    // DOS refuses write access to a file with the read-only attribute, even to root.
    if (!S_ISREG(st.st_mode) || (!read_only && existed && !has_write_bit(st.st_mode))) {
        close_quietly(fd);
        return P4_ACCESS;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_quietly(fd);
        return P4_IO;
    }
    if (fd <= 2) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int err = errno;
        close(fd);
        if (high < 0) return kind_from_errno(err, Context::file);
        fd = high;
    }
    set_classic(fd, false);
    int rc = take_share_locks(fd, read_only, share);
    if (rc != P4_OK) {
        close_quietly(fd);
        return rc;
    }
    *handle = fd;
    return P4_OK;
}

bool range_touches_share_bytes(uint32_t pos, uint32_t len) {
    int64_t start = pos;
    int64_t end = start + len;  // exclusive
    return start <= write_byte && end > share_byte;
}

int lock_range(int handle, short type, uint32_t pos, uint32_t len) {
    Fault fault = fault_check(P4CALL_LOCK);
    if (fault.fire) return fault.kind;
    if (handle < 0) return P4_IO;
    // A length of 0 would mean "to the end of all files" to the OS; it locks nothing.
    if (len == 0) return P4_OK;
    // The share bytes belong to the sharing modes: locking or unlocking them through
    // here would silently change or drop this handle's share lock.
    if (range_touches_share_bytes(pos, len)) return P4_IO;
    return set_lock(handle, type, pos, len);
}

}  // namespace

bool p4internal::has_write_bit(unsigned mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

int p4file_open(const char *name, int read_only, int share, int *handle) {
    Fault fault = fault_check(P4CALL_OPEN);
    if (handle != nullptr) *handle = -1;
    if (fault.fire) return fault.kind;
    if (handle == nullptr) return P4_IO;
    char path[path_max];
    if (resolve_name(name, path) != P4_OK) return P4_NOT_FOUND;
    int flags = (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open_retrying(path, flags, 0);
    if (fd < 0) return kind_from_errno(errno, Context::file);
    return finish_open(fd, read_only != 0, true, share, handle);
}

int p4file_create(const char *name, int fail_if_exists, int share, int *handle) {
    Fault fault = fault_check(P4CALL_OPEN);
    if (handle != nullptr) *handle = -1;
    if (fault.fire) return fault.kind;
    if (handle == nullptr) return P4_IO;
    char path[path_max];
    resolve_name(name, path);  // an existing file in another case is that file
    if (path[0] == '\0') return P4_NOT_FOUND;

    // Created here, or opened without truncation: the file is only emptied once the
    // share locks are held, so a refused create leaves someone else's file intact.
    int fd = -1;
    bool created = false;
    for (int attempt = 0; fd < 0; attempt++) {
        fd = open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) return kind_from_errno(errno, Context::file);
        if (fail_if_exists) return P4_EXISTS;
        fd = open_retrying(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
        if (fd < 0 && (errno != ENOENT || attempt >= 8)) return kind_from_errno(errno, Context::file);
        // ENOENT: removed in between (or a dangling link); try again.
    }
    int rc = finish_open(fd, false, !created, share, handle);
    if (rc != P4_OK) return rc;
    if (!created) {
        if (truncate_retrying(*handle, 0) != 0) {
            rc = kind_from_errno(errno, Context::file);
            close_quietly(*handle);
            *handle = -1;
            return rc;
        }
    }
    return P4_OK;
}

// The descriptor is released even when the close reports a failure (or the fault seam
// makes it fail), as Linux releases it: a failed close never leaks the handle.
int p4file_close(int handle) {
    Fault fault = fault_check(P4CALL_CLOSE);
    if (handle < 0) return fault.fire ? fault.kind : P4_IO;
    set_classic(handle, false);
    int rc = close(handle);
    if (fault.fire) return fault.kind;
    if (rc != 0 && errno != EINTR) return kind_from_errno(errno, Context::file);
    return P4_OK;
}

int32_t p4file_read(int handle, uint32_t pos, void *buffer, uint32_t len) {
    Fault fault = fault_check(P4CALL_READ);
    if (fault.fire && fault.short_count < 0) return fault.kind;
    if (handle < 0 || (buffer == nullptr && len > 0) || len > (uint32_t)INT32_MAX) return P4_IO;
    if (fault.fire && (uint32_t)fault.short_count < len) len = (uint32_t)fault.short_count;
    char *bytes = static_cast<char *>(buffer);
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = pread(handle, bytes + done, len - done, (off_t)pos + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kind_from_errno(errno, Context::file);
        }
        if (n == 0) break;  // end of file
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

int32_t p4file_write(int handle, uint32_t pos, const void *buffer, uint32_t len) {
    Fault fault = fault_check(P4CALL_WRITE);
    if (fault.fire && fault.short_count < 0) return fault.kind;
    if (handle < 0 || (buffer == nullptr && len > 0) || len > (uint32_t)INT32_MAX) return P4_IO;
    if (fault.fire && (uint32_t)fault.short_count < len) len = (uint32_t)fault.short_count;
    const char *bytes = static_cast<const char *>(buffer);
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(handle, bytes + done, len - done, (off_t)pos + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // What was written stands; the caller sees the short count.
            if (done > 0) break;
            return kind_from_errno(errno, Context::file);
        }
        if (n == 0) break;
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

int64_t p4file_length(int handle) {
    Fault fault = fault_check(P4CALL_LENGTH);
    if (fault.fire) return fault.kind;
    struct stat st;
    if (handle < 0) return P4_IO;
    if (fstat(handle, &st) != 0) return kind_from_errno(errno, Context::file);
    return (int64_t)st.st_size;
}

int p4file_set_length(int handle, uint32_t len) {
    Fault fault = fault_check(P4CALL_LENGTH);
    if (fault.fire) return fault.kind;
    if (handle < 0) return P4_IO;
    return truncate_retrying(handle, len) == 0 ? P4_OK : kind_from_errno(errno, Context::file);
}

int p4file_commit(int handle) {
    Fault fault = fault_check(P4CALL_COMMIT);
    if (fault.fire) return fault.kind;
    if (handle < 0) return P4_IO;
    int rc;
    do {
        rc = fsync(handle);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? P4_OK : kind_from_errno(errno, Context::file);
}

int p4file_lock(int handle, uint32_t pos, uint32_t len) {
    return lock_range(handle, F_WRLCK, pos, len);
}

int p4file_unlock(int handle, uint32_t pos, uint32_t len) {
    return lock_range(handle, F_UNLCK, pos, len);
}
