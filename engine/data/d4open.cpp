// Opening a table: the header, the field descriptors, the record buffers, the memo file.

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "data/data4int.h"
#include "xbase4.h"

static_assert(std::is_trivial_v<FIELD4> && std::is_standard_layout_v<FIELD4>);
static_assert(std::is_trivial_v<DATA4> && std::is_standard_layout_v<DATA4>);
static_assert(offsetof(DATA4, link) == 0, "a DATA4 is linked through its first member");

namespace {

// A name too long for any path: reported as the file layer reports a file it cannot open.
void report_unopenable(CODE4 *code, const char *name) {
    if (code->open_error)
        err4report3(code, ERR4_OPEN, "File Name:", name, nullptr);
    else
        err4set(code, R4_NOT_OPENED);
}

// Automatic index opening. The table's group file (its name with the extension "CGP") is
// opened by the index layer, which this build does not contain, so it cannot be opened:
// the table's open fails the way it fails for a group file that cannot be opened, with
// -60 "Set CODE4.autoOpen to 'off'" when open_error is on and the quiet 70 otherwise.
int16_t open_index_group(DATA4 *data) {
    CODE4 *code = data->engine;
    if (code->open_error) return err4report(code, ERR4_OPEN, "Set CODE4.autoOpen to 'off'");
    err4set(code, R4_NOT_OPENED);
    return R4_NOT_OPENED;
}

bool is_memo_type(int16_t type) { return type == 'M' || type == 'G'; }

// Fills the FIELD4 array from the descriptor area. Returns the sum of the field lengths
// plus the deletion flag (32-bit, so that lengths beyond 65535 cannot wrap around).
uint32_t build_fields(DATA4 *data, const unsigned char *area) {
    uint32_t width = 1;
    for (int16_t i = 0; i < data->num_fields; ++i) {
        const unsigned char *d = area + 32 * i;
        FIELD4 *f = &data->fields[i];
        int k = 0;
        for (; k < 10 && d[k] != 0; ++k) f->name[k] = char(d[k]);
        f->name[k] = 0;
        int16_t type = d[11];
        if (type >= 'a' && type <= 'z') type = int16_t(type - 'a' + 'A');
        f->type = type;
        if (type == 'N' || type == 'F') {
            f->len = d[16];
            f->dec = d[17];
        } else if (type == 'L' || type == 'D' || type == 'M' || type == 'G') {
            f->len = d[16];
            f->dec = 0;
        } else {
            f->len = uint16_t(d[16] + 256 * d[17]);
            f->dec = 0;
        }
        if (is_memo_type(type)) data->num_memo_fields++;
        f->offset = uint16_t(width);  // meaningful while width fits; checked by the caller
        width += f->len;
        f->data = data;
    }
    return width;
}

}  // namespace

DATA4 *d4open(CODE4 *code, const char *name) {
    if (!code || !name) err4fatal(ERR4_PARM, "d4open()");
    if (code->error_code < 0) return nullptr;
    if (code->initialized != CODE4_INITIALIZED) err4fatal(ERR4_RESULT, "d4init() has not been called.");

    if (std::strlen(name) >= size_t(D4NAME_MAX)) {
        report_unopenable(code, name);
        return nullptr;
    }

    // The alias is the base name, at most 10 characters (a longer base is cut, never an error).
    char base[D4NAME_MAX];
    u4name_piece(base, int16_t(sizeof base), name, 0, 0);
    base[10] = 0;
    if (d4data(code, base)) {
        err4report(code, ERR4_INFO, "Database file already open");
        return nullptr;
    }

    if (!code->data_memory) {
        code->data_memory = mem4create(code, code->data_start, uint16_t(sizeof(DATA4)), code->data_expand, 0);
        if (!code->data_memory) {
            err4report(code, ERR4_MEMORY, nullptr);
            return nullptr;
        }
    }
    DATA4 *data = static_cast<DATA4 *>(mem4alloc_checked(code->data_memory, code));
    if (!data) {
        err4report(code, ERR4_MEMORY, nullptr);
        return nullptr;
    }

    data->engine = code;
    data->locks = &data->lock_slot;
    data->locks_max = 1;
    data->file.handle = -1;
    data->memo_file.file.handle = -1;

    char file_name[D4NAME_MAX + 8];
    std::memcpy(file_name, name, std::strlen(name) + 1);
    u4name_ext(file_name, int16_t(sizeof file_name), "DBF", 0);

    if (file4open(&data->file, code, file_name, 1) != 0) {
        d4close(data);
        return nullptr;
    }
    l4add(&code->data_list, &data->link);
    std::memcpy(data->alias, base, std::strlen(base) + 1);

    unsigned char header[32];
    if (file4read_all(&data->file, 0, header, sizeof header) != 0) {
        d4close(data);
        return nullptr;
    }

    const int32_t count = d4get_i32(header + 4);
    const uint16_t header_len = d4get_u16(header + 8);
    const uint16_t record_len = d4get_u16(header + 10);
    const int32_t file_len = file4len(&data->file);
    if (file_len < 0) {  // reported by the file layer
        d4close(data);
        return nullptr;
    }
    if (record_len == 0) {  // no record can be held; the count check below would divide by it
        err4report(code, ERR4_DATA, data->file.name);
        d4close(data);
        return nullptr;
    }
    // Records the file holds, plus the one the count may name beyond them. The quotient
    // truncates toward zero; the sum is taken in 64 bits, since a file of 2^31 - 1 bytes
    // with records of 1 byte gives one more than 32 bits hold.
    const int64_t room = int64_t((file_len - int32_t(header_len)) / int32_t(record_len)) + 1;
    if (count < 0 || room < int64_t(count)) err4fatal(ERR4_INFO, "Corrupt Database File.");

    data->version = header[0];
    std::memcpy(data->last_update, header + 1, 3);
    data->num_recs = -1;  // always read from the file when first needed
    data->header_len = header_len;

    if (header_len <= 32) {
        err4report(code, ERR4_DATA, data->file.name);
        d4close(data);
        return nullptr;
    }

    const uint16_t area_len = uint16_t(header_len - 32);
    unsigned char *area = static_cast<unsigned char *>(u4alloc_retry(code, area_len));
    if (!area) {
        err4report(code, ERR4_MEMORY, nullptr);
        d4close(data);
        return nullptr;
    }
    const uint16_t got = file4read(&data->file, 32, area, area_len);
    if (got != area_len) {
        mem4raw_free(area);
        // A failed read was reported by the file layer; a header longer than the file is ours.
        if (code->error_code >= 0) err4report(code, ERR4_DATA, nullptr);
        d4close(data);
        return nullptr;
    }

    // Slots of 32 bytes up to the one starting with 0x0D, or to the end of the area.
    int32_t slots = 0;
    while (uint32_t(slots) * 32 < area_len && area[slots * 32] != 0x0D) ++slots;
    if (int32_t(area_len / 32) < slots) {  // the last descriptor is cut off
        mem4raw_free(area);
        err4report(code, ERR4_DATA, data->file.name);
        d4close(data);
        return nullptr;
    }
    data->num_fields = int16_t(slots);

    uint32_t width = 1;
    if (slots > 0) {
        data->fields = static_cast<FIELD4 *>(u4alloc_retry(code, uint32_t(slots) * uint32_t(sizeof(FIELD4))));
        if (!data->fields) {
            data->num_fields = 0;
            err4report(code, ERR4_MEMORY, nullptr);
        }
    }
    if (code->error_code >= 0 && data->fields) width = build_fields(data, area);
    mem4raw_free(area);

    if (data->num_memo_fields > 0 && code->error_code >= 0) {
        data->memo_fields = static_cast<MEMO4FIELD *>(
            u4alloc_retry(code, uint32_t(data->num_memo_fields) * uint32_t(sizeof(MEMO4FIELD))));
        if (!data->memo_fields) {
            err4report(code, ERR4_MEMORY, nullptr);
        } else {
            int16_t k = 0;
            for (int16_t i = 0; i < data->num_fields; ++i) {
                FIELD4 *f = &data->fields[i];
                if (!is_memo_type(f->type)) continue;
                MEMO4FIELD *m = &data->memo_fields[k++];
                f->memo = m;
                m->status = 1;
                m->contents = memo4empty_text;
                m->field = f;
            }
        }
    }

    if (code->error_code >= 0 && width != record_len) err4report(code, ERR4_DATA, data->file.name);
    if (code->error_code < 0) {
        d4close(data);
        return nullptr;
    }
    data->record_width = uint16_t(width);

    data->record = static_cast<char *>(u4alloc_retry(code, width + 1));
    data->record_old = static_cast<char *>(u4alloc_retry(code, width + 1));
    if (!data->record || !data->record_old) {
        err4report(code, ERR4_MEMORY, nullptr);
        d4close(data);
        return nullptr;
    }
    d4blank_buffer(data, data->record);
    d4blank_buffer(data, data->record_old);

    data->rec_num = -1;
    data->rec_num_old = -1;

    if (file4optimize(&data->file, code->optimize, 1) < 0) {
        d4close(data);
        return nullptr;
    }

    if (code->autoOpen && open_index_group(data) != 0) {
        d4close(data);
        return nullptr;
    }

    if (data->version & 0x80) {
        char memo_name[D4NAME_MAX + 8];
        std::memcpy(memo_name, data->file.name, std::strlen(data->file.name) + 1);
        u4name_ext(memo_name, int16_t(sizeof memo_name), "DBT", 1);
        if (memo4file_attach(&data->memo_file, data, memo_name) != 0) {
            d4close(data);
            return nullptr;
        }
    }
    return data;
}
