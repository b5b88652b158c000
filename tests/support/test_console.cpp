/*
 * Redirects a test's standard streams, either lastingly with freopen or until finish() restores
 * descriptors 0 and 1 from saved duplicates.
 */
#include "test_console.h"

#include <fcntl.h>
#include <unistd.h>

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

ConsoleCapture::ConsoleCapture() {
    // Text still buffered from before goes to the old output, not into the capture.
    std::fflush(stdout);
    saved_out_ = dup(1);
    saved_in_ = dup(0);
    char name[] = "/tmp/xb4consoleXXXXXX";
    fd_ = mkstemp(name);
    // The open descriptor keeps the unnamed file alive.
    unlink(name);
    dup2(fd_, 1);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
}

std::string ConsoleCapture::finish() {
    if (fd_ < 0) return text_;
    dup2(saved_out_, 1);
    dup2(saved_in_, 0);
    close(saved_out_);
    close(saved_in_);
    char buffer[4096];
    ssize_t n;
    off_t pos = 0;
    // Reads from its own position, as the writes moved the shared file offset.
    while ((n = pread(fd_, buffer, sizeof(buffer), pos)) > 0) {
        text_.append(buffer, (size_t)n);
        pos += n;
    }
    close(fd_);
    fd_ = -1;
    return text_;
}

}  // namespace dbf
