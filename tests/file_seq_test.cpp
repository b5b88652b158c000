// Sequential reader and writer: 1024-byte alignment of buffer transfers, end of file,
// unbuffered use, failures, and a reader running ahead of a writer on one file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf_builder.h"
#include "platform/platform.h"
#include "test_console.h"
#include "xbase4.h"

namespace {

// Builds upper-case letters in which byte i depends on i alone, so a shorter pattern is a prefix
// of a longer one. Without the i / 251 term the text would repeat every 26 bytes, and data
// misplaced by 26 would go unnoticed.
std::string pattern(size_t len) {
    std::string s(len, '\0');
    for (size_t i = 0; i < len; i++) s[i] = (char)('A' + (i * 7 + i / 251) % 26);
    return s;
}

class SeqTest : public ::testing::Test {
protected:
    void SetUp() override {
        d4init(&code);
        code.quiet = 1;
        // The tests compare call counts with a value taken just before the step, so only faults
        // still armed matter here.
        p4fault_clear();
    }
    void TearDown() override {
        // Also reached when a test has closed or never opened the file, which is why the member
        // starts zeroed.
        file4close(&file);
        p4fault_clear();
    }
    // An ASSERT in a helper returns from the helper only; the test body goes on even if the open
    // failed.
    void open_with(const std::string &bytes) {
        dbf::write_file("seq.dat", bytes);
        ASSERT_EQ(file4open(&file, &code, "seq.dat", 0), 0);
    }
    // Reads by name, past the FILE4 and the writer's buffer, so bytes still held by a writer do
    // not show up.
    std::string on_disk() { return dbf::read_text("seq.dat"); }

    dbf::ScratchDir dir;
    CODE4 code;
    FILE4 file{};
};

TEST_F(SeqTest, ReaderRefillsEndOn1024ByteBoundaries) {
    const std::string data = pattern(20000);
    open_with(data);
    std::vector<char> buffer(4096);
    FILE4SEQ_READ reader;
    file4seq_read_init(&reader, &file, 1500, buffer.data(), 4096);
    // 1500 + 4096 = 5596, rounded down to a multiple of 1024 is 5120, and 5120 - 1500 = 3620. Only
    // this first refill is shortened; from then on the reads start and end on boundaries.
    EXPECT_EQ(reader.next_fill, 3620);

    char byte;
    int32_t reads = p4fault_calls(P4CALL_READ);
    // One byte asked for still brings in the whole refill. The position then tells where the next
    // refill starts, not how far the caller has read.
    ASSERT_EQ(file4seq_read(&reader, &byte, 1), 1);
    EXPECT_EQ(reader.fill_count, 3620);
    EXPECT_EQ(reader.position, 5120);
    EXPECT_EQ(p4fault_calls(P4CALL_READ), reads + 1);

    // The rest in one request spanning several refills of 4096 bytes.
    std::string got(1, byte);
    std::vector<char> rest(20000);
    // 3619 bytes come from the buffer and 14880 from the disk: 3 * 4096, then 2592. The request is
    // larger than what is left, so the reader tries once more and gets the empty read that ends
    // it.
    uint16_t n = file4seq_read(&reader, rest.data(), 20000);
    EXPECT_EQ(n, 20000 - 1501);
    got.append(rest.data(), n);
    EXPECT_EQ(got, data.substr(1500));
    EXPECT_EQ(p4fault_calls(P4CALL_READ), reads + 1 + 4 + 1);  // three full refills, one short, one empty
    EXPECT_EQ(file4seq_read(&reader, rest.data(), 10), 0);
    EXPECT_EQ(code.error_code, 0);
}

TEST_F(SeqTest, ReaderGoesOnWhenTheFileGrowsAfterItsEnd) {
    const std::string data = pattern(6000);
    open_with(data.substr(0, 1500));
    std::vector<char> buffer(4096), dest(6000);
    FILE4SEQ_READ reader;
    file4seq_read_init(&reader, &file, 0, buffer.data(), 4096);
    // A short count is the only sign of the end here; it is not an error.
    ASSERT_EQ(file4seq_read(&reader, dest.data(), 2000), 1500);

    // Another handle appends behind the end the reader met.
    FILE4 other{};
    ASSERT_EQ(file4open(&other, &code, "seq.dat", 0), 0);
    ASSERT_EQ(file4write(&other, 1500, data.data() + 1500, 4500), 0);
    file4close(&other);

    // The reader must not remember the end it met: the same reader, without a new init, continues
    // at byte 1500.
    ASSERT_EQ(file4seq_read(&reader, dest.data(), 4500), 4500);
    EXPECT_EQ(std::string(dest.data(), 4500), data.substr(1500));
    EXPECT_EQ(code.error_code, 0);
}

TEST_F(SeqTest, ReadAllReportsAShortRead) {
    open_with(pattern(3000));
    std::vector<char> buffer(2048), dest(4000);
    FILE4SEQ_READ reader;
    file4seq_read_init(&reader, &file, 0, buffer.data(), 2048);
    EXPECT_EQ(file4seq_read_all(&reader, dest.data(), 2500), 0);
    // After 2500 of 3000 bytes only 500 are left, so 600 cannot be met. Unlike file4seq_read,
    // which returns the shorter count, this call turns the shortage into an error.
    EXPECT_EQ(file4seq_read_all(&reader, dest.data(), 600), ERR4_READ);
    EXPECT_EQ(code.error_code, ERR4_READ);
    EXPECT_EQ(file4seq_read(&reader, dest.data(), 1), 0);  // in error
    code.error_code = 0;
}

TEST_F(SeqTest, FailedRefillReports70) {
    open_with(pattern(3000));
    std::vector<char> buffer(1024), dest(100);
    FILE4SEQ_READ reader;
    file4seq_read_init(&reader, &file, 0, buffer.data(), 1024);
    p4fault_set(P4CALL_READ, 1, P4_IO);
    // A failed refill returns 0 just as the end of the file does, so a caller has to look at
    // error_code to tell them apart.
    EXPECT_EQ(file4seq_read(&reader, dest.data(), 100), 0);
    EXPECT_EQ(code.error_code, ERR4_READ);
    code.error_code = 0;
}

TEST_F(SeqTest, WriterFirstBufferWriteEndsOnABoundary) {
    open_with(std::string(100, '.'));
    std::vector<char> buffer(2048);
    FILE4SEQ_WRITE writer;
    file4seq_write_init(&writer, &file, 32, buffer.data(), 2048);
    // 32 + 2048 = 2080, rounded down to 2048, leaves 2016 bytes for the first buffer write.
    EXPECT_EQ(writer.span, 2016);

    const std::string data = pattern(5000);
    int32_t writes = p4fault_calls(P4CALL_WRITE);
    // Fills the span exactly. A full buffer is written only when further bytes arrive, so no disk
    // call happens yet.
    ASSERT_EQ(file4seq_write(&writer, data.data(), 2016), 0);
    EXPECT_EQ(p4fault_calls(P4CALL_WRITE), writes);  // still held
    EXPECT_EQ(on_disk(), std::string(100, '.'));       // an unflushed writer changes nothing

    ASSERT_EQ(file4seq_write(&writer, data.data() + 2016, 5000 - 2016), 0);
    EXPECT_EQ(p4fault_calls(P4CALL_WRITE), writes + 2);  // 2016 at 32, then 2048 at 2048
    // The position covers only what has reached the disk. Of the 5000 bytes 2016 + 2048 are
    // written and 936 still held; the flush adds those, giving 4096 + 936 = 5032.
    EXPECT_EQ(writer.position, 4096);
    EXPECT_EQ(on_disk().size(), 4096u);
    ASSERT_EQ(file4seq_write_flush(&writer), 0);
    EXPECT_EQ(writer.position, 5032);
    EXPECT_EQ(on_disk(), std::string(32, '.') + data);
}

TEST_F(SeqTest, WriteRepeatWritesWholeBlocksThenTheRest) {
    open_with("");
    FILE4SEQ_WRITE writer;
    file4seq_write_init(&writer, &file, 10, nullptr, 0);
    int32_t writes = p4fault_calls(P4CALL_WRITE);
    ASSERT_EQ(file4seq_write_repeat(&writer, 1300, 'r'), 0);
    EXPECT_EQ(p4fault_calls(P4CALL_WRITE), writes + 3);  // 512, 512, 276
    EXPECT_EQ(writer.position, 1310);
    // Writing starts at 10 in an empty file, and the gap before it reads back as zero bytes.
    EXPECT_EQ(on_disk(), std::string(10, '\0') + std::string(1300, 'r'));
}

TEST_F(SeqTest, WithoutABufferBothWorkLikeDirectCalls) {
    const std::string data = pattern(3000);
    open_with(data);
    for (uint16_t small_len : {(uint16_t)0, (uint16_t)512}) {
        SCOPED_TRACE(small_len);
        std::vector<char> small(512);
        FILE4SEQ_READ reader;
        file4seq_read_init(&reader, &file, 100, small_len ? small.data() : nullptr, small_len);
        // A 512-byte buffer is passed in the second round, yet the reader drops it and each read
        // below becomes one platform call.
        EXPECT_EQ(reader.buffer, nullptr);  // too small to be used
        char dest[700];
        int32_t reads = p4fault_calls(P4CALL_READ);
        EXPECT_EQ(file4seq_read(&reader, dest, 700), 700);
        EXPECT_EQ(std::string(dest, 700), data.substr(100, 700));
        EXPECT_EQ(file4seq_read(&reader, dest, 700), 700);
        EXPECT_EQ(p4fault_calls(P4CALL_READ), reads + 2);
        // With nothing read ahead, the position is exactly what the caller has consumed: 100 + 700
        // + 700.
        EXPECT_EQ(reader.position, 1500);

        FILE4SEQ_WRITE writer;
        // Starts 10 bytes before the end and writes 16, so it overwrites and extends at once. The
        // second round still finds bytes 100 to 1499 unchanged for its reads.
        file4seq_write_init(&writer, &file, 2990, small_len ? small.data() : nullptr, small_len);
        EXPECT_EQ(writer.buffer, nullptr);
        ASSERT_EQ(file4seq_write(&writer, "0123456789abcdef", 16), 0);
        EXPECT_EQ(writer.position, 3006);
        EXPECT_EQ(file4seq_write_flush(&writer), 0);
        EXPECT_EQ(on_disk().substr(2990), "0123456789abcdef");
    }
}

// A buffer write that the disk refuses, short or on a read-only handle, is -120 and
// counts nothing as written.
TEST_F(SeqTest, FailedBufferWriteReports120) {
    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only file" : "short write");
        file4close(&file);
        code.read_only = read_only ? 1 : 0;
        open_with("");
        // The setting is needed only while the file is opened. Resetting it here means the later
        // refusal comes from the handle, not from the current value in CODE4.
        code.read_only = 0;
        std::vector<char> buffer(1024);
        FILE4SEQ_WRITE writer;
        file4seq_write_init(&writer, &file, 0, buffer.data(), 1024);
        // 1000 bytes fit into the 1024-byte buffer, so even the read-only handle accepts them; the
        // failure appears at the flush.
        ASSERT_EQ(file4seq_write(&writer, pattern(1000).data(), 1000), 0);
        if (!read_only) p4fault_set(P4CALL_WRITE, 1, P4_NO_SPACE, 10);
        EXPECT_EQ(file4seq_write_flush(&writer), ERR4_WRITE);
        EXPECT_EQ(code.error_code, ERR4_WRITE);
        EXPECT_EQ(writer.position, 0);  // nothing counted as written
        EXPECT_EQ(file4seq_write(&writer, "x", 1), -1);
        code.error_code = 0;
    }
    // Checks the read-only round, which ran last and began by emptying the file.
    EXPECT_EQ(on_disk(), "");
}

// Packing in place: a reader ahead of a writer on the same FILE4 keeps the records whose
// first byte is not '*', for several record widths and buffer sizes.
TEST_F(SeqTest, ReaderAheadOfWriterOnOneFile) {
    struct Case {
        uint16_t width;
        uint16_t buffer_len;
        int32_t start;
    } cases[] = {{37, 1024, 97}, {37, 4096, 1500}, {300, 2048, 1024}, {5, 0, 33}, {1100, 1024, 65}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.buffer_len));
        const int count = 300;
        std::string header = pattern((size_t)c.start);
        std::string records, kept;
        for (int i = 0; i < count; i++) {
            std::string r = pattern(c.width + (size_t)i).substr((size_t)i, c.width);
            // Records 1, 4, 7 and so on are dropped, 100 of 300. The first is kept, so writing
            // begins on the very bytes the reader started from.
            r[0] = (i % 3 == 1) ? '*' : ' ';
            records += r;
            if (r[0] == ' ') kept += r;
        }
        file4close(&file);
        open_with(header + records + "TAIL");

        std::vector<char> read_buf(c.buffer_len), write_buf(c.buffer_len);
        FILE4SEQ_READ reader;
        FILE4SEQ_WRITE writer;
        file4seq_read_init(&reader, &file, c.start, c.buffer_len ? read_buf.data() : nullptr, c.buffer_len);
        file4seq_write_init(&writer, &file, c.start, c.buffer_len ? write_buf.data() : nullptr, c.buffer_len);
        std::vector<char> rec(c.width);
        // Reader and writer start at the same offset, and a record is written only after it was
        // read in full. The writer therefore never passes the reader or overwrites records not yet
        // read.
        for (int i = 0; i < count; i++) {
            ASSERT_EQ(file4seq_read_all(&reader, rec.data(), c.width), 0) << i;
            if (rec[0] == ' ') {
                ASSERT_EQ(file4seq_write(&writer, rec.data(), c.width), 0);
            }
        }
        ASSERT_EQ(file4seq_write(&writer, "\x1A", 1), 0);
        // The flush has to come before the length is set, or the held bytes would still be missing
        // from the file when it is cut.
        ASSERT_EQ(file4seq_write_flush(&writer), 0);
        // For width 37 and start 97 this is 97 + 200 * 37 + 1 = 7498; the 1 is the end mark. The
        // cut removes the old records and TAIL behind it.
        int32_t end = c.start + (int32_t)kept.size() + 1;
        ASSERT_EQ(file4lenSet(&file, end), 0);
        EXPECT_EQ(on_disk(), header + kept + "\x1A");
    }
}

TEST_F(SeqTest, ProgrammingErrorsAreSevere) {
    // In this style the child process runs the test again from its start up to the EXPECT_EXIT, so
    // it opens its own file. What the child does to never_set is not seen by the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open_with("abc");
    FILE4SEQ_READ never_set{};
    char dest[4];
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            dbf::keys_from_null();
            file4seq_read_init(&never_set, &file, -1, nullptr, 0);
        },
        testing::ExitedWithCode(1), "file4seq_read_init\\(\\)");
    // Here the reader is still all zeros because no init took place in this process, and reading
    // through it must end the program.
    EXPECT_EXIT(
        {
            dbf::reports_to_stderr();
            dbf::keys_from_null();
            file4seq_read(&never_set, dest, 4);
        },
        testing::ExitedWithCode(1), "Severe Error Number  -910\r\nUnexpected Information\r\nfile4seq_read\\(\\)");
}

}  // namespace
