// The errno mapping and the fault seam.

#include <cerrno>

#include "platform_internal.h"

namespace p4internal {

int kind_from_errno(int err, Context context) {
    switch (err) {
    case 0:
        return P4_OK;
    // A lock conflict can come back as either value, so both mean P4_LOCKED there; for other calls
    // EACCES is a permission refusal.
    case EAGAIN:
    case EACCES:
        if (context == Context::lock) return P4_LOCKED;
        return err == EACCES ? P4_ACCESS : P4_IO;
    case EOPNOTSUPP:
    case ENOSYS:
        return context == Context::lock ? P4_NO_LOCKING : P4_IO;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:  // no file of that name can exist
    case ELOOP:
        return P4_NOT_FOUND;
    case EEXIST:
        return P4_EXISTS;
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return P4_ACCESS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return P4_NO_SPACE;
    default:  // EIO, EBADF, ENOLCK, EMFILE, ENOMEM, ...
        return P4_IO;
    }
}

namespace {

struct FaultState {
    int32_t calls[P4CALL_COUNT];
    bool pending;
    int call;
    int32_t due;  // the value of calls[call] at which the fault fires
    int kind;
    int32_t short_count;
    bool fired;
};

FaultState state;

}  // namespace

// Counts the call under its own number and under P4CALL_ANY even when no fault is pending, because
// p4fault_set aims relative to these counts.
Fault fault_check(int call) {
    Fault result{false, 0, -1};
    if (call < 0 || call >= P4CALL_ANY) return result;
    if (state.calls[call] < INT32_MAX) state.calls[call]++;
    if (state.calls[P4CALL_ANY] < INT32_MAX) state.calls[P4CALL_ANY]++;
    if (!state.pending || state.calls[state.call] != state.due) return result;
    // Counts stop at INT32_MAX, so a fault due there may match early; this keeps a different call
    // from taking it.
    if (state.call != call && state.call != P4CALL_ANY) return result;

    // One p4fault_set fails one call.
    state.pending = false;
    state.fired = true;
    result.fire = true;
    bool moves_bytes = call == P4CALL_READ || call == P4CALL_WRITE;
    if (moves_bytes && state.short_count >= 0) {
        result.short_count = state.short_count;
    } else {
        // Callers return this kind as their result, so a non-negative one, which could pass for
        // success, becomes P4_IO.
        result.kind = state.kind < 0 ? state.kind : P4_IO;
    }
    return result;
}

}  // namespace p4internal

using p4internal::state;

// The nth call is counted from now: with 5 calls made, nth 2 gives due 7. Invalid arguments only
// disarm, leaving counts and the fired flag.
void p4fault_set(int call, int32_t nth, int kind, int32_t short_count) {
    if (call < 0 || call >= P4CALL_COUNT || nth < 1) {
        state.pending = false;
        return;
    }
    int32_t now = state.calls[call];
    state.pending = true;
    state.call = call;
    state.due = nth > INT32_MAX - now ? INT32_MAX : now + nth;
    state.kind = kind;
    state.short_count = short_count;
    state.fired = false;
}

void p4fault_clear(void) {
    // Zeroes the call counts too, which p4fault_set leaves running.
    state = p4internal::FaultState{};
}

int32_t p4fault_calls(int call) {
    if (call < 0 || call >= P4CALL_COUNT) return 0;
    return state.calls[call];
}

int p4fault_fired(void) {
    return state.fired ? 1 : 0;
}
