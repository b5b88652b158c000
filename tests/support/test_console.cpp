#include "test_console.h"

#include <cstdio>

namespace dbf {

void keys_from_null() {
    if (!std::freopen("/dev/null", "r", stdin)) std::perror("freopen /dev/null");
}

void reports_to_stderr() {
    std::fflush(stdout);
    // Append mode: the death test's capture file must not be truncated.
    if (!std::freopen("/dev/stderr", "a", stdout)) std::perror("freopen /dev/stderr");
}

}  // namespace dbf
