// A program that uses the installed engine as an outside project would.
#include <xbase4.h>

#include <cstdio>
#include <cstring>

int main() {
    static CODE4 code;
    d4init(&code);
    const char *text = err4text(ERR4_OPEN);
    if (text == nullptr || std::strcmp(text, "Opening File") != 0) return 1;
    std::printf("consumer ok: lock_attempts %d\n", code.lock_attempts);
    return d4init_undo(&code) == 0 ? 0 : 1;
}
