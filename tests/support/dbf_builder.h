// Test fixtures: writes table (.dbf) and memo (.dbt) files byte by byte, so tests and the
// sample-data generator do not depend on the engine to make their input, plus scratch
// directories and raw file helpers.
//
//   dbf::TableSpec t{"players.dbf", {{"NAME", 'C', 10}, {"SCORE", 'N', 5, 1}, {"NOTES", 'M', 10}}};
//   t.records = {{{"Ann", "12.5", "memo text"}}, {{"Bob", "3", ""}, true}};  // second deleted
//   dbf::write_table(t);          // players.dbf and, as a memo field exists, players.dbt
//   dbf::ScratchDir dir;          // fresh directory under /tmp, entered; removed afterwards
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbf {

struct FieldSpec {
    std::string name;  // written NUL-padded into 11 bytes (longer names are cut to 11)
    char type;         // C N F D L M (any letter is written as given)
    int len;           // 1..255; types other than N F L D M G may go up to 65535
    int dec = 0;       // decimals for N and F
};

struct RecordSpec {
    // One text per field, in field order (missing texts count as empty). C, D and L texts
    // are left-aligned, N and F right-aligned, both blank-padded and cut to the field
    // length. For M fields the text is the memo: it goes to the .dbt and the record gets
    // the block number (right-aligned, 10 wide); an empty text leaves the field blank.
    std::vector<std::string> values;
    bool deleted = false;  // deletion flag "*" instead of " "
};

struct TableSpec {
    std::string file;  // the .dbf path as written (case kept)
    std::vector<FieldSpec> fields;
    std::vector<RecordSpec> records;
    int version = -1;                 // -1: 0x83 when an M field exists, else 0x03
    int year = 95, month = 6, day = 15;  // header date bytes 1..3 (years since 1900)
    std::optional<int32_t> count;     // header record count; default records.size()
    std::optional<uint16_t> header_len;  // default 32 + 32 * fields + 1 + header_extra
    std::optional<uint16_t> record_len;  // default 1 + sum of field lengths
    int header_extra = 0;             // zero bytes after the 0x0D terminator
    bool end_mark = true;             // write 0x1A after the last record
    bool write_memo = true;           // write the .dbt when the version has bit 0x80
    std::string memo_path;            // default: file with its extension replaced by ".dbt"
};

// Record bytes of one record (deletion flag first); memo fields get the given block
// references, in memo-field order (0 = blank).
std::vector<uint8_t> record_bytes(const TableSpec &t, const RecordSpec &r,
                                  const std::vector<int32_t> &memo_blocks);

// The bytes of the table file and of its memo file (memo is filled only when the table
// has a memo file: 512-byte block 0 with the next free block, entries from block 1,
// each text followed by 0x1A and padded with zeros to whole blocks).
void build(const TableSpec &t, std::vector<uint8_t> *table, std::vector<uint8_t> *memo);

// Writes the table file (and the memo file when build() gives one).
void write_table(const TableSpec &t);

// The memo path write_table uses for this table.
std::string memo_path_of(const TableSpec &t);

// ---- file helpers --------------------------------------------------------------------

std::vector<uint8_t> read_file(const std::string &path);  // empty when missing
std::string read_text(const std::string &path);           // the same bytes as a string
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
void write_file(const std::string &path, const std::string &bytes);
// Overwrites bytes at offset (the file grows when needed).
void patch_file(const std::string &path, uint32_t offset, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);
uint32_t get_u32(const std::vector<uint8_t> &b, size_t at);  // little-endian
uint16_t get_u16(const std::vector<uint8_t> &b, size_t at);

// A fresh, uniquely named directory under /tmp, removed with its contents on
// destruction. With enter set the process changes into it and changes back afterwards.
class ScratchDir {
public:
    explicit ScratchDir(bool enter = true);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
    bool entered_;
};

}  // namespace dbf
