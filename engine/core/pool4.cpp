// Pools of fixed-size units. Pools of the same unit size are shared unless private;
// pool records come ten to a block and are recycled.
#include <cstring>

#include "core/mem4_internal.h"
#include "xbase4/core.h"

namespace {

constexpr int16_t kRecordsPerBlock = 10;

LIST4 mem4pools;          // pools in use
LIST4 mem4spare_records;  // pool records not in use
LIST4 mem4record_blocks;  // raw blocks holding pool records

// A chunk's payload starts with its link; the units follow so that each unit's payload
// (12 bytes after the unit) is aligned. A free unit keeps its link at that payload.
constexpr size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }
constexpr size_t kFirstUnit = round_up(sizeof(LINK4) + MEM4_PAYLOAD_OFFSET, MEM4_ALIGN) - MEM4_PAYLOAD_OFFSET;

size_t unit_stride(const MEM4 *pool) {
    size_t need = pool->unit_size;
    if (need < MEM4_PAYLOAD_OFFSET + sizeof(LINK4)) need = MEM4_PAYLOAD_OFFSET + sizeof(LINK4);
    return round_up(need, MEM4_ALIGN);
}

LINK4 *unit_link(char *unit_start) { return reinterpret_cast<LINK4 *>(unit_start + MEM4_PAYLOAD_OFFSET); }
char *link_unit(LINK4 *link) { return reinterpret_cast<char *>(link) - MEM4_PAYLOAD_OFFSET; }

void *hand_out(MEM4 *pool, LINK4 *link) {
    void *payload = mem4guard_pointer(link_unit(link), pool->unit_size);
    mem4push_pointer(payload);
    return payload;
}

bool add_chunk(MEM4 *pool) {
    const int16_t units = pool->chunks.last == nullptr ? pool->start_units : pool->expand_units;
    if (units <= 0) return false;  // no unit may come from outside a chunk
    const size_t stride = unit_stride(pool);
    const size_t bytes = kFirstUnit + static_cast<size_t>(units) * stride;
    if (bytes > MEM4_MAX_PAYLOAD) return false;
    char *chunk = static_cast<char *>(u4alloc_retry(pool->engine, static_cast<uint32_t>(bytes)));
    if (chunk == nullptr) return false;
    for (int16_t i = 0; i < units; ++i)
        l4add(&pool->free_units, unit_link(chunk + kFirstUnit + static_cast<size_t>(i) * stride));
    l4add(&pool->chunks, reinterpret_cast<LINK4 *>(chunk));
    return true;
}

void *mem4take_unit(MEM4 *pool) {
    LINK4 *link = l4pop(&pool->free_units);
    if (link == nullptr) {
        if (!add_chunk(pool)) return nullptr;
        link = l4pop(&pool->free_units);
    }
    pool->used_units++;
    return hand_out(pool, link);
}

}  // namespace

MEM4 *mem4create(CODE4 *code, int16_t start_units, uint16_t unit_size, int16_t expand_units,
                 int16_t is_private) {
    if (start_units < 0 || expand_units < 0 || unit_size > MEM4_MAX_PAYLOAD)
        err4fatal(ERR4_PARM, "mem4create()");
    if (code != nullptr && code->error_code < 0) return nullptr;
    const uint16_t total = static_cast<uint16_t>(unit_size + MEM4_FRAME);

    if (!is_private) {
        for (LINK4 *link = l4next(&mem4pools, nullptr); link != nullptr; link = l4next(&mem4pools, link)) {
            MEM4 *pool = reinterpret_cast<MEM4 *>(link);
            if (pool->unit_size != total || pool->share_count <= 0) continue;
            if (start_units > pool->start_units) pool->start_units = start_units;
            if (expand_units > pool->expand_units) pool->expand_units = expand_units;
            pool->share_count++;
            return pool;
        }
    }

    if (mem4spare_records.last == nullptr) {
        char *block = static_cast<char *>(u4alloc_retry(code, sizeof(LINK4) + kRecordsPerBlock * sizeof(MEM4)));
        if (block == nullptr) {
            if (code != nullptr) err4set(code, ERR4_MEMORY);
            return nullptr;
        }
        MEM4 *records = reinterpret_cast<MEM4 *>(block + sizeof(LINK4));
        for (int16_t i = 0; i < kRecordsPerBlock; ++i) l4add(&mem4spare_records, &records[i].link);
        l4add(&mem4record_blocks, reinterpret_cast<LINK4 *>(block));
    }
    MEM4 *pool = reinterpret_cast<MEM4 *>(l4pop(&mem4spare_records));
    std::memset(pool, 0, sizeof(*pool));
    l4add(&mem4pools, &pool->link);
    pool->start_units = start_units;
    pool->unit_size = total;
    pool->expand_units = expand_units;
    pool->share_count = is_private ? -1 : 1;
    pool->engine = code;
    return pool;
}

void *mem4alloc(MEM4 *pool) {
    if (pool == nullptr) err4fatal(ERR4_PARM, "mem4alloc()");
    return mem4alloc_checked(pool, nullptr);
}

void *mem4alloc_checked(MEM4 *pool, CODE4 *code) {
    if (pool == nullptr) err4fatal(ERR4_PARM, "mem4alloc_checked()");
    if (code != nullptr && code->error_code < 0) return nullptr;
    void *unit = mem4take_unit(pool);
    if (unit == nullptr) {
        if (code != nullptr) err4set(code, ERR4_MEMORY);
        return nullptr;
    }
    std::memset(unit, 0, pool->unit_size - MEM4_FRAME);
    return unit;
}

void *mem4alloc_lazy(CODE4 *code, MEM4 **pool, int16_t start_units, uint16_t unit_size,
                     int16_t expand_units, int16_t is_private) {
    if (pool == nullptr) err4fatal(ERR4_PARM, "mem4alloc_lazy()");
    if (*pool == nullptr) {
        *pool = mem4create(code, start_units, unit_size, expand_units, is_private);
        if (*pool == nullptr) return nullptr;
    }
    return mem4alloc_checked(*pool, code);
}

void mem4free(MEM4 *pool, void *unit) {
    if (pool == nullptr || unit == nullptr) return;
    pool->used_units--;
    if (pool->used_units < 0) err4fatal(ERR4_RESULT, "mem4free()");
    mem4pop_pointer(unit);
    // A unit of this pool has the pool's length; anything else is damage (and its guards
    // must not be looked for at a length that could lie outside the chunk).
    if (mem4payload_len(unit) + MEM4_FRAME != pool->unit_size)
        err4fatal(ERR4_RESULT, "mem4check_pointer() - corrupt memory pointer encountered");
    char *start = static_cast<char *>(mem4check_pointer(unit, 0));
    l4add(&pool->free_units, unit_link(start));
}

void mem4drop(MEM4 *pool) {
    if (pool == nullptr) return;
    pool->share_count--;
    if (pool->share_count > 0) return;
    while (LINK4 *chunk_link = l4pop(&pool->chunks)) {
        char *chunk = reinterpret_cast<char *>(chunk_link);
        if (pool->used_units != 0) {
            // Units never given back: their registry entries go with the chunk, so a
            // late mem4free of one is caught instead of touching freed memory.
            mem4registry_purge(chunk + 1, chunk + mem4payload_len(chunk));
        }
        mem4raw_free(chunk);
    }
    pool->free_units = LIST4{};
    l4remove(&mem4pools, &pool->link);
    l4add(&mem4spare_records, &pool->link);
}
