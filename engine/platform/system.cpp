// Console, clock, process end, stack size and heap.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "platform_internal.h"

using namespace p4internal;

void p4console_write(const char *text, size_t len) {
    if (text == nullptr) return;
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(1, text + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to show it; callers ignore the result
        done += (size_t)n;
    }
}

namespace {

int read_one_byte() {
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;  // end of input or an error
    }
}

}  // namespace

int p4console_key_wait(void) {
    struct termios saved;
    if (!isatty(0) || tcgetattr(0, &saved) != 0) return read_one_byte();

    // One key, as typed, without echo; the terminal's own settings come back afterwards.
    struct termios raw = saved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) != 0) return read_one_byte();
    int key = read_one_byte();
    while (tcsetattr(0, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
    return key;
}

int64_t p4time_seconds(void) {
    return (int64_t)time(nullptr);
}

void p4pause(void) {
    struct timespec nap = {0, 5 * 1000 * 1000};
    nanosleep(&nap, nullptr);
}

void p4local_time(P4DATE_TIME *out) {
    if (out == nullptr) return;
    time_t now = time(nullptr);
    struct tm parts;
    if (localtime_r(&now, &parts) == nullptr) {
        *out = P4DATE_TIME{1970, 1, 1, 0, 0, 0};
        return;
    }
    out->year = parts.tm_year + 1900;
    out->month = parts.tm_mon + 1;
    out->day = parts.tm_mday;
    out->hour = parts.tm_hour;
    out->minute = parts.tm_min;
    out->second = parts.tm_sec;
}

void p4exit(int status) {
    std::exit(status);
}

size_t p4stack_size(void) {
    struct rlimit limit;
    // Without an answer the stack is taken to be enough, as an unlimited one is.
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    if (limit.rlim_cur > (rlim_t)SIZE_MAX) return SIZE_MAX;
    return (size_t)limit.rlim_cur;
}

// A size of 0 still gets a block of its own, so NULL always means "no memory" (and a
// resize to 0 never frees the block behind the caller's back, as realloc would).
void *p4heap_alloc(size_t size) {
    Fault fault = fault_check(P4CALL_ALLOC);
    if (fault.fire) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void *p4heap_resize(void *block, size_t size) {
    Fault fault = fault_check(P4CALL_ALLOC);
    if (fault.fire) return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}

void p4heap_free(void *block) {
    std::free(block);
}
