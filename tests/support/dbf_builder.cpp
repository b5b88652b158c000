/*
 * Turns a TableSpec into the raw bytes of a table and its memo file, and manages the files and
 * scratch directories tests keep them in. build() places the memo texts first, because the records
 * carry the block numbers this hands out; the header follows, then the records, made by
 * record_bytes(). write_table() saves the results through write_file(), which throws on failure,
 * while reading a file that cannot be opened gives empty bytes.
 */
#include "dbf_builder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace dbf {
namespace {

// Low byte first, into a buffer the caller has already sized: 353 (0x161) at offset 8 stores 0x61
// there and 0x01 at 9.
void put_u16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v & 0xFF);
    b[at + 1] = uint8_t((v >> 8) & 0xFF);
}

void put_u32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t((v >> (8 * i)) & 0xFF);
}

bool is_memo_type(char type) { return type == 'M' || type == 'm' || type == 'G' || type == 'g'; }

bool right_aligned(char type) { return type == 'N' || type == 'n' || type == 'F' || type == 'f'; }

size_t record_len_sum(const TableSpec &t) {
    // Starts at 1 for the deletion flag, so fields of 10, 5 and 10 give 26.
    size_t len = 1;
    for (const FieldSpec &f : t.fields) len += size_t(f.len);
    return len;
}

bool has_memo_field(const TableSpec &t) {
    return std::any_of(t.fields.begin(), t.fields.end(),
                       [](const FieldSpec &f) { return is_memo_type(f.type); });
}

// A given version wins over the fields. Its bit 0x80, not the presence of a memo field, then
// decides whether a memo file comes out.
int version_of(const TableSpec &t) {
    if (t.version >= 0) return t.version & 0xFF;
    return has_memo_field(t) ? 0x83 : 0x03;
}

}  // namespace

std::string memo_path_of(const TableSpec &t) {
    if (!t.memo_path.empty()) return t.memo_path;
    fs::path p(t.file);
    std::string ext = p.extension().string();
    // The first letter of the extension sets the case: T.DBF pairs with T.DBT, and a name without
    // an extension gets .dbt.
    bool upper = !ext.empty() && ext[1] >= 'A' && ext[1] <= 'Z';
    p.replace_extension(upper ? ".DBT" : ".dbt");
    return p.string();
}

std::vector<uint8_t> record_bytes(const TableSpec &t, const RecordSpec &r,
                                  const std::vector<int32_t> &memo_blocks) {
    std::vector<uint8_t> rec(record_len_sum(t), ' ');
    rec[0] = r.deleted ? '*' : ' ';
    size_t at = 1;
    // Counts memo fields only, so memo_blocks needs an entry for each of them, blank ones
    // included; where the list is too short the field stays blank.
    size_t memo_index = 0;
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const FieldSpec &f = t.fields[i];
        std::string text = i < r.values.size() ? r.values[i] : std::string();
        const bool memo = is_memo_type(f.type);
        if (memo) {
            int32_t block = memo_index < memo_blocks.size() ? memo_blocks[memo_index] : 0;
            ++memo_index;
            text = block > 0 ? std::to_string(block) : std::string();
        }
        // Padding goes in front, so "12.5" in a width of 5 becomes " 12.5". Other types need none,
        // as the record starts out as blanks.
        if ((memo || right_aligned(f.type)) && text.size() < size_t(f.len))
            text.insert(0, size_t(f.len) - text.size(), ' ');
        for (size_t k = 0; k < size_t(f.len) && k < text.size(); ++k) rec[at + k] = uint8_t(text[k]);
        at += size_t(f.len);
    }
    return rec;
}

void build(const TableSpec &t, std::vector<uint8_t> *table, std::vector<uint8_t> *memo) {
    const int version = version_of(t);
    const bool with_memo = (version & 0x80) != 0;

    // Memo file: block 0, then each non-empty memo text as its own entry.
    std::vector<uint8_t> dbt(512, 0);
    // Block 0 is already in dbt, so the first text lands in block 1, and next_free * 512 stays
    // equal to dbt.size().
    uint32_t next_free = 1;
    std::vector<std::vector<int32_t>> blocks(t.records.size());
    for (size_t r = 0; r < t.records.size(); ++r) {
        for (size_t i = 0; i < t.fields.size(); ++i) {
            if (!is_memo_type(t.fields[i].type)) continue;
            const std::vector<std::string> &v = t.records[r].values;
            std::string text = i < v.size() ? v[i] : std::string();
            if (text.empty()) {
                // The 0 keeps this list in step with the memo fields, which record_bytes() relies
                // on.
                blocks[r].push_back(0);
                continue;
            }
            blocks[r].push_back(int32_t(next_free));
            // Rounds up the text plus its end byte: 511 characters fit one block, 512 need two.
            size_t n_blocks = (text.size() + 1 + 511) / 512;
            size_t start = dbt.size();
            dbt.resize(start + n_blocks * 512, 0);
            std::copy(text.begin(), text.end(), dbt.begin() + long(start));
            dbt[start + text.size()] = 0x1A;
            next_free += uint32_t(n_blocks);
        }
    }
    // Stored last, since the next free block is known only once all texts are placed.
    put_u32(dbt, 0, next_free);

    const size_t n = t.fields.size();
    const size_t natural_header = 32 + 32 * n + 1 + size_t(t.header_extra);
    std::vector<uint8_t> h(natural_header, 0);
    h[0] = uint8_t(version);
    h[1] = uint8_t(t.year);
    h[2] = uint8_t(t.month);
    h[3] = uint8_t(t.day);
    // The count, header_len and record_len overrides change only the stored numbers, not the
    // layout that follows, so a test can make a header that disagrees with its file.
    put_u32(h, 4, uint32_t(t.count ? *t.count : int32_t(t.records.size())));
    put_u16(h, 8, t.header_len ? *t.header_len : uint32_t(natural_header));
    put_u16(h, 10, t.record_len ? *t.record_len : uint32_t(record_len_sum(t)));
    for (size_t i = 0; i < n; ++i) {
        const FieldSpec &f = t.fields[i];
        size_t d = 32 + 32 * i;
        for (size_t k = 0; k < 11 && k < f.name.size(); ++k) h[d + k] = uint8_t(f.name[k]);
        h[d + 11] = uint8_t(f.type);
        // Clearing bit 0x20 folds a lower-case ASCII letter to upper case.
        char up = char(f.type & ~0x20);
        bool decimals = up == 'N' || up == 'F';
        bool short_len = decimals || up == 'L' || up == 'D' || up == 'M' || up == 'G';
        h[d + 16] = uint8_t(f.len & 0xFF);
        // The second byte holds the decimals for N and F, and the high byte of the length for
        // types that may be long: a C field of 300 gives 44 and 1.
        h[d + 17] = decimals ? uint8_t(f.dec) : short_len ? 0 : uint8_t((f.len >> 8) & 0xFF);
    }
    h[32 + 32 * n] = 0x0D;

    std::vector<uint8_t> out = h;
    for (size_t r = 0; r < t.records.size(); ++r) {
        std::vector<uint8_t> rec = record_bytes(t, t.records[r], blocks[r]);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    if (t.end_mark) out.push_back(0x1A);
    // Either output pointer may be null; a memo vector passed for a table without the memo bit
    // comes back empty.
    if (table) *table = std::move(out);
    if (memo) {
        memo->clear();
        if (with_memo) *memo = std::move(dbt);
    }
}

void write_table(const TableSpec &t) {
    std::vector<uint8_t> table, memo;
    build(t, &table, &memo);
    write_file(t.file, table);
    if ((version_of(t) & 0x80) && t.write_memo) write_file(memo_path_of(t), memo);
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string &path) {
    const std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("short write to " + path);
}

void write_file(const std::string &path, const std::string &bytes) {
    write_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void patch_file(const std::string &path, uint32_t offset, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> all = read_file(path);
    // A gap between the old end and offset is filled with zeros, and a missing file counts as
    // empty, so it is created.
    if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), all.begin() + long(offset));
    write_file(path, all);
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

uint32_t get_u32(const std::vector<uint8_t> &b, size_t at) {
    if (at + 4 > b.size()) throw std::out_of_range("get_u32");
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t get_u16(const std::vector<uint8_t> &b, size_t at) {
    if (at + 2 > b.size()) throw std::out_of_range("get_u16");
    return uint16_t(b[at] | b[at + 1] << 8);
}

namespace {

// Scratch directories carry the pid of the process that made them. A process that ends
// without running destructors (a death test's child, a crash) leaves its directory
// behind; the first scratch directory of a later process removes those of processes
// that are gone.
void remove_orphaned_scratch_dirs() {
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator("/tmp", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string prefix = "xbase4-test-";
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The pid lies between the prefix and the next dash, as the ScratchDir constructor writes
        // it; a change to that name format must be made here too.
        const size_t dash = name.find('-', prefix.size());
        if (dash == std::string::npos) continue;
        const std::string pid = name.substr(prefix.size(), dash - prefix.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A pid listed in /proc belongs to a live process, perhaps a test running in parallel,
        // whose directory must stay.
        if (fs::exists(fs::path("/proc") / pid, ec)) continue;
        fs::remove_all(entry.path(), ec);
    }
}

}  // namespace

ScratchDir::ScratchDir(bool enter) : entered_(enter) {
    static std::atomic<unsigned> counter{0};
    // A function-local static is initialised once, so the sweep runs once per process, before its
    // first directory is made.
    static const bool swept = (remove_orphaned_scratch_dirs(), true);
    (void)swept;
    std::random_device rd;
    std::mt19937_64 gen(uint64_t(rd()) << 32 ^ uint64_t(rd()) ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0;; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "xbase4-test-%ld-%016llx-%u", (long)getpid(), (unsigned long long)gen(),
                      counter.fetch_add(1));
        fs::path p = fs::path("/tmp") / name;
        std::error_code ec;
        // Returns false for a name already taken as well as on an error, and either way the next
        // attempt draws a new name.
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            break;
        }
        if (attempt > 100) throw std::runtime_error("cannot create a scratch directory");
    }
    if (entered_) {
        previous_ = fs::current_path().string();
        fs::current_path(path_);
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Leaves the directory before deleting it. The error_code overloads report failures without
    // throwing, which matters in a destructor. Nested entered directories must end in reverse
    // order to restore the right one.
    if (entered_) fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
}

}  // namespace dbf
