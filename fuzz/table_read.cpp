// Fuzz target: any bytes as a table file and its memo file, opened and then read and
// written the way a program does: every record walked from the top, every field read
// through the field and memo functions, a few records visited by number, fields
// assigned and records written and flushed (so the write paths meet corrupt memo
// references and next-free counters), the table closed.
//
// Besides memory errors (AddressSanitizer) it checks what the bytes themselves decide:
// until the first write, every record read must be the file's bytes at its position and
// every memo with a plain block reference must read as the memo file's bytes up to the
// entry's first 0x1A (or not at all when the entry is missing or unterminated); a memo
// written to a table with one memo field must read back as written.
//
// Input layout (inputs over 1 MiB are ignored):
//   byte 0       switches: bit 0 exclusive, bit 1 read_lock, bit 2 go_error, bit 3 read_only,
//                bits 4-6 length of the memo text assigned (index into kMemoLengths),
//                bit 7 numeric and date fields assigned a double (else a long)
//   bytes 1-2    length of the table part, little-endian (cut to what the input holds)
//   bytes 3-14   three record numbers, signed 32-bit little-endian, for d4go (the third is
//                also the day number assigned to date fields)
//   then         the table bytes (T.DBF), then the memo bytes (T.DBT; no memo file when
//                there are none)
//
// The engine ends the program on purpose (a severe error) for some contents of a table;
// libFuzzer would report those as crashes. The harness keeps away from exactly those:
//   - d4open's record count check ("Corrupt Database File."): a negative header count, or
//     a count more than one beyond the records the file holds. Such inputs are skipped.
//   - the deletion flag check of d4deleted / d4delete / d4recall ("invalid deletion flag"):
//     they are called only when the record buffer's first byte is " " or "*".
//   - c4dtoa45's argument check (decimals not below the width, or a width over 128), met by
//     f4assign_double and by f4assign_long with decimals: numeric fields with such a
//     descriptor are not assigned.
// Every other crash, exit, leak (the allocator's registry must be back where it started
// after each input) or failed check is a fault of the engine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "xbase4.h"

namespace {

constexpr uint16_t kMemoLengths[8] = {0, 1, 9, 511, 512, 513, 1100, 3000};
constexpr int kWalkSteps = 40;
constexpr int kWrites = 3;

// The working directory of the target, entered, holding T.DBF and T.DBT. It lies in
// /dev/shm where that exists: the target flushes files, and a flush (fsync) on a disk
// would make each input take milliseconds. libFuzzer ends its processes without running
// destructors, so the directory is named after the process and the directories of
// processes that no longer run are removed when the next one starts.
class WorkDir {
public:
    WorkDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const std::string prefix = "xbase4-fuzz-";
        const std::string pid = fs::read_symlink("/proc/self", ec).string();
        if (!ec && !pid.empty() && fs::is_directory("/dev/shm", ec)) {
            for (const fs::directory_entry &e : fs::directory_iterator("/dev/shm", ec)) {
                const std::string name = e.path().filename().string();
                if (name.rfind(prefix, 0) == 0 && !fs::exists("/proc/" + name.substr(prefix.size()), ec))
                    fs::remove_all(e.path(), ec);
            }
            const std::string p = "/dev/shm/" + prefix + pid;
            fs::create_directory(p, ec);
            if (fs::is_directory(p, ec)) path_ = p;
        }
        if (path_.empty()) {
            fallback_ = std::make_unique<dbf::ScratchDir>();
        } else {
            previous_ = fs::current_path();
            fs::current_path(path_);
        }
    }
    ~WorkDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::string path_;
    std::filesystem::path previous_;
    std::unique_ptr<dbf::ScratchDir> fallback_;
};

// Made once. The allocator keeps the block of pool records it makes for the first pool
// for good; it is made here, so that after every input the registry is back at the count
// taken before it.
void setup() {
    static WorkDir dir;
    static bool primed = false;
    if (!primed) {
        mem4drop(mem4create(nullptr, 1, 16, 1, 0));
        primed = true;
    }
}

int32_t get_i32(const uint8_t *b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// d4open's record count check, computed as d4open computes it (signed 32-bit, truncating
// division). A header too short to hold the count, or a record length of 0, is refused
// by d4open with a report before the check.
bool open_would_end_program(const std::vector<uint8_t> &table) {
    if (table.size() < 32) return false;
    const int32_t count = int32_t(dbf::get_u32(table, 4));
    const int32_t header_len = dbf::get_u16(table, 8);
    const int32_t record_len = dbf::get_u16(table, 10);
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

// The input's files as written, before the engine changed anything: what a record and
// a memo must read as, worked out from the bytes directly.
struct Files {
    const std::vector<uint8_t> *table;
    const std::vector<uint8_t> *memo;  // empty: no memo file
};

// The block number a memo reference stands for, when it is plainly one: blanks, then at
// most 9 digits, then anything that is not a digit (or all blanks: 0). -1 for any other
// form, which the check below leaves alone.
int32_t plain_block(FIELD4 *f) {
    const char *p = f4ptr(f);
    const uint16_t len = f4len(f);
    if (len > 100) return -1;
    uint16_t i = 0;
    while (i < len && p[i] == ' ') ++i;
    int32_t block = 0;
    uint16_t digits = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
        if (digits == 9) return -1;
        block = block * 10 + (p[i] - '0');
    }
    if (digits == 0 && i < len) return -1;
    return block;
}

// The current record as the table file holds it, and each memo as the memo file holds it
// (the text up to the first 0x1A of the entry; an entry that starts at or runs into the
// end of the file without one cannot be read).
void check_against_files(DATA4 *d, const Files &files) {
    const std::vector<uint8_t> &table = *files.table;
    const std::vector<uint8_t> &memo = *files.memo;
    const int64_t pos = int64_t(d->header_len) + int64_t(d4recno(d) - 1) * d4record_width(d);
    if (pos + d4record_width(d) > int64_t(table.size())) __builtin_trap();  // read beyond the file
    if (std::memcmp(d4record(d), &table[size_t(pos)], d4record_width(d)) != 0) __builtin_trap();

    for (int16_t k = 0; k < d->num_memo_fields; ++k) {
        FIELD4 *f = d->memo_fields[k].field;
        const int32_t block = plain_block(f);
        if (block < 0) continue;
        bool readable = true;
        size_t from = 0, to = 0;
        if (block > 0) {
            from = size_t(block) * 512;
            readable = (d->version & 0x80) != 0 && from < memo.size();
            if (readable) {
                const void *end = std::memchr(&memo[from], 0x1A, memo.size() - from);
                readable = end != nullptr;
                if (readable) to = size_t(static_cast<const uint8_t *>(end) - memo.data());
            }
            // A text near the allocator's block limit may not be held at all: not checked.
            if (readable && to - from > 65000) continue;
        }
        const uint16_t len = f4memo_len(f);
        clear();
        const char *text = f4memo_ptr(f);
        clear();
        if (!readable) {
            if (len != 0 || text != nullptr) __builtin_trap();
        } else if (text == nullptr || len != to - from ||
                   (len > 0 && std::memcmp(text, memo.data() + from, len) != 0)) {
            __builtin_trap();
        }
    }
}

// Reads every field of the current record; checked against the files while they are as
// the input wrote them.
void read_record(DATA4 *d, const Files *files = nullptr) {
    if (files != nullptr && d4recno(d) > 0 && d4eof(d) == 0) check_against_files(d, *files);
    clear();
    char small[6];
    for (int16_t j = 1; j <= d4num_fields(d); ++j) {
        FIELD4 *f = d4fieldj(d, j);
        d4field_number(d, f4name(f));  // the name as the file spells it (case, blanks)
        clear();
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
            f4memo_len(f);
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
            f4memo_ncpy(f, small, sizeof small);
            // Every other record gives its memo buffers up, so the next read allocates anew.
            if (d4recno(d) & 1) f4memo_free(f);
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
            case 'D':
                if (as_double)
                    f4assign_double(f, double(day) + 0.5);
                else
                    f4assign_long(f, day);
                break;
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

void exercise(DATA4 *d, const uint8_t *head, const Files &files) {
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
        read_record(d, &files);
        rc = d4go(d, d4recno(d) + 1);
        clear();
    }
    d4reccount(d);
    clear();
    d4bottom(d);
    clear();
    read_record(d, &files);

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
            read_record(d, writes == 0 ? &files : nullptr);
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
    if (size < kHead || size > (1u << 20)) return 0;
    setup();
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
        exercise(d, data, Files{&table, &memo});
        d4close(d);
        clear();
    }
    d4close_all(&code);
    clear();
    d4init_undo(&code);
    if (mem4registry_count() != live) {
        std::fprintf(stderr, "engine blocks leaked: %d before the input, %d after\n", live, mem4registry_count());
        std::abort();
    }
    return 0;
}
