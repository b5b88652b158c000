// A table file's bytes split into header and records, and the bytes a table must hold
// after pack or zap (header only; for the table tests).
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dbf_builder.h"

namespace dbf {

// Today as the three date bytes of a table header.
inline std::vector<uint8_t> today() {
    std::time_t now = std::time(nullptr);
    std::tm *tm = std::localtime(&now);
    return {uint8_t(tm->tm_year), uint8_t(tm->tm_mon + 1), uint8_t(tm->tm_mday)};
}

// The bytes with today's date in the header.
inline std::vector<uint8_t> with_today(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> date = today();
    std::copy(date.begin(), date.end(), bytes.begin() + 1);
    return bytes;
}

// A table file split into its parts.
struct TableBytes {
    std::vector<uint8_t> bytes;
    uint16_t header_len = 0;
    uint16_t width = 0;

    explicit TableBytes(const std::string &path) : bytes(read_file(path)) {
        header_len = get_u16(bytes, 8);
        width = get_u16(bytes, 10);
    }
    int32_t count() const { return int32_t(get_u32(bytes, 4)); }
    // Whole records present in the file after the header.
    int32_t slots() const { return int32_t((bytes.size() - header_len) / width); }
    std::vector<uint8_t> record(int32_t n) const {
        auto at = bytes.begin() + long(header_len) + long(n - 1) * width;
        return std::vector<uint8_t>(at, at + width);
    }
    std::vector<uint8_t> date() const { return {bytes[1], bytes[2], bytes[3]}; }
};

// The file a pack or zap must leave: the old header with the new count and today's date,
// the records that stay (numbers from 1) in their order, the end mark, nothing after it.
inline std::vector<uint8_t> image_with(const TableBytes &before, const std::vector<int32_t> &records) {
    std::vector<uint8_t> out =
        with_today(std::vector<uint8_t>(before.bytes.begin(), before.bytes.begin() + before.header_len));
    uint32_t n = uint32_t(records.size());
    for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(n >> (8 * i));
    for (int32_t r : records) {
        std::vector<uint8_t> rec = before.record(r);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    out.push_back(0x1A);
    return out;
}

}  // namespace dbf
