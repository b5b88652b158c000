// A second program for the lock tests: opens a file itself (shared, read-write) and works
// on one byte range with the engine's file locks.
//
//   lock_holder FILE START LEN hold   lock (waiting until granted), print "L", wait for
//                                     stdin to close or send a byte, unlock, print "U"
//   lock_holder FILE START LEN try    one try; print the result of file4lock
//   lock_holder FILE START LEN wait   lock, waiting until granted; print "L" and exit
//   lock_holder FILE START LEN hold-ms:N
//                                     lock, print "L", hold for N milliseconds, unlock,
//                                     print "U"
//
// The exit status is 0 when the file could be opened, else 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <time.h>
#include <unistd.h>

#include "xbase4.h"

namespace {

void say(const char *text) {
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = write(1, text, len);
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        say("usage: lock_holder FILE START LEN hold|try|wait|hold-ms:N\n");
        return 2;
    }
    static CODE4 code;
    d4init(&code);
    code.quiet = 1;
    const int32_t start = (int32_t)std::strtol(argv[2], nullptr, 10);
    const int32_t len = (int32_t)std::strtol(argv[3], nullptr, 10);
    const char *mode = argv[4];

    FILE4 file;
    if (file4open(&file, &code, argv[1], 0) != 0) {
        say("open failed\n");
        return 2;
    }

    char line[32];
    if (std::strcmp(mode, "try") == 0) {
        code.lock_attempts = 1;
        int16_t rc = file4lock(&file, start, len);
        std::snprintf(line, sizeof(line), "%d\n", rc);
        say(line);
        if (rc == 0) file4unlock(&file, start, len);
    } else {
        code.lock_attempts = -1;
        int16_t rc = file4lock(&file, start, len);
        if (rc != 0) {
            std::snprintf(line, sizeof(line), "%d\n", rc);
            say(line);
            return 2;
        }
        say("L\n");
        if (std::strncmp(mode, "hold-ms:", 8) == 0) {
            long ms = std::strtol(mode + 8, nullptr, 10);
            struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
            file4unlock(&file, start, len);
            say("U\n");
        } else if (std::strcmp(mode, "hold") == 0) {
            char byte;
            ssize_t r;
            do {
                r = read(0, &byte, 1);
            } while (r < 0 && errno == EINTR);
            file4unlock(&file, start, len);
            say("U\n");
        }
    }
    file4close(&file);
    return 0;
}
