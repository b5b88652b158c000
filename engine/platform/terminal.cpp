// Whether standard output is the console.
#include "platform/platform.h"

#include <unistd.h>

int p4stdout_is_terminal(void) { return isatty(1) == 1 ? 1 : 0; }
