// Helpers for the engine-core tests: exact console bytes of reports and severe errors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test_console.h"

namespace core_test {

// Key waits read standard input; with /dev/null there they return at once, even when the
// tests are run from a terminal.
inline const bool stdin_is_null = (dbf::keys_from_null(), true);

// Runs fn with descriptor 1 sent to a file and returns everything written there.
inline std::string capture_stdout(const std::function<void()> &fn) {
    char path[] = "/tmp/core_test_outXXXXXX";
    int fd = mkstemp(path);
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return out;
}

// The report of a severe error, byte for byte.
inline std::string severe_report(int code, const char *message, const char *text) {
    char number[16];
    std::snprintf(number, sizeof(number), "%6d", code);
    return std::string("\r\n\r\nSevere Error Number") + number + "\r\n" + message + "\r\n" + text +
           "\r\nPress a key ...";
}

}  // namespace core_test

// The statement must end the program with exit status 1 after showing exactly the severe
// report of code, message and text. The report goes to standard output; in the child it
// is sent to standard error, which the death test compares.
#define EXPECT_SEVERE(statement, code, message, text)                                     \
    EXPECT_EXIT(                                                                          \
        {                                                                                 \
            dup2(2, 1);                                                                   \
            statement;                                                                    \
        },                                                                                \
        testing::ExitedWithCode(1), testing::Eq<std::string>(core_test::severe_report(code, message, text)))

#define MSG_INFO "Unexpected Information"
#define MSG_MEMORY "Out of Memory"
#define MSG_PARM "Unexpected Parameter"
#define MSG_RESULT "Unexpected Result"
