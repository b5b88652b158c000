// Shared pieces of the platform layer's implementation (not for the rest of the engine).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace p4internal {

// What an OS error means for the engine. Lock requests read EAGAIN/EACCES as "held by
// someone else"; everywhere else EACCES is a permission problem.
enum class Context { file, lock };
int kind_from_errno(int err, Context context);

// The fault seam: every call of the list asks it first. When the pending fault is due,
// fire is set and the caller fails with kind (never 0), or, for reads and writes with
// short_count >= 0, moves at most short_count bytes.
struct Fault {
    bool fire;
    int kind;
    int32_t short_count;
};
Fault fault_check(int call);

// Longest path the layer handles, terminator included.
constexpr size_t path_max = 4096;

// Copies name into out with "\" turned into "/"; false when it does not fit.
bool normalize_name(const char *name, char *out, size_t out_size);

// Whether a file's mode gives anyone write permission; a file without any write bit has
// the read-only attribute.
bool has_write_bit(unsigned mode);

// ASCII-only case folding ("A" to "a"); other bytes are left alone.
char fold_ascii(char c);

// ASCII-only case-insensitive comparison of two names.
bool same_name_ignoring_case(const char *a, const char *b);

// Resolves a DOS name into out (path_max bytes): P4_OK when the entry exists; else
// P4_NOT_FOUND with out holding the resolved directories and the rest as given.
int resolve_name(const char *name, char *out);

}  // namespace p4internal
