// A second program for the platform tests: opens files and takes locks on command, so a
// test can see what another process's handles do to its own.
//
// Commands, one per line on standard input; each gets one line of answer:
//   open NAME READ_ONLY SHARE        -> "RESULT HANDLE"
//   create NAME FAIL_IF_EXISTS SHARE -> "RESULT HANDLE"
//   lock HANDLE POS LEN              -> "RESULT"
//   unlock HANDLE POS LEN            -> "RESULT"
//   close HANDLE                     -> "RESULT"
// End of input ends the program (its handles and locks go with it).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

unsigned long number(const char *text) {
    return text != nullptr ? std::strtoul(text, nullptr, 0) : 0;
}

}  // namespace

int main() {
    char line[4096 + 64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        char *command = std::strtok(line, " ");
        char *a = std::strtok(nullptr, " ");
        char *b = std::strtok(nullptr, " ");
        char *c = std::strtok(nullptr, " ");
        if (command == nullptr) continue;
        if (std::strcmp(command, "open") == 0 || std::strcmp(command, "create") == 0) {
            int handle = -1;
            int rc = command[0] == 'o' ? p4file_open(a, (int)number(b), (int)number(c), &handle)
                                       : p4file_create(a, (int)number(b), (int)number(c), &handle);
            std::printf("%d %d\n", rc, handle);
        } else if (std::strcmp(command, "lock") == 0) {
            std::printf("%d\n", p4file_lock((int)number(a), (uint32_t)number(b), (uint32_t)number(c)));
        } else if (std::strcmp(command, "unlock") == 0) {
            std::printf("%d\n", p4file_unlock((int)number(a), (uint32_t)number(b), (uint32_t)number(c)));
        } else if (std::strcmp(command, "close") == 0) {
            std::printf("%d\n", p4file_close((int)number(a)));
        } else {
            std::printf("unknown\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
