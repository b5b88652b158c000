// Fuzz target: any bytes as a table file and its memo file, opened and then read and
// written the way a program does: every record walked from the top, every field read
// through the field and memo functions, a few records visited by number, fields
// assigned and records written and flushed (so the write paths meet corrupt memo
// references and next-free counters), the table closed.
//
// Input layout:
//   byte 0       switches: bit 0 exclusive, bit 1 read_lock, bit 2 go_error, bit 3 read_only,
//                bits 4-6 length of the memo text assigned (index into kMemoLengths),
//                bit 7 numeric fields assigned a double (else a long)
//   bytes 1-2    length of the table part, little-endian (cut to what the input holds)
//   bytes 3-14   three record numbers, signed 32-bit little-endian, for d4go (the third is
//                also the day number assigned to date fields)
//   then         the table bytes (T.DBF), then the memo bytes (T.DBT; no memo file when
//                there are none)
//
// The engine ends the program on purpose (a severe error) for some contents of a table;
// libFuzzer would report those as crashes. The harness keeps away from exactly those:
//   - d4open's record count check ("Corrupt Database File."): a negative header count, or
//     one more than one beyond the records the file holds. Such inputs are skipped.
//   - the deletion flag check of d4deleted / d4delete / d4recall ("invalid deletion flag"):
//     called only when the record buffer's first byte is " " or "*".
//   - c4dtoa45's argument check (decimals not below the width, or a width over 128), met by
//     f4assign_double and by f4assign_long with decimals: numeric fields with such a
//     descriptor are not assigned.
// Every other crash, exit, leak (the allocator's registry must be back where it started
// after each input) or broken invariant is a fault of the engine.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbf_builder.h"
#include "xbase4.h"

namespace {

constexpr uint16_t kMemoLengths[8] = {0, 1, 9, 511, 512, 513, 1100, 3000};
constexpr int kWalkSteps = 40;
constexpr int kWrites = 3;

dbf::ScratchDir &scratch() {
    static dbf::ScratchDir dir;  // entered: the files are T.DBF and T.DBT in it
    return dir;
}

int32_t get_i32(const uint8_t *b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// d4open's record count check, computed as d4open computes it (signed 32-bit, truncating
// division). A header too short to hold the count, or a record length of 0, is refused
// by d4open with a report before the check.
bool open_would_end_program(const std::vector<uint8_t> &table) {
    if (table.size() < 32) return false;
    const int32_t count = get_i32(&table[4]);
    const int32_t header_len = int32_t(table[8] | table[9] << 8);
    const int32_t record_len = int32_t(table[10] | table[11] << 8);
    if (record_len == 0) return false;
    const int32_t file_len = int32_t(table.size());
    return count < 0 || (file_len - header_len) / record_len + 1 < count;
}

bool flag_valid(DATA4 *d) {
    const char flag = d4record(d)[0];
    return flag == ' ' || flag == '*';
}

bool is_memo(FIELD4 *f) { return f->type == 'M' || f->type == 'G'; }

// c4dtoa45 accepts the field: decimals below the width, width at most 128.
bool number_assignable(FIELD4 *f) {
    const int width = f->len > 0x7FFF ? 0x7FFF : f->len;
    return width <= 128 && f->dec >= 0 && f->dec < width;
}

CODE4 code;

void clear() { err4set(&code, 0); }

// Reads every field of the current record.
void read_record(DATA4 *d) {
    char small[6];
    for (int16_t j = 1; j <= d4num_fields(d); ++j) {
        FIELD4 *f = d4fieldj(d, j);
        const char *s = file4str(f);
        if (std::strlen(s) > f4len(f)) __builtin_trap();
        volatile double x = f4double(f);
        volatile int32_t n = file4long(f);
        (void)x;
        (void)n;
        f4ncpy(f, small, sizeof small);
        if (f->type == 'L' && f4len(f) > 0) {
            volatile bool t = std::strchr("TtYy", f4ptr(f)[0]) != nullptr;
            (void)t;
        }
        if (is_memo(f)) {
            const uint16_t len = f4memo_len(f);
            clear();
            const char *text = f4memo_str(f);
            clear();
            if (text != nullptr) {
                // The whole text is readable and terminated.
                const uint16_t now = f4memo_len(f);
                uint32_t sum = 0;
                for (uint16_t k = 0; k < now; ++k) sum += uint8_t(text[k]);
                if (text[now] != 0) __builtin_trap();
                volatile uint32_t keep = sum;
                (void)keep;
            }
            (void)len;
            f4memo_ncpy(f, small, sizeof small);
        }
        clear();
    }
    if (flag_valid(d)) d4deleted(d);
    clear();
}

// Assigns every field of the current record; the memo text has `memo_len` bytes.
void assign_record(DATA4 *d, const char *memo_text, uint16_t memo_len, bool as_double, int32_t day) {
    for (int16_t j = 1; j <= d4num_fields(d); ++j) {
        FIELD4 *f = d4fieldj(d, j);
        switch (f->type) {
            case 'C': f4assign(f, "fuzzed"); break;
            case 'N':
            case 'F':
                if (as_double) {
                    if (number_assignable(f)) f4assign_double(f, 12.5);
                } else if (f->dec == 0 || number_assignable(f)) {
                    f4assign_long(f, 42);
                }
                break;
            case 'D': f4assign_long(f, day); break;
            case 'L': f4assign(f, "T"); break;
            case 'M':
            case 'G': f4memo_assign_n(f, memo_text, memo_len); break;
            default: f4assign(f, "x"); break;
        }
        clear();
    }
    if (flag_valid(d)) {
        d4delete(d);
        d4recall(d);
    }
}

// The one memo field of a table that has exactly one, wide enough for any block number.
FIELD4 *single_memo_field(DATA4 *d) {
    if (d->num_memo_fields != 1) return nullptr;
    FIELD4 *f = d->memo_fields[0].field;
    return f != nullptr && f4len(f) >= 10 ? f : nullptr;
}

// Assigns the current record and writes it; where a memo could be written and read back,
// it must read back as written.
void write_record(DATA4 *d, const char *memo_text, uint16_t memo_len, bool as_double, int32_t day) {
    const int32_t rec = d4recno(d);
    if (rec <= 0 || d4eof(d) == 1) return;
    assign_record(d, memo_text, memo_len, as_double, day);
    const int16_t written = d4write(d, rec);
    clear();
    d4flush(d);
    clear();
    FIELD4 *memo = single_memo_field(d);
    if (written == 0 && memo != nullptr && d4go(d, rec) == 0) {
        const uint16_t len = f4memo_len(memo);
        const char *text = f4memo_ptr(memo);
        if (code.error_code == 0 && text != nullptr &&
            (len != memo_len || std::memcmp(text, memo_text, len) != 0))
            __builtin_trap();
    }
    clear();
}

void exercise(DATA4 *d, const uint8_t *head) {
    const uint8_t switches = head[0];
    const int32_t targets[3] = {get_i32(head + 3), get_i32(head + 7), get_i32(head + 11)};
    const uint16_t memo_len = kMemoLengths[(switches >> 4) & 7];
    const bool as_double = (switches & 0x80) != 0;
    static char memo_text[3000];
    for (size_t k = 0; k < sizeof memo_text; ++k) memo_text[k] = char('a' + k % 26);

    // Walk from the top.
    int16_t rc = d4top(d);
    clear();
    for (int step = 0; step < kWalkSteps && rc == 0; ++step) {
        read_record(d);
        rc = d4go(d, d4recno(d) + 1);
        clear();
    }
    d4reccount(d);
    clear();
    d4bottom(d);
    clear();
    read_record(d);

    // Records by number, read whole and field by field, some of them written.
    std::vector<char> buffer(size_t(d4record_width(d)) + 1);
    int writes = 0;
    for (int32_t rec : targets) {
        if (rec > 0) {
            d4read(d, rec, buffer.data());
            clear();
            d4read_old(d, rec);
            clear();
        }
        if (d4go(d, rec) == 0) {
            clear();
            read_record(d);
            if (writes++ < kWrites) write_record(d, memo_text, memo_len, as_double, targets[2]);
        }
        clear();
    }
    d4top(d);
    clear();
    write_record(d, memo_text, memo_len, as_double, targets[2]);
    read_record(d);

    // A change left pending for d4close to write.
    if (d4go(d, targets[0]) == 0) assign_record(d, memo_text, uint16_t(memo_len / 2), as_double, targets[1]);
    clear();
    d4go_eof(d);
    clear();
    read_record(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kHead = 15;
    if (size < kHead || size > 65536) return 0;
    scratch();
    size_t table_len = size_t(data[1] | data[2] << 8);
    if (table_len > size - kHead) table_len = size - kHead;
    const std::vector<uint8_t> table(data + kHead, data + kHead + table_len);
    const std::vector<uint8_t> memo(data + kHead + table_len, data + size);
    if (open_would_end_program(table)) return 0;

    dbf::write_file("T.DBF", table);
    if (memo.empty())
        std::remove("T.DBT");
    else
        dbf::write_file("T.DBT", memo);

    const int16_t live = mem4registry_count();
    d4init(&code);
    code.quiet = 1;
    code.autoOpen = 0;
    code.lock_attempts = 1;
    code.exclusive = data[0] & 1;
    code.read_lock = (data[0] >> 1) & 1;
    code.go_error = (data[0] >> 2) & 1;
    code.read_only = (data[0] >> 3) & 1;

    DATA4 *d = d4open(&code, "T");
    clear();
    if (d != nullptr) {
        exercise(d, data);
        d4close(d);
        clear();
    }
    d4close_all(&code);
    clear();
    d4init_undo(&code);
    if (mem4registry_count() != live) abort();
    return 0;
}
