// Allocation that gives the block cache's memory back and tries once more.
#include "xbase4.h"

void *u4alloc_retry(CODE4 *code, uint32_t size) {
    void *block = mem4raw_alloc(size);
    if (block != nullptr || code == nullptr || !opt4running(code)) return block;
    d4opt_suspend(code);
    block = mem4raw_alloc(size);
    d4opt_start(code);
    return block;
}
