// pack_lock_holder TABLE SECONDS: opens TABLE with the engine, takes its whole-file lock,
// prints "locked" on a line of its own, holds the lock for SECONDS seconds and ends (the
// lock goes with the process). Tests use it as the other program sharing a table.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "xbase4.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TABLE SECONDS\n", argv[0]);
        return 2;
    }
    static CODE4 code;
    d4init(&code);
    code.autoOpen = 0;
    DATA4 *data = d4open(&code, argv[1]);
    if (!data || d4lock_file(data) != 0) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(long(std::atof(argv[2]) * 1000)));
    return 0;
}
