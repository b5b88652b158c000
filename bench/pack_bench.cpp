// pack_bench [RECORDS] [DIR]: pack and zap of a table of RECORDS records (default
// 1,000,000) of 100 bytes with 30 % of them deleted, evenly spread, against a baseline
// that reads and writes the same bytes of the same file in 16 KB blocks with plain
// pread/pwrite (for the zap of every record: writes the end mark and cuts the file);
// then the peak memory of tessarune-pack run on tables of 100,000 and 1,000,000 records
// against its peak memory in a directory without tables. DIR (default: a directory under
// /tmp) holds the scratch files.
//
// Every figure is the median of several runs, each on a fresh copy of the table.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "xbase4.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr size_t kBlock = 16384;

bool deleted_record(int64_t i) { return i % 10 == 2 || i % 10 == 5 || i % 10 == 8; }  // 30 %

struct TableInfo {
    uint32_t header_len;
    uint32_t width;
    int64_t records;
    int64_t kept;
};

// Writes the table record by record (the fixture builder makes the header), so that the
// generator's memory does not grow with the table.
TableInfo write_table(const std::string &path, int64_t records) {
    dbf::TableSpec t;
    t.file = path;
    t.fields = {{"NAME", 'C', 60}, {"SCORE", 'N', 10}, {"BORN", 'D', 8}, {"ALIVE", 'L', 1}, {"CLASS", 'C', 20}};
    t.count = int32_t(records);
    t.end_mark = false;
    std::vector<uint8_t> header;
    dbf::build(t, &header, nullptr);

    TableInfo info{uint32_t(header.size()), 100, records, 0};
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(header.data(), 1, header.size(), f);
    char rec[101];
    for (int64_t i = 1; i <= records; ++i) {
        const bool del = deleted_record(i);
        info.kept += !del;
        std::snprintf(rec, sizeof rec, "%c%-60s%10lld%08d%c%-20s", del ? '*' : ' ', ("player " + std::to_string(i)).c_str(),
                      (long long)(i * 7 % 100000), 19950615, i % 2 ? 'T' : 'F', i % 3 ? "WARRIOR" : "MAGE");
        std::fwrite(rec, 1, 100, f);
    }
    std::fputc(0x1A, f);
    std::fclose(f);
    return info;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads read_len bytes from read_from and writes write_len bytes at write_to, both in
// 16 KB blocks, then cuts the file at write_to + write_len: the disk work of a pack or a
// zap without looking at a single record.
double baseline(const std::string &path, uint64_t read_from, uint64_t read_len, uint64_t write_to, uint64_t write_len) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<char> rbuf(kBlock), wbuf(kBlock);
    uint64_t rpos = read_from, rend = read_from + read_len, wpos = write_to, wend = write_to + write_len;
    while (rpos < rend) {
        ssize_t n = ::pread(fd, rbuf.data(), std::min<uint64_t>(kBlock, rend - rpos), off_t(rpos));
        if (n <= 0) break;
        rpos += uint64_t(n);
        if (wpos < wend) {
            size_t m = size_t(std::min<uint64_t>(uint64_t(n), wend - wpos));
            std::memcpy(wbuf.data(), rbuf.data(), m);
            if (::pwrite(fd, wbuf.data(), m, off_t(wpos)) != ssize_t(m)) std::perror("pwrite");
            wpos += m;
        }
    }
    if (::ftruncate(fd, off_t(wend)) != 0) std::perror("ftruncate");
    ::close(fd);
    return seconds_since(start);
}

enum class Op { pack, zap_range, zap_all };

// Writes the end mark behind the header and cuts the file there: the disk work of a zap
// that removes every record.
double baseline_empty(const std::string &path, uint32_t header_len) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const char end_mark = 0x1A;
    if (::pwrite(fd, &end_mark, 1, off_t(header_len)) != 1) std::perror("pwrite");
    if (::ftruncate(fd, off_t(header_len) + 1) != 0) std::perror("ftruncate");
    ::close(fd);
    return seconds_since(start);
}

// Open, pack or zap, and close, timed as a whole like the baseline's open to close.
double engine_run(const std::string &path, Op op, int32_t zap_last) {
    static CODE4 code;
    d4init(&code);
    code.autoOpen = 0;
    auto start = std::chrono::steady_clock::now();
    DATA4 *data = d4open(&code, path.c_str());
    int16_t rc = -1;
    if (data) {
        if (op == Op::pack) rc = d4pack(data);
        else rc = d4zap(data, 1, op == Op::zap_all ? 2000000000 : zap_last);
    }
    if (rc == 0) rc = d4close(data);
    double t = seconds_since(start);
    if (rc != 0) {
        std::fprintf(stderr, "engine run failed (%d)\n", rc);
        std::exit(1);
    }
    d4init_undo(&code);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fresh copy of the table, written through to the disk: both the engine (whose
// sequential passes commit the file before they start) and the baseline then begin with
// a clean file in the page cache.
void fresh_copy(const std::string &from, const std::string &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    int fd = ::open(to.c_str(), O_RDWR);
    if (fd < 0 || ::fsync(fd) != 0) std::perror(to.c_str());
    if (fd >= 0) ::close(fd);
}

// Runs tessarune-pack in dir; returns its peak resident set in KB.
long packer_max_rss_kb(const std::string &dir) {
    const std::string packer = XBASE4_PACKER;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/packer.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    char *argv[] = {const_cast<char *>(packer.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, packer.c_str(), &actions, nullptr, argv, environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s\n", packer.c_str());
        std::exit(1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "tessarune-pack failed in %s\n", dir.c_str());
        std::exit(1);
    }
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
    const int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
    std::string dir = argc > 2 ? argv[2] : (fs::temp_directory_path() / ("pack_bench." + std::to_string(getpid()))).string();
    fs::create_directories(dir);

    const std::string master = dir + "/master.dbf", work = dir + "/players.dbf";
    const TableInfo info = write_table(master, records);
    const uint64_t body = uint64_t(info.records) * info.width + 1;  // records and end mark
    std::printf("table: %lld records of %u bytes, %lld kept (%.0f %% deleted), %.1f MB\n", (long long)info.records,
                info.width, (long long)info.kept, 100.0 * double(info.records - info.kept) / double(info.records),
                double(info.header_len + body) / 1e6);

    // Pack: reads every record, writes the kept ones and the end mark.
    std::vector<double> base_t, pack_t;
    for (int i = 0; i < kRuns; ++i) {
        fresh_copy(master, work);
        base_t.push_back(baseline(work, info.header_len, body, info.header_len, uint64_t(info.kept) * info.width + 1));
        fresh_copy(master, work);
        pack_t.push_back(engine_run(work, Op::pack, 0));
    }
    const double b = median(base_t), p = median(pack_t);
    std::printf("pack:     %8.3f s   baseline %8.3f s   ratio %.2f\n", p, b, p / b);

    // Zap of the first 30 %: the other 70 % move down, as many bytes as the pack moves.
    const int32_t last = int32_t(info.records * 3 / 10);
    const uint64_t moved = uint64_t(info.records - last) * info.width;
    std::vector<double> zbase_t, zap_t, zall_base_t, zall_t;
    for (int i = 0; i < kRuns; ++i) {
        fresh_copy(master, work);
        zbase_t.push_back(baseline(work, info.header_len + uint64_t(last) * info.width, moved, info.header_len, moved + 1));
        fresh_copy(master, work);
        zap_t.push_back(engine_run(work, Op::zap_range, last));
        fresh_copy(master, work);
        zall_base_t.push_back(baseline_empty(work, info.header_len));
        fresh_copy(master, work);
        zall_t.push_back(engine_run(work, Op::zap_all, 0));
    }
    const double zb = median(zbase_t), z = median(zap_t);
    std::printf("zap 1..%d: %8.3f s   baseline %8.3f s   ratio %.2f\n", last, z, zb, z / zb);
    const double zab = median(zall_base_t), za = median(zall_t);
    std::printf("zap all:  %8.3f s   baseline %8.3f s   ratio %.2f\n", za, zab, za / zab);
    fs::remove(work);

    // Peak memory of the utility: first in a directory without tables (the program's own
    // floor, the baseline), then with one table (players) of each size in a directory of
    // its own.
    const std::string bare = dir + "/game0";
    fs::create_directories(bare);
    const long base_kb = packer_max_rss_kb(bare);
    fs::remove_all(bare);
    std::printf("tessarune-pack peak memory, no tables:                %ld KB\n", base_kb);
    for (int64_t n : {int64_t(100000), int64_t(1000000)}) {
        const std::string game = dir + "/game" + std::to_string(n);
        fs::create_directories(game);
        write_table(game + "/players.dbf", n);
        long kb = packer_max_rss_kb(game);
        std::printf("tessarune-pack peak memory, players of %7lld records: %ld KB   ratio %.2f\n", (long long)n, kb,
                    double(kb) / double(base_kb));
        fs::remove_all(game);
    }
    fs::remove(master);
    if (argc <= 2) fs::remove_all(dir);
    return 0;
}
