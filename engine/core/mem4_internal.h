// Internal helpers shared by the allocator and the pools.
#pragma once

#include <cstddef>

// Removes from the registry every entry whose payload lies in [begin, end): used when a
// pool gives back a chunk whose units were never freed.
void mem4registry_purge(const char *begin, const char *end);

// Payload bytes of a guarded block, from its length word.
size_t mem4payload_len(const void *payload);

// Bytes in front of every guarded block, so that the payload handed out (12 bytes after
// the block start) is aligned for any record.
inline constexpr size_t MEM4_HEAP_LEAD = 4;
inline constexpr size_t MEM4_ALIGN = 16;
