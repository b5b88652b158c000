// The platform layer: the only code of the engine that talks to the operating system.
//
// Every service the engine needs from DOS (files with sharing modes, byte-range locks,
// directory search, console, clock, process end, stack size, heap) is offered here over
// Linux. Names given to these functions are DOS names: "\" and "/" both separate
// directories and every component is resolved ignoring ASCII case when the exact
// spelling does not exist.
//
// Results are 0 (P4_OK) or one of the negative P4_ kinds below; the mapping from errno
// lives in one function of the implementation. Functions that move bytes return the
// count moved, or a negative kind.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    P4_OK = 0,
    P4_NOT_FOUND = -1,   // the file or a directory of its path does not exist
    P4_EXISTS = -2,      // create with fail-if-exists met an existing file
    P4_SHARING = -3,     // another handle's sharing mode refuses this open
    P4_ACCESS = -4,      // permission denied, read-only file or file system
    P4_LOCKED = -5,      // the byte range (or part of it) is locked by another handle
    P4_NO_LOCKING = -6,  // the file system offers no byte-range locking at all
    P4_NO_SPACE = -7,    // the disk is full
    P4_IO = -8,          // any other failure
};

// DOS sharing modes.
enum : int { P4_DENY_NONE = 0, P4_DENY_WRITE = 1, P4_DENY_READ_WRITE = 2 };

// ---- files ----------------------------------------------------------------------------

// Attributes of an existing file: *read_only is set to 1 when the file counts as having
// the read-only attribute (no write bit in its mode, or it cannot be opened for writing).
// P4_OK, P4_NOT_FOUND or P4_IO.
int p4file_attributes(const char *name, int *read_only);

// Opens an existing regular file in binary mode with a sharing mode. *handle receives a
// descriptor (never 0-2) on success. Write access to a file with the read-only attribute
// is refused (P4_ACCESS) whoever asks; another handle's sharing mode gives P4_SHARING.
int p4file_open(const char *name, int read_only, int share, int *handle);

// Creates a file for reading and writing; an existing file is truncated to length 0
// unless fail_if_exists is set, in which case the call fails with P4_EXISTS. The share
// locks are taken before anything is truncated, so a create refused by another handle's
// sharing mode (P4_SHARING) or by the read-only attribute (P4_ACCESS) changes nothing.
int p4file_create(const char *name, int fail_if_exists, int share, int *handle);

int p4file_close(int handle);

// Reads up to len bytes at pos; loops over short reads until len or end of file.
// Returns the count read (less than len only at end of file) or a negative kind.
int32_t p4file_read(int handle, uint32_t pos, void *buffer, uint32_t len);

// Writes len bytes at pos; loops over short writes. Returns the count written (less than
// len when the disk filled up) or a negative kind.
int32_t p4file_write(int handle, uint32_t pos, const void *buffer, uint32_t len);

// The file's length, or a negative kind.
int64_t p4file_length(int handle);

// Shortens or lengthens the file (new bytes read as zeros).
int p4file_set_length(int handle, uint32_t len);

// Commits the file's buffers to disk.
int p4file_commit(int handle);

// Locks or unlocks a byte range of an open file, never waiting.
// P4_OK, P4_LOCKED, P4_NO_LOCKING or P4_IO. A length of 0 locks nothing (P4_OK). The
// bytes 0x7FFFFFFF and 0x80000000 carry the sharing modes: a range that touches them is
// refused with P4_IO.
int p4file_lock(int handle, uint32_t pos, uint32_t len);
int p4file_unlock(int handle, uint32_t pos, uint32_t len);

// Path services. p4exists returns 1 when the path exists (any kind of entry; a symbolic
// link only when what it names exists), else 0.
// p4rename never replaces an existing file (P4_EXISTS), as DOS does; changing only the
// case of a name is allowed.
int p4remove(const char *name);
int p4rename(const char *from, const char *to);
int p4exists(const char *name);

// Resolves a DOS name to the path of an existing entry (exact spelling first, then each
// component ignoring case). When the entry does not exist, out receives the name with
// the directories resolved and the last component as given. Returns P4_OK when the
// entry exists, P4_NOT_FOUND otherwise (out is filled either way when it fits).
int p4resolve(const char *name, char *out, size_t out_size);

// ---- directory search -------------------------------------------------------------------

// Search of the current directory (or the pattern's directory) for regular files whose
// names match a DOS wildcard pattern such as "*.ndx", ignoring case; names starting with
// "." are skipped; the order is the directory's own. A symbolic link counts as what it
// names. Files may be deleted while the search runs.
struct P4FIND {
    void *dir;            // the open directory stream
    char dir_path[4096];  // the directory searched, resolved
    char pattern[256];    // the pattern's last component
    char name[256];       // the name found by the last successful call
};

// 0 when a file was found (its name, without the directory, in find->name), else
// P4_NOT_FOUND. A search that reaches its end releases the directory itself; a caller
// that stops early calls p4find_close (harmless after the end, or after a failed
// p4find_first). p4find_first does not release an earlier search held in *find.
//
// Matching (DOS style, ignoring ASCII case): name and pattern are split at their last
// "." into base and extension, and the two parts are matched separately. "*" matches
// any run of characters, "?" one character, and trailing "?" also match nothing. A
// pattern without "." matches names without an extension only; "*.*" matches every
// name. So "*.ndx" matches "X.NDX" and "a.b.ndx" but not "x.ndx2" or "ndx".
int p4find_first(P4FIND *find, const char *pattern);
int p4find_next(P4FIND *find);
void p4find_close(P4FIND *find);

// 1 when name matches the pattern by the rules above, else 0.
int p4wildcard_match(const char *pattern, const char *name);

// ---- console, clock, process ------------------------------------------------------------

// Unbuffered write of bytes to the standard output handle. A write that cannot be done
// is dropped without a report: there is nowhere else to show it.
void p4console_write(const char *text, size_t len);

// Waits for one key press without echo; returns at once at end of input (a pipe, a file,
// /dev/null). Returns the byte read, or -1 when none could be read.
int p4console_key_wait(void);

// The time in whole seconds.
int64_t p4time_seconds(void);

// Gives the processor away for a few milliseconds (used between clock reads of a wait).
void p4pause(void);

struct P4DATE_TIME {
    int year;   // four digits
    int month;  // 1 to 12
    int day;    // 1 to 31
    int hour, minute, second;
};
void p4local_time(P4DATE_TIME *out);

// Ends the process with an exit status.
[[noreturn]] void p4exit(int status);

// The size of the program's stack in bytes (SIZE_MAX when unlimited).
size_t p4stack_size(void);

// ---- heap --------------------------------------------------------------------------------

// NULL means no memory, for any size (a size of 0 gets a block too); a failed resize
// leaves the old block as it was.
void *p4heap_alloc(size_t size);
void *p4heap_resize(void *block, size_t size);
void p4heap_free(void *block);

// ---- fault injection (for tests) ---------------------------------------------------------

// The calls that can be made to fail. P4CALL_ANY counts every call of the list.
enum p4call : int {
    P4CALL_OPEN = 0,   // p4file_open and p4file_create
    P4CALL_READ,
    P4CALL_WRITE,
    P4CALL_LENGTH,     // p4file_length and p4file_set_length
    P4CALL_COMMIT,
    P4CALL_LOCK,       // p4file_lock and p4file_unlock
    P4CALL_CLOSE,
    P4CALL_REMOVE,     // p4remove and p4rename
    P4CALL_ALLOC,      // p4heap_alloc and p4heap_resize
    P4CALL_ANY,
    P4CALL_COUNT
};

// Makes the nth call (1 = the next one) of the given kind fail. The failure is one of the
// P4_ kinds, or, for reads and writes, a short count: with short_count >= 0 the call moves
// at most that many bytes and reports them as moved. The fault fires once and is removed.
// A failing call does not reach the OS (nothing is written, opened or locked), except a
// close, which still releases the descriptor; an allocation fails by returning NULL. A
// kind of 0 on a call that moves no bytes fails it with P4_IO.
void p4fault_set(int call, int32_t nth, int kind, int32_t short_count = -1);

// Removes any pending fault and resets the call counters.
void p4fault_clear(void);

// Calls of a kind made since the last p4fault_clear (for loops that fail call N, N+1, ...).
int32_t p4fault_calls(int call);

// 1 when the pending fault has fired since it was set.
int p4fault_fired(void);

// ---- standard output ---------------------------------------------------------------------

// 1 when the standard output handle is a terminal (character device), else 0.
int p4stdout_is_terminal(void);
