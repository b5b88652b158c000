// The guarded raw allocator: every block is framed by guard bytes and a length word and
// entered in a registry of live blocks.
#include <cstring>

#include "core/mem4_internal.h"
#include "platform/platform.h"
#include "xbase4/core.h"

namespace {

// Hands out zeroed blocks framed by guard bytes, so that damage to the frame shows when a block is
// checked or freed. A block is laid out as 10 guard bytes, a 2-byte total length, the payload and
// 10 more guard bytes. mem4raw_alloc frames a block and enters its payload pointer in the
// registry, one static array shared by all callers; mem4raw_free removes the entry, checks the
// frame and releases the heap memory.
constexpr unsigned char kGuard = 0x55;
constexpr size_t kGuardLen = 10;
constexpr int16_t kRegistryStep = 100;

void **registry = nullptr;
int16_t registry_capacity = 0;
int16_t registry_count = 0;

uint16_t mem4total_len(const char *payload) {  // the length word before the payload
    uint16_t len;
    std::memcpy(&len, payload - 2, sizeof(len));
    return len;
}

}  // namespace

// The length covers the whole frame, not just the payload. It is written at start + 10 and read
// back at payload - 2, which agree only if MEM4_PAYLOAD_OFFSET is 12.
void *mem4guard_pointer(void *block_start, uint16_t total_len) {
    char *start = static_cast<char *>(block_start);
    std::memset(start, kGuard, kGuardLen);
    std::memcpy(start + kGuardLen, &total_len, sizeof(total_len));
    std::memset(start + total_len - kGuardLen, kGuard, kGuardLen);
    return start + MEM4_PAYLOAD_OFFSET;
}

void *mem4check_pointer(void *payload, int16_t clear) {
    if (payload == nullptr) err4fatal(ERR4_PARM, "mem4check_pointer()");
    char *start = static_cast<char *>(payload) - MEM4_PAYLOAD_OFFSET;
    const uint16_t len = mem4total_len(static_cast<char *>(payload));
    bool sound = len >= MEM4_FRAME;
    for (size_t i = 0; sound && i < kGuardLen; ++i)
        if (static_cast<unsigned char>(start[i]) != kGuard ||
            static_cast<unsigned char>(start[len - kGuardLen + i]) != kGuard)
            sound = false;
    if (!sound) err4fatal(ERR4_RESULT, "mem4check_pointer() - corrupt memory pointer encountered");
    // Clearing wipes the guards and the length as well, so it suits only a block that is about to
    // be released.
    if (clear == 1) std::memset(start, 0, len);
    return start;
}

void mem4push_pointer(void *payload) {
    if (registry == nullptr) {
        registry = static_cast<void **>(p4heap_alloc(sizeof(void *) * kRegistryStep));
        if (registry == nullptr) err4fatal(ERR4_MEMORY, "mem4push_pointer() with S4DEBUG switch.");
        registry_capacity = kRegistryStep;
    }
    if (registry_count >= registry_capacity) {
        // Held in 32 bits so that the limit is tested before the value is narrowed to 16 bits.
        // Capacity goes 100, 200, 300.
        const int32_t grown = registry_capacity + kRegistryStep;
        if (grown > MEM4_REGISTRY_MAX) err4fatal(ERR4_RESULT, "mem4push_pointer() with S4DEBUG switch.");
        void **resized = static_cast<void **>(p4heap_resize(registry, sizeof(void *) * static_cast<size_t>(grown)));
        if (resized == nullptr) err4fatal(ERR4_MEMORY, "mem4push_pointer() with S4DEBUG switch.");
        registry = resized;
        registry_capacity = static_cast<int16_t>(grown);
    }
    registry[registry_count++] = payload;
}

void mem4pop_pointer(void *payload) {
    // Searches from the newest entry, so freeing in reverse order of allocation is quick. The
    // memmove keeps the order: with 5 entries and a match at index 3, one pointer moves down.
    for (int16_t i = static_cast<int16_t>(registry_count - 1); i >= 0; --i) {
        if (registry[i] != payload) continue;
        std::memmove(registry + i, registry + i + 1, sizeof(void *) * static_cast<size_t>(registry_count - i - 1));
        registry_count--;
        return;
    }
    err4fatal(ERR4_RESULT, "mem4pop_pointer() with S4DEBUG switch.");
}

size_t mem4payload_len(const void *payload) {
    return mem4total_len(static_cast<const char *>(payload)) - MEM4_FRAME;
}

int16_t mem4registry_count(void) {
    return registry_count;
}

void mem4registry_purge(const char *begin, const char *end) {
    // Compacts in place; kept never passes i, so no unread entry is overwritten. Entries from
    // begin up to, but not including, end are forgotten, while their blocks are not touched.
    int16_t kept = 0;
    for (int16_t i = 0; i < registry_count; ++i) {
        const char *p = static_cast<const char *>(registry[i]);
        if (p >= begin && p < end) continue;
        registry[kept++] = registry[i];
    }
    registry_count = kept;
}

void *mem4raw_alloc(uint32_t size) {
    if (size == 0) err4fatal(ERR4_PARM, "Zero parameter");
    // Too large a size gives null like a failed allocation; the 16-bit total below relies on this
    // limit.
    if (size > MEM4_MAX_PAYLOAD) return nullptr;
    const uint16_t total = static_cast<uint16_t>(size + MEM4_FRAME);
    char *heap = static_cast<char *>(p4heap_alloc(MEM4_HEAP_LEAD + total));
    if (heap == nullptr) return nullptr;
    char *payload = static_cast<char *>(mem4guard_pointer(heap + MEM4_HEAP_LEAD, total));
    mem4push_pointer(payload);
    std::memset(payload, 0, size);
    return payload;
}

void mem4raw_free(void *payload) {
    if (payload == nullptr) return;
    // Goes first, so a pointer that is not registered stops here before its frame is read.
    mem4pop_pointer(payload);
    char *start = static_cast<char *>(mem4check_pointer(payload, 1));
    p4heap_free(start - MEM4_HEAP_LEAD);
}

void *mem4alloc_report(CODE4 *code, uint32_t size) {
    void *block = u4alloc_retry(code, size);
    if (block == nullptr && code != nullptr) err4report(code, ERR4_MEMORY, nullptr);
    return block;
}

int16_t u4alloc_again(CODE4 *code, char **buffer, uint16_t *buffer_len, uint32_t new_len) {
    if (buffer == nullptr || buffer_len == nullptr || (*buffer == nullptr && *buffer_len != 0))
        err4fatal(ERR4_PARM, "u4alloc_again()");
    // Never shrinks: a request for 50 bytes on an 80-byte buffer changes nothing.
    if (*buffer_len >= new_len) return 0;
    // A buffer length is 16 bits; a longer buffer could not be described.
    char *grown = new_len <= 0xFFFF ? static_cast<char *>(u4alloc_retry(code, new_len)) : nullptr;
    if (grown == nullptr) {
        if (code != nullptr) err4report(code, ERR4_MEMORY, nullptr);
        return ERR4_MEMORY;
    }
    // Reached only once the new buffer exists, so a failure above leaves the old one and its
    // length as they were. The old buffer must be in the registry, because mem4raw_free looks it
    // up there.
    if (*buffer != nullptr) {
        std::memcpy(grown, *buffer, *buffer_len);
        mem4raw_free(*buffer);
    }
    *buffer = grown;
    *buffer_len = static_cast<uint16_t>(new_len);
    return 0;
}
