// Index key evaluations per second for three typical key expressions, against a baseline
// that builds the same key bytes with plain C++ over the same record buffers in the same
// run. Both sides see each record of a generated table in turn (copied into the table's
// record buffer); the baseline's keys are checked to be byte-identical first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "xbase4.h"

namespace {

// Measures how fast the engine evaluates index keys compared with handwritten functions. main
// generates a table, reopens it through the engine and copies every record into memory, so the
// timed loops do no table navigation. Each Workload pairs an expression with a baseline function;
// both read the engine's single record buffer, which has to be refilled before each key. A
// comparison over all records must succeed before either side is timed.
constexpr int kRecords = 4096;
constexpr long kRounds = 2000000;

// Offsets of the fields in the record (after the deletion flag).
constexpr int kName = 1, kBorn = 11, kAmount = 19;

// Builds 10 name bytes, 8 date bytes and a terminator, 19 bytes in all. The date field already
// holds its digits as YYYYMMDD, so DTOS needs only a copy.
void upper_name_dtos(const char *rec, char *key) {
    for (int i = 0; i < 10; ++i) {
        const char c = rec[kName + i];
        key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    std::memcpy(key + 10, rec + kBorn, 8);
    key[18] = 0;
}

void name_key(const char *rec, char *key) {
    std::memcpy(key, rec + kName, 10);
    key[10] = 0;
}

void str_amount(const char *rec, char *key) {
    char text[11];
    std::memcpy(text, rec + kAmount, 10);
    text[10] = 0;
    const double v = std::strtod(text, nullptr);
    char out[64];
    const int n = std::snprintf(out, sizeof out, "%10.2f", v);
    // The width in the format is a minimum, so a longer result means the value does not fit:
    // 12345678.9 gives 12345678.90, 11 characters, and the key becomes ten asterisks. The 11-byte
    // copy takes the terminator along.
    if (n == 10) {
        std::memcpy(key, out, 11);
    } else {
        std::memset(key, '*', 10);
        key[10] = 0;
    }
}

struct Workload {
    const char *expr;
    void (*baseline)(const char *rec, char *key);
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    dbf::ScratchDir dir;
    dbf::TableSpec t;
    t.file = "keys.dbf";
    t.fields = {{"NAME", 'C', 10}, {"BORN", 'D', 8}, {"AMOUNT", 'N', 10, 2}};
    std::srand(7);
    for (int i = 0; i < kRecords; ++i) {
        std::string name;
        const int len = 3 + std::rand() % 7;
        for (int k = 0; k < len; ++k) name += static_cast<char>((k == 0 ? 'A' : 'a') + std::rand() % 26);
        char born[16], amount[16];
        std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + std::rand() % 120, 1 + std::rand() % 12,
                      1 + std::rand() % 28);
        // Runs from -10000.00 to 9999.99, at most 9 characters, so each value fits the
        // 10-character field.
        std::snprintf(amount, sizeof amount, "%.2f", (std::rand() % 2000000 - 1000000) / 100.0);
        t.records.push_back({{name, born, amount}});
    }
    dbf::write_table(t);

    CODE4 code;
    d4init(&code);
    // Has to follow d4init, which sets autoOpen to 1.
    code.autoOpen = 0;
    DATA4 *data = d4open(&code, "keys");
    if (data == nullptr) return 1;
    const uint16_t width = d4record_width(data);
    std::vector<char> records(static_cast<size_t>(kRecords) * width);
    for (int r = 0; r < kRecords; ++r) {
        if (d4go(data, r + 1) != 0) return 1;
        std::memcpy(records.data() + static_cast<size_t>(r) * width, d4record(data), width);
    }
    char *record = d4record(data);

    const Workload workloads[] = {
        {"NAME", name_key},
        {"UPPER(NAME)+DTOS(BORN)", upper_name_dtos},
        {"STR(AMOUNT,10,2)", str_amount},
    };
    std::printf("%-24s %16s %16s %8s\n", "key expression", "engine keys/s", "baseline keys/s", "ratio");
    for (const Workload &w : workloads) {
        EXPR4 *e = expr4parse(data, w.expr);
        if (e == nullptr) return 1;
        char base[64];
        char *key;
        for (int r = 0; r < kRecords; ++r) {
            std::memcpy(record, records.data() + static_cast<size_t>(r) * width, width);
            const int16_t n = expr4key(e, &key);
            w.baseline(record, base);
            // The sign is tested first because a negative n would turn into a huge size. The extra
            // byte compares the terminator too, so a 10-byte key compares 11 bytes.
            if (n < 0 || std::memcmp(key, base, static_cast<size_t>(n) + 1) != 0) {
                std::printf("%s: keys differ at record %d\n", w.expr, r + 1);
                return 1;
            }
        }

        unsigned long sink = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < kRounds; ++i) {
            // This copy is timed here and in the baseline loop alike, so its cost sits in both
            // rates and draws the ratio towards 1.
            std::memcpy(record, records.data() + static_cast<size_t>(i % kRecords) * width, width);
            expr4key(e, &key);
            sink += static_cast<unsigned char>(key[3]);
        }
        const double engine_s = seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < kRounds; ++i) {
            std::memcpy(record, records.data() + static_cast<size_t>(i % kRecords) * width, width);
            w.baseline(record, base);
            sink += static_cast<unsigned char>(base[3]);
        }
        const double base_s = seconds_since(t0);

        const double engine_rate = kRounds / engine_s;
        const double base_rate = kRounds / base_s;
        // Equal round counts make the ratio engine_s / base_s: 2 s against 0.5 s gives rates of
        // 1,000,000 and 4,000,000 and a ratio of 4.00.
        std::printf("%-24s %16.0f %16.0f %8.2f\n", w.expr, engine_rate, base_rate, base_rate / engine_rate);
        if (sink == 1) std::printf("\n");  // keeps the loops' results alive
        expr4discard(e);
    }
    std::printf("ratio: engine time per key over baseline time per key (baseline keys/s / engine keys/s)\n");
    d4init_undo(&code);
    return 0;
}
